// The device-requested download against a loader the fuzzer plays: its requests, their order and
// sizes, echoes, unknown codes and the end.
#include "shapes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vid;
  fuzz::RunAgainstScript(OperationType::kDeviceRequestedDownload, data, size, fuzz::PullFrame);
  return 0;
}
