// The device-requested loader's frame check, alone and as read through a device handle: a frame it
// accepts is exactly the one the tool's own builder makes from its content.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "device/loader_frames.h"

namespace {

// A line that holds exactly the input: reads take what is there and never wait.
class ScriptedLine final : public IRadarDevice {
 public:
  ScriptedLine(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int ReadBytes(std::uint8_t* buffer, int count, int, int) override {
    if (count < 0) std::abort();
    const std::size_t n = std::min(static_cast<std::size_t>(count), size_ - at_);
    if (n > 0) std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }
  int WriteBytes(const std::uint8_t*, int count, int) override { return count; }
  int Settle(int) override { return 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vid;
  const std::span<const std::uint8_t> input(data, size);
  const FrameRead parsed = ParseFrame(input);
  if (parsed.result == kReadOk) {
    if (parsed.content.empty()) std::abort();
    const std::vector<std::uint8_t> built =
        BuildFrame(parsed.content[0], {std::span(parsed.content).subspan(1)});
    if (built.size() != size || !std::equal(built.begin(), built.end(), data)) std::abort();
  }
  ScriptedLine line(data, size);
  const FrameRead read = ReadFrame(&line);
  if (read.result == kReadOk) {
    const std::vector<std::uint8_t> built =
        BuildFrame(read.content[0], {std::span(read.content).subspan(1)});
    if (built.size() > size || !std::equal(built.begin(), built.end(), data)) std::abort();
  }
  return 0;
}
