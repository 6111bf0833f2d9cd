// The least a blocking client must do for the exchanges of each download: build the message with
// the codecs, write it, poll and read exactly the answer's bytes, check what decides the next
// step, and sit out the waits the protocol mandates. No device library, no events, no resends:
// whatever the tool spends above this on the same paced line is its own.
#include "bench/bare_clients.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "device/image_packets.h"
#include "device/loader_frames.h"
#include "device/loader_packets.h"
#include "platform/command_channel.h"
#include "transport/tty_link.h"

namespace vid::bench {
namespace {

constexpr int kAnswerWaitMs = 3500;
constexpr auto kSettle = std::chrono::milliseconds(pull::kSettleMs);

class BareLine {
 public:
  bool Open(const std::string& path, std::uint32_t baud) {
    Close();
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0 || !ConfigureRawTermios(fd_, baud)) return false;
    tcflush(fd_, TCIFLUSH);
    return true;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  ~BareLine() { Close(); }

  bool Write(const std::uint8_t* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = write(fd_, data + done, count - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Write(const std::vector<std::uint8_t>& bytes) { return Write(bytes.data(), bytes.size()); }

  // Exactly count bytes, each poll bounded by the longest answer time any of the protocols allows.
  bool Read(std::uint8_t* data, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, kAnswerWaitMs) <= 0) return false;
      const ssize_t n = read(fd_, data + done, count - done);
      if (n < 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The mandated settle: the answers of the moment are swallowed, the whole time passes.
  void Settle() {
    std::this_thread::sleep_for(kSettle);
    tcflush(fd_, TCIFLUSH);
  }

 private:
  int fd_ = -1;
};

// One command-channel exchange: the frame out, the answer's header and body in; its status and
// value.
struct Answer {
  bool ok = false;
  std::uint16_t status = 0;
  std::uint32_t value = 0;
};
Answer Command(BareLine& line, std::vector<std::uint8_t>& frame, std::uint8_t seq,
               std::uint16_t code, std::span<const std::uint8_t> payload) {
  frame.clear();
  channel::AppendFrame(frame, channel::FrameKind::kCommand, seq, code, payload);
  Answer answer;
  std::uint8_t reply[channel::kOverhead + 64];
  if (!line.Write(frame) || !line.Read(reply, channel::kHeaderSize)) return answer;
  const std::size_t n = reply[6] | reply[7] << 8;
  if (n < 6 || n > 64 || !line.Read(reply + channel::kHeaderSize, n + channel::kCrcSize)) {
    return answer;
  }
  const std::uint16_t crc = channel::Crc16CcittFalse({reply, channel::kHeaderSize + n});
  if (reply[3] != seq || (reply[channel::kHeaderSize + n] | reply[channel::kHeaderSize + n + 1] << 8) != crc) {
    return answer;
  }
  answer.ok = true;
  answer.status = static_cast<std::uint16_t>(reply[9] | reply[10] << 8);
  answer.value = ReadLe32(reply + 11);
  return answer;
}

bool CommandDownload(BareLine& line, std::span<const std::uint8_t> image, BareRun& run) {
  std::vector<std::uint8_t> frame;
  std::uint8_t seq = 1;
  const std::uint32_t padding = ImagePaddingCount(image.size());
  const std::vector<std::uint8_t> info = BuildImageInfo(
      1, static_cast<std::uint32_t>(image.size()), ByteSum(image, padding));
  const Answer limit = Command(line, frame, seq++, channel::kCodeImageInfo, info);
  if (!limit.ok || limit.status != 0 || (limit.value & 0xFFFF) <= channel::kPacketLimitOverhead) {
    return false;
  }
  const std::size_t chunk = (limit.value & 0xFFFF) - channel::kPacketLimitOverhead;
  std::vector<std::uint8_t> packet;
  std::uint32_t index = 0;
  for (std::size_t sent = 0; sent < image.size(); sent += chunk, ++index) {
    const std::size_t n = std::min(chunk, image.size() - sent);
    BuildImagePacket(index, image.subspan(sent, n), n < chunk ? padding : 0, packet);
    const Answer a = Command(line, frame, seq++, channel::kCodeImagePacket, packet);
    if (!a.ok || a.status != 0) return false;
    run.answerTimes.push_back(Clock::now());
  }
  return true;
}

// One loader frame in: its content (code and payload).
bool ReadLoaderFrame(BareLine& line, std::vector<std::uint8_t>& content) {
  std::uint8_t head[4];
  if (!line.Read(head, 4) || head[0] != pull::kStart0 || head[1] != pull::kStart1) return false;
  const std::size_t length = head[2] | head[3] << 8;
  content.resize(length + 2);
  if (!line.Read(content.data(), length + 2)) return false;
  std::uint16_t crc = Crc16Xmodem({head, 4});
  crc = Crc16Xmodem({content.data(), length}, crc);
  if ((content[length] | content[length + 1] << 8) != crc) return false;
  content.resize(length);
  return !content.empty();
}

std::vector<std::uint8_t> Le32(std::uint32_t v) {
  std::vector<std::uint8_t> out;
  AppendLe32(out, v);
  return out;
}

bool PullDownload(BareLine& line, const std::string& path, std::span<const std::uint8_t> image,
                  BareRun& run) {
  std::vector<std::uint8_t> frame;
  channel::AppendFrame(frame, channel::FrameKind::kCommandNoAnswer, 1,
                       channel::kCodeStartPullLoader, {});
  if (!line.Write(frame)) return false;
  line.Settle();
  // The loader runs at 9600 whatever rate sent 102.
  if (!line.Open(path, pull::kBaud) || !line.Write(BuildFrame(pull::kCodeStartRequest, {}))) {
    return false;
  }
  std::vector<std::uint8_t> content;
  if (!ReadLoaderFrame(line, content) || content[0] != pull::kCodeStarted) return false;
  if (!line.Write(BuildFrame(pull::kCodeStarted, {Le32(pull::kBaud)}))) return false;
  const std::uint32_t size = static_cast<std::uint32_t>(image.size());
  for (;;) {
    if (!ReadLoaderFrame(line, content)) return false;
    switch (content[0]) {
      case pull::kCodeData: {
        if (content.size() != 9) return false;
        const std::uint32_t offset = ReadLe32(&content[1]);
        const std::uint32_t count =
            offset > size ? 0 : std::min(ReadLe32(&content[5]), size - offset);
        if (!line.Write(BuildFrame(
                pull::kCodeData,
                {Le32(offset), Le32(count), image.subspan(offset > size ? 0 : offset, count)}))) {
          return false;
        }
        run.answerTimes.push_back(Clock::now());
        break;
      }
      case pull::kCodeEnd: {
        if (content.size() != 2) return false;
        const std::uint8_t status[] = {content[1]};
        return line.Write(BuildFrame(pull::kCodeEnd, {status})) && content[1] == 0;
      }
      case pull::kCodeEcho4:
      case pull::kCodeEcho5:
        if (!line.Write(BuildFrame(content[0], {}))) return false;
        break;
      default:
        return false;
    }
  }
}

// A tool-pushed loader's answer: head, L body bytes, sum, 'T' 'C'; its value.
bool PushAnswer(BareLine& line, std::uint8_t type, std::uint32_t& value) {
  std::uint8_t answer[6 + 4 + 3];
  if (!line.Read(answer, 6) || answer[0] != 'S' || answer[1] != 'Y' || answer[3] != type) {
    return false;
  }
  const std::size_t length = answer[4] << 8 | answer[5];
  if (length > 4 || !line.Read(answer + 6, length + 3)) return false;
  value = length == 4 ? ReadBe32(answer + 6) : answer[6];
  return true;
}

bool PushDownload(BareLine& line, std::span<const std::uint8_t> image, BareRun& run) {
  std::vector<std::uint8_t> size;
  AppendBe32(size, static_cast<std::uint32_t>(image.size()));
  const std::vector<std::uint8_t> info = BuildPacket(push::kTypeFileInfo, size.data(), 4, 0);
  if (!line.Write(info)) return false;
  line.Settle();
  std::uint32_t packetSize = 0;
  if (!line.Write(info) || !PushAnswer(line, push::kTypeFileInfo, packetSize) || packetSize == 0) {
    return false;
  }
  for (std::uint32_t position = 0; position < image.size();) {
    const std::uint32_t n =
        std::min<std::uint32_t>(packetSize, static_cast<std::uint32_t>(image.size()) - position);
    std::uint32_t value = 0;
    if (!line.Write(BuildPacket(push::kTypeData, image.data() + position, n + push::kOffsetSize,
                                position)) ||
        !PushAnswer(line, push::kTypeData, value) || value != push::kAccepted) {
      return false;
    }
    run.answerTimes.push_back(Clock::now());
    position += n;
  }
  const std::uint8_t how = push::kEndComplete;
  std::uint32_t ignored = 0;
  return line.Write(BuildPacket(push::kTypeEnd, &how, 1, 0)) &&
         PushAnswer(line, push::kTypeEnd, ignored);
}

}  // namespace

BareRun RunBareClient(Protocol protocol, const std::string& path, std::uint32_t baud,
                      std::span<const std::uint8_t> image) {
  BareRun run;
  const auto start = Clock::now();
  BareLine line;
  if (line.Open(path, baud)) {
    switch (protocol) {
      case Protocol::kCommand:
        run.ok = CommandDownload(line, image, run);
        break;
      case Protocol::kPull:
        run.ok = PullDownload(line, path, image, run);
        break;
      case Protocol::kPush:
        run.ok = PushDownload(line, image, run);
        break;
    }
  }
  line.Close();
  run.elapsed = Seconds(Clock::now() - start);
  return run;
}

}  // namespace vid::bench
