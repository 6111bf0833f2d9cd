// What the Linux port list's files share: the lookups of the lower sources (the ports folder's
// COM<n> links and the kernel's ttys) that the alias registry numbers against, and the alias
// registry's side that the listing merges in. Not for callers outside src/transport.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transport/port_list.h"

namespace vid::port_sources {

std::optional<std::string> RealPath(const std::string& path);
bool Exists(const std::string& path);
std::string BaseName(const std::string& path);
// The names in a folder but "." and ".."; none when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& path);

// The device folder the kernel's ttys are looked for in ("/dev" unless a test replaced it).
std::string DevRoot();

// Every COM<n> link of folder that points at a character device, by number.
void AddLinkPorts(const std::string& folder, std::map<int, SerialPortInfo>& ports);

// The port number alone from the highest-priority source that has it, without listing the others:
// the alias registry, the one COM<n> entry of the ports folder, the one kernel tty the number's
// family formula names. No access check.
std::optional<SerialPortInfo> LookUpPort(int number);

// port_aliases_linux.cpp: the alias with that number whose device is there now, and every such
// alias put into ports (replacing what a lower source had under its number).
std::optional<SerialPortInfo> PresentAlias(int number);
void AddAliasPorts(std::map<int, SerialPortInfo>& ports);

}  // namespace vid::port_sources
