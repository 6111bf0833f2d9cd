// The command channel's frame decoder, fed the input in pieces whose sizes the input's first byte
// picks. Every frame it returns must be one that was on the line: encoded again, it is a piece of
// the input; and what it holds back never exceeds what it was given.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/command_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vid::channel;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::span<const std::uint8_t> line(data + 1, size - 1);
  FrameDecoder decoder;
  std::size_t fed = 0;
  std::size_t framed = 0;
  while (fed < line.size()) {
    const std::size_t n = std::min(piece, line.size() - fed);
    decoder.Feed(line.subspan(fed, n));
    fed += n;
    while (auto frame = decoder.Next()) {
      if (frame->payload.size() > kMaxPayload) std::abort();
      const std::vector<std::uint8_t> again =
          EncodeFrame(frame->kind, frame->seq, frame->code, frame->payload);
      if (std::search(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(fed), again.begin(),
                      again.end()) == line.begin() + static_cast<std::ptrdiff_t>(fed)) {
        std::abort();
      }
      framed += again.size();
    }
    // Every byte fed is held, skipped, or part of a frame returned.
    if (decoder.buffered() + decoder.skipped() + framed != fed) std::abort();
  }
  const std::vector<std::uint8_t> held = decoder.TakeBuffered();
  if (held.size() > fed || decoder.buffered() != 0) std::abort();
  return 0;
}
