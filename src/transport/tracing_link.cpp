// The tracing decorator of a link and the text of its records.
#include "transport/tracing_link.h"

#include <cstdio>
#include <utility>

namespace vid {
namespace {

TraceRecord Record(TraceRecord::Kind kind, ILink::Clock::time_point at,
                   const std::uint8_t* bytes = nullptr, int count = 0) {
  TraceRecord record;
  record.kind = kind;
  record.at = at;
  if (count > 0) record.bytes = {bytes, static_cast<std::size_t>(count)};
  return record;
}

}  // namespace

TracingLink::TracingLink(std::unique_ptr<ILink> inner, TraceSink sink)
    : inner_(std::move(inner)), sink_(std::move(sink)) {}

LinkError TracingLink::Open(const std::string& path, std::uint32_t baud,
                            const LinkOptions& options) {
  const LinkError error = inner_->Open(path, baud, options);
  hangUpTold_ = false;
  TraceRecord record = Record(TraceRecord::Kind::kOpen, inner_->Now());
  record.error = error;
  record.path = path;
  record.baud = baud;
  sink_(record);
  return record.error;
}

void TracingLink::Close() {
  // Close is harmless when not open; so is its record's absence.
  if (!inner_->IsOpen()) return inner_->Close();
  inner_->Close();
  sink_(Record(TraceRecord::Kind::kClose, inner_->Now()));
}

int TracingLink::Read(std::uint8_t* buffer, int count, int timeoutMs) {
  const int n = inner_->Read(buffer, count, timeoutMs);
  if (n > 0) {
    sink_(Record(TraceRecord::Kind::kReceived, inner_->Now(), buffer, n));
  }
  NoteHangUp();
  return n;
}

int TracingLink::ReadSome(std::uint8_t* buffer, int capacity, int timeoutMs) {
  const int n = inner_->ReadSome(buffer, capacity, timeoutMs);
  if (n > 0) {
    sink_(Record(TraceRecord::Kind::kReceived, inner_->Now(), buffer, n));
  }
  NoteHangUp();
  return n;
}

int TracingLink::Write(const std::uint8_t* buffer, int count, int timeoutMs) {
  const int n = inner_->Write(buffer, count, timeoutMs);
  // A write that fell short (or sent nothing) is just what a trace is read for: it is recorded too.
  if (count > 0) {
    TraceRecord record = Record(TraceRecord::Kind::kSent, inner_->Now(), buffer, n);
    record.requested = count;
    sink_(record);
  }
  NoteHangUp();
  return n;
}

void TracingLink::NoteHangUp() {
  if (hangUpTold_ || !inner_->hungUp()) return;
  hangUpTold_ = true;
  sink_(Record(TraceRecord::Kind::kHangUp, inner_->Now()));
}

std::vector<std::string> FormatTrace(const TraceRecord& record, ILink::Clock::time_point start,
                                     const std::string& prefix) {
  const long long us =
      std::chrono::duration_cast<std::chrono::microseconds>(record.at - start).count();
  const long long magnitude = us < 0 ? -us : us;
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%s%lld.%03lld", us < 0 ? "-" : "", magnitude / 1000,
                magnitude % 1000);
  // Right-aligned, so that the times of a run stay in one column up to 999 s.
  char aligned[64];
  std::snprintf(aligned, sizeof aligned, "%10s ms ", stamp);
  const std::string head = prefix + "trace " + aligned;

  switch (record.kind) {
    case TraceRecord::Kind::kOpen:
      return {head + "open " + record.path + " at " + std::to_string(record.baud) + " baud" +
              (record.error == LinkError::kNone ? "" : ": " + std::string(LinkErrorText(record.error)))};
    case TraceRecord::Kind::kClose:
      return {head + "close"};
    case TraceRecord::Kind::kHangUp:
      return {head + "hung up: the other side closed the line or the port vanished"};
    case TraceRecord::Kind::kSent:
    case TraceRecord::Kind::kReceived:
      break;
  }
  const bool sent = record.kind == TraceRecord::Kind::kSent;
  const std::size_t size = record.bytes.size();
  std::string count = std::to_string(size);
  if (sent && static_cast<std::size_t>(record.requested) != size) {
    count += " of " + std::to_string(record.requested);
  }
  const std::string first = head + (sent ? "sent " : "recv ") + count + ":";
  std::vector<std::string> lines;
  if (size == 0) return {first};
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t at = 0; at < size; at += kTraceBytesPerLine) {
    std::string line = at == 0 ? first : head + (sent ? "sent +" : "recv +") + std::to_string(at) + ":";
    for (std::size_t i = at; i < size && i < at + kTraceBytesPerLine; ++i) {
      line += ' ';
      line += kHex[record.bytes[i] >> 4];
      line += kHex[record.bytes[i] & 0x0F];
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace vid
