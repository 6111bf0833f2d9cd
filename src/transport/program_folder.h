// The folder a running program was started from, which holds its ports folder, skins and
// configuration.
#pragma once

#include <cstdint>
#include <string>

namespace vid {

// The folder of process pid's executable, without a trailing separator ("/" for the root), or ""
// when the system does not tell.
std::string ProgramFolderOf(std::uint32_t pid);

}  // namespace vid
