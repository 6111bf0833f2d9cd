// The tool-pushed loader's packet exchange with the answer taken from the input: every type of
// packet, short and damaged answers. A value is only ever taken from a whole answer of its type.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/loader_packets.h"

namespace {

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
  int WriteBytes(const std::uint8_t* buffer, int count, int) override {
    written.assign(buffer, buffer + count);
    return count;
  }
  int Settle(int) override { return 0; }
  std::vector<std::uint8_t> written;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vid;
  if (size < 1) return 0;
  const std::uint8_t type = 1 + data[0] % 3;
  const std::uint8_t body[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ScriptedLine line(data + 1, size - 1);
  constexpr std::uint32_t kUntouched = 0xDEADBEEF;
  std::uint32_t value = kUntouched;
  const std::uint16_t result = ExchangePacket(&line, type, body, 8, 2000, 0x1000, &value);
  if (line.written != BuildPacket(type, body, 8, 0x1000)) std::abort();
  const bool whole = size - 1 >= 9 && data[1] == 'S' && data[2] == 'Y' && data[4] == type;
  if (value != kUntouched && (result != 0 || !whole)) std::abort();
  return 0;
}
