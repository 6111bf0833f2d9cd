/*
 * Plays the device's side of a download in which the device asks for the image piece by piece and
 * then hands the line back to the command channel. Received bytes pass through the splitter, and
 * each whole frame goes to Handle, which moves the stage on and leads to the next request, to the
 * checking of an answer or to the end. Requests wait in plan_ and at most one is in flight, while
 * image_ gathers the bytes. An idle deadline and a resend deadline share the one timer. OnStart
 * must come first, because it fills the plan and the per-extra flags the other methods use.
 */
#include "sim/pull_loader.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

#include "sim/image_store.h"

namespace vid::sim {
namespace {

// Payloads of the extra frames: a code-4 request carries 4 bytes and a code-5 request any number;
// the odd lengths are the ones the tool must ignore.
std::vector<std::uint8_t> ExtraPayload(const PullExtra& extra) {
  // The frame's content is the code byte followed by this payload, so a payload of 4 makes a
  // content of 5.
  switch (extra.kind) {
    case PullExtraKind::kUnknownCode:
      return {0x00, 0x01};
    case PullExtraKind::kOddLength:
      return extra.code == pull::kCodeData ? std::vector<std::uint8_t>{0, 0, 0, 0}  // content of 5
                                           : std::vector<std::uint8_t>{0, 0};       // content of 3
    case PullExtraKind::kCode4:
      return {0x04, 0x03, 0x02, 0x01};
    case PullExtraKind::kCode5:
      return {0x05, 0x05, 0x05};
  }
  return {};
}

}  // namespace

// Lays out the whole plan when the image size is given; otherwise it plans one request, and
// DataAnswer adds each following one.
void PullLoader::OnStart(TimePoint now, Host& host) {
  const DeviceOptions& options = host.options();
  idleUntil_ = now + std::chrono::milliseconds(options.pullIdleMs);
  // A chunk of 0 would keep the planning loop from advancing, so it is raised to 1.
  chunk_ = std::max<std::uint32_t>(options.pullChunkSize, 1);
  sizeKnown_ = options.pullImageSize != 0;
  size_ = options.pullImageSize;
  extraSent_.assign(options.pullExtras.size(), false);
  if (sizeKnown_) {
    image_.assign(size_, 0xFF);  // erased flash, where nothing is written
    // The offset is 64-bit so that it cannot wrap near the 32-bit limit and loop forever. Size 10
    // with chunk 4 plans offsets 0, 4 and 8, each for 4 bytes; DataAnswer expects only 2 from the
    // last.
    for (std::uint64_t offset = 0; offset < size_; offset += chunk_) {
      plan_.push_back({static_cast<std::uint32_t>(offset), chunk_});
    }
    if (options.pullOrder == PullOrder::kShuffled) {
      // The fixed seed repeats the same order from run to run. Requests past the end are planned
      // after the shuffle and so stay last.
      std::mt19937 random(0x5EED);
      std::shuffle(plan_.begin(), plan_.end(), random);
    }
    PlanPastEnd(options);
  } else {
    if (options.pullOrder == PullOrder::kShuffled) {
      host.Log("device-requested loader: shuffled order needs the image size; asking in sequence");
    }
    plan_.push_back({0, chunk_});
  }
  {
    // The edit holds the stats lock until it is destroyed, so the block ends it before the log
    // call.
    auto stats = host.EditStats();
    stats->inCommandMode = false;
    stats->imageBytesReceived = 0;
  }
  host.Log("device-requested loader: waiting for the start request at 9600 baud");
}

// Needs size_ to be final. With size 10, chunk 4 and three requests it adds 10, 14 and 18, and it
// stops where an offset no longer fits the frame's 32 bits.
void PullLoader::PlanPastEnd(const DeviceOptions& options) {
  for (std::uint64_t i = 0; i < options.pullRequestsPastEnd; ++i) {
    const std::uint64_t offset = size_ + i * chunk_;
    if (offset > 0xFFFFFFFF) break;
    plan_.push_back({static_cast<std::uint32_t>(offset), chunk_});
  }
}

void PullLoader::OnBytes(std::span<const std::uint8_t> bytes, TimePoint now, Host& host) {
  if (stage_ == Stage::kDone) return;
  // Any byte counts as word from the tool: a long answer at 9600 baud takes seconds to arrive.
  idleUntil_ = now + std::chrono::milliseconds(host.options().pullIdleMs);
  // The splitter keeps an incomplete frame between calls, so one call may yield no frame or
  // several.
  splitter_.Feed(bytes);
  while (stage_ != Stage::kDone) {
    // Next can skip bad bytes whether or not it then returns a frame, so the counter is compared
    // before the result is looked at.
    const std::size_t badBefore = splitter_.badFrames();
    auto content = splitter_.Next();
    if (splitter_.badFrames() != badBefore) host.Log("skipped received bytes with a bad CRC");
    if (!content) break;
    if (host.LoseIncoming()) {
      host.EditStats()->ignoredByFault++;
      host.Log("lost a received frame (fault)");
      continue;
    }
    Handle(*content, host);
  }
  // Bytes left over are an answer on its way, or what remains of one the tool could not write
  // whole; only a quiet line tells the two apart.
  const std::uint32_t resendMs = host.options().pullResendAfterMs;
  // Each arrival sets the resend deadline anew. An answer lost as a whole leaves nothing buffered,
  // so no resend is armed for it and only the idle limit applies.
  if (resendMs != 0 && stage_ == Stage::kTransfer && inFlight_ && splitter_.buffered() != 0) {
    resendAt_ = now + std::chrono::milliseconds(resendMs);
  } else {
    resendAt_.reset();
  }
}

// Gives the earlier deadline, or the only one set, or none once both are cleared.
std::optional<TimePoint> PullLoader::NextTimer() const {
  if (idleUntil_ && resendAt_) return std::min(*idleUntil_, *resendAt_);
  return idleUntil_ ? idleUntil_ : resendAt_;
}

// Both deadlines may be due in one call; the resend is dealt with first. Asking again does not
// extend the idle limit, which only received bytes do.
void PullLoader::OnTimer(TimePoint now, Host& host) {
  if (resendAt_ && *resendAt_ <= now) {
    resendAt_.reset();
    if (stage_ == Stage::kTransfer && inFlight_) AskAgain(host);
  }
  if (!idleUntil_ || *idleUntil_ > now) return;
  idleUntil_.reset();
  if (stage_ == Stage::kDone) return;
  // Silence counts as a refusal only during the transfer, not while waiting for the start or for
  // the answer to the end.
  if (stage_ == Stage::kTransfer) host.EditStats()->loaderRefusals++;
  host.Log("device-requested loader: no word from the tool for " +
           std::to_string(host.options().pullIdleMs) + " ms");
  BackToApplication(host);
}

// Needs a content of at least the code byte. In the switch, return means the frame was used, and
// break leads to the note that it was ignored.
void PullLoader::Handle(const std::vector<std::uint8_t>& content, Host& host) {
  const std::uint8_t code = content[0];
  char line[160];
  std::snprintf(line, sizeof line, "rx frame code %u, %zu content bytes", code, content.size());
  host.Log(line);
  switch (stage_) {
    case Stage::kWaitStart:
      if (code != pull::kCodeStartRequest) break;
      stage_ = Stage::kWaitRate;
      SendFrame(host.options().pullStartCode, {}, host);
      return;
    case Stage::kWaitRate:
      if (code != pull::kCodeStarted) break;
      // The content is the code and a little-endian 32-bit rate, 5 bytes in all.
      if (content.size() != 5 || ReadLe32(content, 1) != pull::kBaud) {
        host.Log("the tool's rate frame does not say 9600; going on");
      }
      // The stage is set before RequestNext, which may finish at once and move it further; setting
      // it afterwards would undo that.
      stage_ = Stage::kTransfer;
      RequestNext(host);
      return;
    case Stage::kTransfer:
      // Awaited is either the data code or the code of an extra frame that wants an echo. With the
      // data code, a request is in flight, which DataAnswer relies on.
      if (code != awaiting_) break;
      if (code == pull::kCodeData) {
        DataAnswer(content, host);
      } else {
        if (content.size() != 1) host.Log("the echo answer carries a payload; going on");
        RequestNext(host);
      }
      return;
    case Stage::kWaitEndAnswer:
      if (code != pull::kCodeEnd || content.size() != 2) break;
      host.EditStats()->lastEnd = content[1];
      if (content[1] != endStatus_) {
        std::snprintf(line, sizeof line, "the tool answered the end with status %u, sent %u",
                      content[1], endStatus_);
        host.Log(line);
      }
      BackToApplication(host);
      return;
    case Stage::kDone:
      return;
  }
  host.Log("not the frame awaited: ignored");
}

// Checks an answer against the request in flight, stores its bytes and asks for more; a mismatch
// ends the transfer with a failure status.
void PullLoader::DataAnswer(const std::vector<std::uint8_t>& content, Host& host) {
  const Request asked = *inFlight_;
  inFlight_.reset();
  // The content is code, offset, count, then bytes from index 9, so 12 bytes carry 3 image bytes.
  // The size is tested first to keep the reads in range.
  if (content.size() < 9 || ReadLe32(content, 1) != asked.offset ||
      ReadLe32(content, 5) != content.size() - 9 || content.size() - 9 > asked.length) {
    host.Log("data answer does not match the request");
    Finish(kPullStatusBadAnswer, host);
    return;
  }
  const std::uint32_t count = ReadLe32(content, 5);
  const auto bytes = std::span(content).subspan(9);
  if (sizeKnown_) {
    // For size 10, a request of 4 at offset 8 expects 2 bytes, and one at 10 expects none.
    const std::uint32_t expected =
        asked.offset >= size_ ? 0 : std::min(asked.length, size_ - asked.offset);
    // An empty answer inside the image is refused, since asking again for the same bytes might
    // never end. A shorter one is continued: 3 bytes of 4 at offset 0 put a request for 1 byte at
    // offset 3 first in the plan.
    if (count > expected || (count == 0 && expected > 0)) {
      char line[160];
      std::snprintf(line, sizeof line, "data answer at %u brings %u bytes, expected %u",
                    asked.offset, count, expected);
      host.Log(line);
      Finish(kPullStatusBadAnswer, host);
      return;
    }
    if (count > 0) std::copy(bytes.begin(), bytes.end(), image_.begin() + asked.offset);
    // A shorter answer (the tool caps what one frame can carry): ask again for the rest.
    if (count < expected) plan_.push_front({asked.offset + count, asked.length - count});
  } else if (count > 0) {
    if (image_.size() + count > 0xFFFFFFFFu) {
      Finish(kPullStatusBadAnswer, host);
      return;
    }
    // Requests go in sequence here, so the asked offset equals the bytes held and appending puts
    // them in the right place.
    image_.insert(image_.end(), bytes.begin(), bytes.end());
    plan_.push_back({asked.offset + count, chunk_});
  } else {
    // Asked in sequence: the first empty answer marks the end.
    sizeKnown_ = true;
    size_ = asked.offset;
    host.Log("device-requested loader: the image ends at " + std::to_string(size_));
    PlanPastEnd(host.options());
  }
  received_ += count;
  if (count > 0) host.EditStats()->imageBytesReceived += count;
  RequestNext(host);
}

// Sends any extra frames due, then ends the transfer or sends the next planned request.
void PullLoader::RequestNext(Host& host) {
  const DeviceOptions& options = host.options();
  for (std::size_t i = 0; i < options.pullExtras.size(); ++i) {
    const PullExtra& extra = options.pullExtras[i];
    // Extras count requests from 1, so the coming request is the number sent plus one. The flag
    // keeps an extra from going out again when this method is re-entered for the same request.
    if (extraSent_[i] || extra.beforeRequest != requestsSent_ + 1) continue;
    extraSent_[i] = true;
    SendFrame(extra.code, ExtraPayload(extra), host);
    // These two kinds wait for an echo; Handle calls this method again when it comes, and the data
    // request follows then.
    if (extra.kind == PullExtraKind::kCode4 || extra.kind == PullExtraKind::kCode5) {
      awaiting_ = extra.code;
      return;
    }
  }
  // Tested before the plan, so a limit of 0 ends the transfer without a request. It also keeps the
  // subtraction below from going negative: limit 10 with 8 received asks for 2 bytes.
  if (options.pullEndAfterBytes && received_ >= *options.pullEndAfterBytes) {
    host.Log("device-requested loader: ending early (fault) after " + std::to_string(received_) +
             " bytes");
    if (!sizeKnown_) size_ = static_cast<std::uint32_t>(image_.size());
    plan_.clear();
    Finish(0, host);
    return;
  }
  if (plan_.empty()) {
    Finish(size_ == 0 ? kPullStatusEmptyImage : 0, host);
    return;
  }
  inFlight_ = plan_.front();
  plan_.pop_front();
  if (options.pullEndAfterBytes) {
    // It asks for no byte past the point where it will stop.
    inFlight_->length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(inFlight_->length, *options.pullEndAfterBytes - received_));
  }
  awaiting_ = pull::kCodeData;
  ++requestsSent_;
  host.EditStats()->loaderRequests++;
  std::vector<std::uint8_t> payload;
  AppendLe32(payload, inFlight_->offset);
  AppendLe32(payload, inFlight_->length);
  SendFrame(pull::kCodeData, payload, host);
}

void PullLoader::Finish(std::uint8_t status, Host& host) {
  const DeviceOptions& options = host.options();
  // A status of 0 gives way to the configured one, which may itself be a failure; a failure found
  // by the loader is kept.
  if (status == 0) status = options.pullFinalStatus;
  endStatus_ = status;
  stage_ = Stage::kWaitEndAnswer;
  awaiting_ = pull::kCodeEnd;
  if (status == 0) {
    image_.resize(size_);
    // Stored before the status goes out: once the tool reports success, the image is there.
    StoreImage(host, std::move(image_), 0);
    image_.clear();
  } else {
    host.EditStats()->loaderRefusals++;
    host.Log("device-requested loader: transfer failed, nothing stored");
  }
  const std::uint8_t payload[] = {status};
  SendFrame(pull::kCodeEnd, payload, host);
}

void PullLoader::AskAgain(Host& host) {
  host.Log("data answer cut short: " + std::to_string(splitter_.buffered()) +
           " bytes dropped, asking again");
  // The fragment must go first, or the repeated answer would be taken as the rest of it. The
  // request in flight stays, and requestsSent_ does not move, so extras keep their numbering.
  splitter_.Clear();
  host.EditStats()->loaderRequests++;
  std::vector<std::uint8_t> payload;
  AppendLe32(payload, inFlight_->offset);
  AppendLe32(payload, inFlight_->length);
  SendFrame(pull::kCodeData, payload, host);
}

void PullLoader::BackToApplication(Host& host) {
  // The switch takes effect only after the current call returns, so this stage stops OnBytes from
  // handling further frames meanwhile.
  stage_ = Stage::kDone;
  idleUntil_.reset();
  resendAt_.reset();
  host.Log("device-requested loader: back to the application");
  host.SwitchTo(MakePersonality(PersonalityKind::kCommandChannel, host.options()));
}

void PullLoader::SendFrame(std::uint8_t code, std::span<const std::uint8_t> payload, Host& host) {
  const DeviceOptions& options = host.options();
  // Numbers a frame even when it is then kept silent, so the fault lists go by frames due, with
  // the answer to the start request as 1.
  const std::uint64_t number = ++framesSent_;
  char line[160];
  if (options.pullSilentFrom != 0 && number >= options.pullSilentFrom) {
    std::snprintf(line, sizeof line, "silent: frame #%llu (code %u) not sent",
                  static_cast<unsigned long long>(number), code);
    host.Log(line);
    return;
  }
  std::vector<std::uint8_t> frame = EncodePullFrame(code, payload);
  std::string faults;
  if (options.pullBadMarker.Has(number)) {
    frame[1] = pull::kStart0;
    faults += ", bad start bytes";
  }
  if (options.pullBadCrc.Has(number)) {
    frame.back() ^= 0xFF;
    faults += ", bad CRC";
  }
  // The length separates real requests from an extra frame with the data code and a 4-byte
  // payload, which has no length field to print.
  if (code == pull::kCodeData && payload.size() == 8) {
    std::snprintf(line, sizeof line, "tx frame #%llu: data request at %u, %u bytes%s",
                  static_cast<unsigned long long>(number), ReadLe32(payload, 0),
                  ReadLe32(payload, 4), faults.c_str());
  } else {
    std::snprintf(line, sizeof line, "tx frame #%llu: code %u, %zu payload bytes%s",
                  static_cast<unsigned long long>(number), code, payload.size(), faults.c_str());
  }
  host.Log(line);
  host.Send(frame);
}

}  // namespace vid::sim
