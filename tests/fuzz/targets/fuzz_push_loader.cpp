// The tool-pushed download against a loader the fuzzer plays: its answers to the file information,
// the data packets and the end packet.
#include "shapes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vid;
  fuzz::RunAgainstScript(OperationType::kPushedPacketDownload, data, size, fuzz::PushAnswer);
  return 0;
}
