// The device interface library: a serial link, the command channel on top of it (frames, answers
// matched by sequence number and code, transparent resends), and raw I/O for the loaders.
#include "platform/radar_device.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/command_channel.h"
#include "platform/radar_device_link.h"
#include "transport/link.h"
#include "transport/port_access.h"
#include "transport/port_list.h"

namespace {

using Clock = vid::ILink::Clock;
using vid::LinkError;
namespace channel = vid::channel;

// How soon a pause notices the stop request.
constexpr auto kStopLookEvery = std::chrono::milliseconds(50);
// A command without answer has no time-out of its own: time enough for the device to take it.
constexpr int kNoAnswerWriteMs = 500;
constexpr std::size_t kReplySize = channel::kOverhead + channel::kReplyBodySize;
constexpr std::size_t kReadChunk = 4096;
constexpr int kMaxQuickResends = 4;
// How long the rest of an answer that has begun may keep the line waiting between its pieces
// (an adapter or a device that sends an answer in parts) before the command goes again.
constexpr auto kAnswerPieceGap = std::chrono::milliseconds(1000);

TeskDeviceError FromLinkError(LinkError error) {
  switch (error) {
    case LinkError::kNone:
      return TeskDeviceError::kNone;
    case LinkError::kNoSuchPort:
      return TeskDeviceError::kNoSuchPort;
    case LinkError::kPermissionDenied:
      return TeskDeviceError::kPermissionDenied;
    case LinkError::kPortBusy:
      return TeskDeviceError::kPortBusy;
    case LinkError::kUnsupportedBaud:
      return TeskDeviceError::kUnsupportedBaud;
    case LinkError::kNotOpen:
      return TeskDeviceError::kNotOpen;
    case LinkError::kNotATerminal:
    case LinkError::kTooManyOpenFiles:
    case LinkError::kIoError:
      return TeskDeviceError::kIoError;
  }
  return TeskDeviceError::kIoError;
}

// A refused open's text with what the system tells of its cause: who holds a busy port; for a
// forbidden one the access diagnosis in place of the bare refusal (it names the port and the fix).
std::string DescribeRefusal(TeskDeviceError error, const std::string& path,
                            const std::string& text) {
  if (error == TeskDeviceError::kPortBusy) {
    const std::string holders = vid::DescribePortHolders(path);
    return holders.empty() ? text : text + ", held by " + holders;
  }
  if (error == TeskDeviceError::kPermissionDenied) {
    const std::string problem = vid::PortAccessProblem(path);
    return problem.empty() ? text + "; ask for access to the port" : problem;
  }
  return text;
}

// True when the held bytes are the beginning of an answer: the marker, the kind once it is there,
// and an answer's body length once the header is whole (the decoder has checked the header then).
// Whose answer it is does not matter: ours can only come after it.
bool BeginsAnAnswer(std::span<const std::uint8_t> held) {
  if (held.size() < 2 || held[0] != channel::kMarker0 || held[1] != channel::kMarker1) return false;
  if (held.size() >= 3 && held[2] != static_cast<std::uint8_t>(channel::FrameKind::kReply)) {
    return false;
  }
  return held.size() < channel::kHeaderSize ||
         (static_cast<std::size_t>(held[6]) | static_cast<std::size_t>(held[7]) << 8) ==
             channel::kReplyBodySize;
}

std::uint16_t StatusOfAnswer(void* /*reserved*/, const std::uint8_t* data, int count,
                             void* /*user*/) {
  if (count < 2) return kTeskLinkError;
  return static_cast<std::uint16_t>(data[0] | data[1] << 8);
}

class RadarDevice final : public IRadarDevice {
 public:
  RadarDevice(std::unique_ptr<vid::ILink> link, vid::PortResolver resolve)
      : link_(std::move(link)), resolve_(std::move(resolve)) {}
  ~RadarDevice() override = default;

  int Open(int portNumber, int baudRate, int answerMs) {
    Close();
    const std::optional<std::string> port = resolve_(portNumber);
    if (!port) {
      return Fail(TeskDeviceError::kNoSuchPort, "COM" + std::to_string(portNumber),
                  vid::LinkErrorText(LinkError::kNoSuchPort));
    }
    if (baudRate <= 0) {
      return Fail(TeskDeviceError::kUnsupportedBaud, *port,
                  vid::LinkErrorText(LinkError::kUnsupportedBaud));
    }
    const LinkError error = link_->Open(*port, static_cast<std::uint32_t>(baudRate), options_);
    if (error != LinkError::kNone) {
      const std::string why = link_->failure();
      Fail(FromLinkError(error), *port, vid::LinkErrorText(error) + (why.empty() ? "" : ": " + why));
      refusedPath_ = *port;
      return 0;
    }
    answerMs_ = answerMs > 0 ? answerMs : channel::kAnswerMs;
    // The device remembers the last sequence number it answered; starting where an earlier
    // session may have stopped would make it replay that old answer.
    seq_ = static_cast<std::uint8_t>(std::random_device{}());
    Succeed();
    return 1;
  }

  void Close() {
    link_->Close();
    decoder_.Reset();
    pending_.clear();
    pendingAt_ = 0;
  }

  const std::string& path() const { return link_->path(); }
  void SetOptions(const vid::LinkOptions& options) { options_ = options; }
  void Pause(int milliseconds) {
    if (milliseconds > 0) link_->SleepUntil(link_->Now() + std::chrono::milliseconds(milliseconds));
  }
  int PauseUnlessStopped(int milliseconds, const std::atomic<std::int32_t>* stop) {
    const auto end = link_->Now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    const auto stopped = [stop] { return stop != nullptr && stop->load() != 0; };
    while (link_->Now() < end) {
      if (stopped()) return 0;
      link_->SleepUntil(std::min<Clock::time_point>(end, link_->Now() + kStopLookEvery));
    }
    return 1;
  }
  TeskDeviceError lastError() const { return lastError_; }
  // A refused open's cause is looked up when asked for, once: a reopen loop that keeps meeting a
  // busy port must not scan /proc every 50 ms.
  const std::string& lastErrorText() {
    if (!refusedPath_.empty()) {
      lastErrorText_ = DescribeRefusal(lastError_, refusedPath_, lastErrorText_);
      refusedPath_.clear();
    }
    return lastErrorText_;
  }

  // One command with answer. attemptMs 0: the attempt time follows from answerMs and the wire
  // time; maxAttempts 0: attempts go on until the time-out.
  std::uint16_t Exchange(std::uint16_t code, const std::uint8_t* payload, int length,
                         TeskResponseCallback callback, void* user, int timeoutMs,
                         int attemptMs = 0, int maxAttempts = 0) {
    if (!CheckOpen() || !BuildFrame(channel::FrameKind::kCommand, code, payload, length)) {
      return kTeskLinkError;
    }
    // Every command gets its own number, answered or not: a late answer to a failed command must
    // never pass for the answer to the next one.
    const std::uint8_t seq = seq_++;
    // The device cannot answer before the request has gone out: the time-out starts after its
    // wire time, which a 1 KiB packet at 9600 baud spends mostly on the way.
    const auto deadline =
        link_->Now() + std::chrono::milliseconds(std::max(timeoutMs, 0)) + WireTime(tx_.size());
    const auto attemptTime = AttemptTime(tx_.size(), attemptMs);
    ReclaimRawBytes();
    int quickResends = 0;
    for (int attempt = 1;; ++attempt) {
      const int sent = link_->Write(tx_.data(), static_cast<int>(tx_.size()), MsLeft(deadline));
      if (sent != static_cast<int>(tx_.size())) {
        if (Broke()) return kTeskNoAnswer;
        // A resend that the time left could not carry whole: the command went unanswered.
        if (attempt > 1) break;
        Fail(TeskDeviceError::kIoError, path(), "short write");
        return kTeskLinkError;
      }
      auto attemptEnd = std::min(deadline, link_->Now() + attemptTime);
      std::size_t skippedBefore = decoder_.skipped();
      bool fed = false;  // bytes arrived since the decoder was last emptied of frames
      for (;;) {
        while (auto frame = decoder_.Next()) {
          if (frame->kind != channel::FrameKind::kReply || frame->seq != seq ||
              frame->code != code) {
            continue;  // an answer to an earlier frame, repeated or late
          }
          Succeed();
          if (callback == nullptr) return 0;
          return callback(nullptr, frame->payload.data(), static_cast<int>(frame->payload.size()),
                          user);
        }
        // A damaged header passes its one-byte check now and then; one that claims a frame no
        // answer can be would take every later answer for its body and hold the line until the
        // time-out. It is damage: its bytes are scanned again.
        if (decoder_.held().size() >= channel::kHeaderSize && !BeginsAnAnswer(decoder_.held())) {
          decoder_.SkipHeldMarker();
          continue;
        }
        // An answer under way, ours or one still owed to an earlier frame, is waited for rather
        // than asked for again: a resend would only queue another answer behind it, and every
        // later exchange would wait behind that one. Each piece gives the rest kAnswerPieceGap,
        // within the command's time-out; a rest that stops coming (bytes lost on the way) still
        // ends the attempt.
        if (fed && BeginsAnAnswer(decoder_.held())) {
          attemptEnd = std::min(deadline, std::max(attemptEnd, link_->Now() + kAnswerPieceGap));
        }
        fed = false;
        // Damage means the answer is lost; asking again at once saves the rest of the attempt. A
        // line that carries nothing but noise (say, a loader talking its own protocol) must not
        // turn that into a flood, so only the first few resends are quick.
        if (decoder_.skipped() != skippedBefore) {
          if (quickResends < kMaxQuickResends) {
            ++quickResends;
            break;
          }
          skippedBefore = decoder_.skipped();
        }
        // Checked before every read: a device that keeps sending other frames must not keep the
        // attempt alive.
        if (link_->Now() >= attemptEnd) break;
        const int n =
            link_->ReadSome(chunk_.data(), static_cast<int>(chunk_.size()), MsLeft(attemptEnd));
        if (n > 0) {
          decoder_.Feed({chunk_.data(), static_cast<std::size_t>(n)});
          fed = true;
        } else if (Broke()) {
          return kTeskNoAnswer;
        }
      }
      if (link_->Now() >= deadline || attempt == maxAttempts) break;
    }
    Fail(TeskDeviceError::kNoAnswer, path(), "no answer from the device");
    return kTeskNoAnswer;
  }

  std::uint16_t SendNoAnswer(std::uint16_t code, const std::uint8_t* payload, int length) {
    if (!CheckOpen() || !BuildFrame(channel::FrameKind::kCommandNoAnswer, code, payload, length)) {
      return kTeskLinkError;
    }
    ++seq_;
    if (!WriteWhole(tx_.data(), static_cast<int>(tx_.size()), kNoAnswerWriteMs)) {
      return kTeskLinkError;
    }
    return 0;
  }

  int StartCmdMode(int attempts, int attemptMs) {
    attempts = std::max(attempts, 1);
    attemptMs = std::max(attemptMs, 1);
    if (!CheckOpen()) return 0;
    const auto total = std::chrono::ceil<std::chrono::milliseconds>(
        AttemptTime(channel::kOverhead, attemptMs) * attempts);
    return Exchange(channel::kCodeEnterCommandMode, nullptr, 0, StatusOfAnswer, nullptr,
                    static_cast<int>(total.count()), attemptMs, attempts) == 0
               ? 1
               : 0;
  }

  int StopCmdMode() {
    if (!CheckOpen()) return 0;
    return Exchange(channel::kCodeLeaveCommandMode, nullptr, 0, StatusOfAnswer, nullptr,
                    channel::kLeaveCommandModeMs) == 0
               ? 1
               : 0;
  }

  int ReadBytes(std::uint8_t* buffer, int count, int milliseconds, int flag) override {
    if (buffer == nullptr || count <= 0) return 0;
    if (!CheckOpen()) return 0;
    // Bytes the command channel already took off the line come first.
    ReclaimDecoderBytes();
    int got = 0;
    if (pendingAt_ < pending_.size()) {
      got = static_cast<int>(
          std::min<std::size_t>(pending_.size() - pendingAt_, static_cast<std::size_t>(count)));
      std::memcpy(buffer, pending_.data() + pendingAt_, static_cast<std::size_t>(got));
      pendingAt_ += static_cast<std::size_t>(got);
      if (pendingAt_ == pending_.size()) {
        pending_.clear();
        pendingAt_ = 0;
      }
    }
    if (flag == 1) {
      if (got < count) got += link_->Read(buffer + got, count - got, milliseconds);
    } else if (got == 0) {
      got = link_->ReadSome(buffer, count, milliseconds);
    }
    if (got == count || (flag != 1 && got > 0)) {
      Succeed();
    } else if (!Broke()) {
      Fail(TeskDeviceError::kNoAnswer, path(), "too few bytes within the time-out");
    }
    return got;
  }

  int WriteBytes(const std::uint8_t* buffer, int count, int milliseconds) override {
    if (buffer == nullptr || count <= 0) return 0;
    if (!CheckOpen()) return 0;
    const int written = WriteLink(buffer, count, milliseconds);
    if (written == count) {
      Succeed();
    } else if (!Broke()) {
      Fail(TeskDeviceError::kIoError, path(), "short write");
    }
    return written;
  }

  // A loader answers every packet, also one sent just before a change of protocol or port; if that
  // late answer stayed on the line, the next exchange would read it as the answer to its own
  // packet. So wait for the output to leave and swallow what comes back, for the whole time: a
  // device erasing its flash answers late, one behind a slow adapter sends its answer in pieces,
  // and nothing in the bytes tells that the last of them has come. The wait ends early only when
  // the line hangs up, and then the rest of the time still passes: nothing can arrive any more, but
  // the time is also what a restarting device is given before the port is opened again.
  int Settle(int milliseconds) override {
    if (!link_->IsOpen() || milliseconds <= 0) return 0;
    const auto deadline = link_->Now() + std::chrono::milliseconds(milliseconds);
    link_->Drain(milliseconds);
    decoder_.Reset();
    pending_.clear();
    pendingAt_ = 0;
    link_->DiscardInput();
    while (link_->Now() < deadline) {
      const int n =
          link_->ReadSome(chunk_.data(), static_cast<int>(chunk_.size()), MsLeft(deadline));
      if (n <= 0 && (link_->hungUp() || !link_->failure().empty())) {
        link_->SleepUntil(deadline);
        break;
      }
    }
    return 0;
  }

 private:
  bool CheckOpen() {
    if (link_->IsOpen()) return true;
    Fail(TeskDeviceError::kNotOpen, "device", vid::LinkErrorText(LinkError::kNotOpen));
    return false;
  }

  bool BuildFrame(channel::FrameKind kind, std::uint16_t code, const std::uint8_t* payload,
                  int length) {
    if (length < 0 || static_cast<std::size_t>(length) > channel::kMaxPayload ||
        (length > 0 && payload == nullptr)) {
      Fail(TeskDeviceError::kIoError, path(), "invalid command payload");
      return false;
    }
    tx_.clear();
    channel::AppendFrame(tx_, kind, seq_, code, {payload, static_cast<std::size_t>(length)});
    return true;
  }

  bool WriteWhole(const std::uint8_t* data, int count, int timeoutMs) {
    if (WriteLink(data, count, timeoutMs) == count) {
      Succeed();
      return true;
    }
    if (!Broke()) Fail(TeskDeviceError::kIoError, path(), "short write");
    return false;
  }

  // Every raw write of the library: the caller's time-out is for the device to take the bytes, on
  // top of the time they need on the wire.
  int WriteLink(const std::uint8_t* data, int count, int timeoutMs) {
    return link_->Write(data, count, vid::WriteBudgetMs(count, link_->baud(), timeoutMs));
  }

  // After a read or write that came back short: true, with the cause recorded, when the link says
  // why (the port hung up or vanished, or the system failed the call).
  bool Broke() {
    if (link_->hungUp()) {
      Lost();
      return true;
    }
    const std::string why = link_->failure();
    if (why.empty()) return false;
    Fail(TeskDeviceError::kPortFailed, path(), why);
    return true;
  }

  // The command channel and the raw reads share the line: bytes one side buffered belong to the
  // other once it reads.
  void ReclaimDecoderBytes() {
    if (decoder_.buffered() == 0) return;
    std::vector<std::uint8_t> held = decoder_.TakeBuffered();
    pending_.insert(pending_.end(), held.begin(), held.end());
  }
  void ReclaimRawBytes() {
    if (pendingAt_ < pending_.size()) {
      decoder_.Feed({pending_.data() + pendingAt_, pending_.size() - pendingAt_});
    }
    pending_.clear();
    pendingAt_ = 0;
  }

  // How long one attempt waits for its answer: the answer time (or attemptMs when given) plus the
  // time the request and a reply spend on the wire, with a margin.
  std::chrono::microseconds AttemptTime(std::size_t requestSize, int attemptMs) const {
    const int answerMs = attemptMs > 0 ? attemptMs : answerMs_;
    return std::chrono::microseconds(answerMs * 1000LL) +
           WireTime(requestSize + kReplySize) * 3 / 2;
  }

  // 10 bits a byte (8N1) at the open baud rate.
  std::chrono::microseconds WireTime(std::size_t bytes) const {
    const std::uint32_t baud = std::max<std::uint32_t>(link_->baud(), 1);
    return std::chrono::microseconds(static_cast<long long>(bytes) * 10'000'000LL / baud);
  }

  int MsLeft(Clock::time_point deadline) const {
    const auto left = deadline - link_->Now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }

  int Fail(TeskDeviceError error, const std::string& where, const std::string& reason) {
    refusedPath_.clear();
    lastError_ = error;
    lastErrorText_ = where + ": " + reason;
    return 0;
  }
  std::uint16_t Lost() {
    Fail(TeskDeviceError::kLinkLost, path(), "the device hung up");
    return kTeskNoAnswer;
  }
  void Succeed() {
    lastError_ = TeskDeviceError::kNone;
    lastErrorText_.clear();
    refusedPath_.clear();
  }

  std::unique_ptr<vid::ILink> link_;
  vid::PortResolver resolve_;
  channel::FrameDecoder decoder_;
  std::vector<std::uint8_t> tx_;
  std::array<std::uint8_t, kReadChunk> chunk_{};
  std::vector<std::uint8_t> pending_;  // raw bytes handed back by the decoder, not yet read
  std::size_t pendingAt_ = 0;
  std::uint8_t seq_ = 0;
  int answerMs_ = channel::kAnswerMs;
  vid::LinkOptions options_;
  TeskDeviceError lastError_ = TeskDeviceError::kNone;
  std::string lastErrorText_;
  std::string refusedPath_;  // the device a refused open named, until its cause is in the text
};

RadarDevice* Device(TESK_DEVICE_HANDLE handle) {
  return static_cast<RadarDevice*>(handle);
}

}  // namespace

vid::PortResolver vid::SystemPortResolver() {
  return [](int number) -> std::optional<std::string> {
    std::optional<vid::SerialPortInfo> port = vid::FindSerialPort(number);
    if (!port) return std::nullopt;
    return std::move(port->devicePath);
  };
}

TESK_DEVICE_HANDLE Tesk_Interface_RadarDevice_Serial_Create() {
  return new RadarDevice(vid::CreateSystemLink(), vid::SystemPortResolver());
}

TESK_DEVICE_HANDLE vid::CreateRadarDeviceOverLink(std::unique_ptr<ILink> link,
                                                  PortResolver resolve) {
  if (!link || !resolve) return nullptr;
  return new RadarDevice(std::move(link), std::move(resolve));
}

void Tesk_Interface_RadarDevice_Serial_Destroy(TESK_DEVICE_HANDLE handle) {
  delete Device(handle);
}

int Tesk_Interface_RadarDevice_Serial_OpenByPortNum(TESK_DEVICE_HANDLE handle, int portNumber,
                                                    int baudRate, int /*dataFormat*/,
                                                    int /*flowControl*/, int /*reserved*/,
                                                    int answerMs) {
  if (handle == nullptr) return 0;
  return Device(handle)->Open(portNumber, baudRate, answerMs);
}

void Tesk_Interface_RadarDevice_Serial_Close(TESK_DEVICE_HANDLE handle) {
  if (handle != nullptr) Device(handle)->Close();
}

int Tesk_Interface_RadarDevice_StartCmdMode(TESK_DEVICE_HANDLE handle, int attempts,
                                            int attemptMs) {
  if (handle == nullptr) return 0;
  return Device(handle)->StartCmdMode(attempts, attemptMs);
}

int Tesk_Interface_RadarDevice_StopCmdMode(TESK_DEVICE_HANDLE handle) {
  if (handle == nullptr) return 0;
  return Device(handle)->StopCmdMode();
}

std::uint16_t Tesk_Interface_RadarDevice_Protocol_SendCommand(
    TESK_DEVICE_HANDLE handle, std::uint16_t code, const std::uint8_t* payload, int length,
    TeskResponseCallback callback, void* user, int timeoutMs) {
  if (handle == nullptr) return kTeskLinkError;
  return Device(handle)->Exchange(code, payload, length, callback, user, timeoutMs);
}

std::uint16_t Tesk_Interface_RadarDevice_Protocol_SendCommand_NoCheckAck(
    TESK_DEVICE_HANDLE handle, std::uint16_t code, const std::uint8_t* payload, int length) {
  if (handle == nullptr) return kTeskLinkError;
  return Device(handle)->SendNoAnswer(code, payload, length);
}

int Tesk_Interface_RadarDevice_WriteCmdData(TESK_DEVICE_HANDLE handle, const std::uint8_t* data,
                                            int length, int timeoutMs) {
  if (handle == nullptr) return 0;
  return Device(handle)->WriteBytes(data, length, timeoutMs);
}

TeskDeviceError Tesk_Interface_RadarDevice_GetLastError(TESK_DEVICE_HANDLE handle) {
  if (handle == nullptr) return TeskDeviceError::kNotOpen;
  return Device(handle)->lastError();
}

const char* Tesk_Interface_RadarDevice_GetLastErrorText(TESK_DEVICE_HANDLE handle) {
  if (handle == nullptr) return "no device handle";
  return Device(handle)->lastErrorText().c_str();
}

const char* Tesk_Interface_RadarDevice_GetPortPath(TESK_DEVICE_HANDLE handle) {
  if (handle == nullptr) return "";
  return Device(handle)->path().c_str();
}

void Tesk_Interface_RadarDevice_Pause(TESK_DEVICE_HANDLE handle, int milliseconds) {
  if (handle != nullptr) Device(handle)->Pause(milliseconds);
}

int Tesk_Interface_RadarDevice_PauseUnlessStopped(TESK_DEVICE_HANDLE handle, int milliseconds,
                                                  const std::atomic<std::int32_t>* stop) {
  if (handle == nullptr) return 0;
  return Device(handle)->PauseUnlessStopped(milliseconds, stop);
}

void vid::SetDeviceLinkOptions(TESK_DEVICE_HANDLE handle, const LinkOptions& options) {
  if (handle != nullptr) Device(handle)->SetOptions(options);
}
