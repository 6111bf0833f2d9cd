// The config.xml loader on any file: loading never fails hard, the language read is stable, and
// what the program saves reads back to the same language.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "config/xml_config.h"
#include "platform/text.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char name[] = "/tmp/vid-fuzz-config-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vid;
  const std::string in = Folder() + "/config.xml";
  const std::string out = Folder() + "/saved.xml";
  std::ofstream(in, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  XMLParser doc;
  LoadConfigFile(doc, Widen(in));
  EnsureAppConfig(doc);
  const std::string language = ReadLanguageCode(doc);
  if (EnsureAppConfig(doc)) std::abort();  // added once, found the second time
  SaveConfigFile(doc, Widen(out));
  XMLParser again;
  LoadConfigFile(again, Widen(out));
  if (ReadLanguageCode(again) != language) std::abort();
  return 0;
}
