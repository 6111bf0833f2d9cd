// A link that hands every block it writes and reads to a sink, for a byte-level trace of a
// conversation (`vid-arer-cli -v`). It wraps any other link and changes nothing of what passes:
// sizes, time-outs and the clock are the wrapped link's. Unwrapped, nothing of it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transport/link.h"

namespace vid {

struct TraceRecord {
  enum class Kind { kOpen, kClose, kSent, kReceived, kHangUp };
  Kind kind = Kind::kSent;
  ILink::Clock::time_point at;  // on the link's clock, when the call returned
  // kSent: the bytes written; kReceived: the bytes read. Empty for the others. kHangUp follows the
  // read or write that first saw the other side hang up (once per open).
  std::span<const std::uint8_t> bytes;
  int requested = 0;  // kSent: the count asked to be written (more than bytes when it fell short)
  // kOpen: the path and baud asked for and the outcome.
  std::string path;
  std::uint32_t baud = 0;
  LinkError error = LinkError::kNone;
};

// Called on the thread that called the link, inside that call; the record's bytes are valid only
// for the call.
using TraceSink = std::function<void(const TraceRecord&)>;

class TracingLink final : public ILink {
 public:
  // sink may not be empty.
  TracingLink(std::unique_ptr<ILink> inner, TraceSink sink);

  using ILink::Open;
  LinkError Open(const std::string& path, std::uint32_t baud, const LinkOptions& options) override;
  void Close() override;
  bool IsOpen() const override { return inner_->IsOpen(); }
  const std::string& path() const override { return inner_->path(); }
  std::uint32_t baud() const override { return inner_->baud(); }
  int Read(std::uint8_t* buffer, int count, int timeoutMs) override;
  int ReadSome(std::uint8_t* buffer, int capacity, int timeoutMs) override;
  int Write(const std::uint8_t* buffer, int count, int timeoutMs) override;
  bool Drain(int timeoutMs) override { return inner_->Drain(timeoutMs); }
  void DiscardInput() override { inner_->DiscardInput(); }
  bool hungUp() const override { return inner_->hungUp(); }
  std::string failure() const override { return inner_->failure(); }
  Clock::time_point Now() const override { return inner_->Now(); }
  void SleepUntil(Clock::time_point t) override { inner_->SleepUntil(t); }

 private:
  void NoteHangUp();

  std::unique_ptr<ILink> inner_;
  TraceSink sink_;
  bool hangUpTold_ = false;
};

// A record as text lines: the time in ms since start, the direction ("sent", "recv") or the event,
// and up to kTraceBytesPerLine bytes as hex per line; a longer block goes on, one line per further
// kTraceBytesPerLine bytes, each line starting with prefix and the same time.
inline constexpr int kTraceBytesPerLine = 32;
std::vector<std::string> FormatTrace(const TraceRecord& record, ILink::Clock::time_point start,
                                     const std::string& prefix);

}  // namespace vid
