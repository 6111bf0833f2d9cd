// The firmware information query against a device the fuzzer plays over the command channel.
#include "shapes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vid;
  fuzz::RunAgainstScript(OperationType::kFirmwareInfoQuery, data, size, fuzz::CommandReply);
  return 0;
}
