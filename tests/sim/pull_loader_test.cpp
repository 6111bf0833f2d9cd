// The device-requested loader from the wire: entered by 102, it listens at 9600 baud, accepts the
// start request, asks for the image in the chunks and order its options choose, ends with a
// status, stores the image, and returns to the application; each fault shows on the bytes.
#include "sim/pull_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "sim/command_device.h"
#include "sim/loader_wire.h"
#include "sim_line.h"

namespace vid::sim {
namespace {

using namespace std::chrono_literals;

Bytes Image(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return image;
}

Bytes Le32Pair(std::uint32_t a, std::uint32_t b) {
  Bytes out;
  PutLe32(out, a);
  PutLe32(out, b);
  return out;
}

struct Frame {
  bool ok = false;  // start bytes and CRC right
  Bytes raw;        // as it came, when whole
  Bytes content;    // code and payload
  std::uint8_t code() const { return content.empty() ? 0 : content[0]; }
};

// What the tool sees of the loader: each request, extra frame and end, and what the device did.
struct Transcript {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;  // offset, length
  std::vector<std::uint8_t> codes;  // of every frame after the start acceptance
  std::optional<std::uint8_t> endStatus;
  bool broken = false;  // a bad frame or silence ended it
};

class PullLoaderLine : public SimLine {
 protected:
  void StartLoader(DeviceOptions options) {
    options.personality = PersonalityKind::kPullLoader;
    if (options.pullIdleMs == 5000) options.pullIdleMs = 200;
    Start(std::move(options), pull::kBaud);
  }

  // One frame as the tool reads it: 4 header bytes, then L + 2.
  Frame ReadFrame(int timeoutMs = 1000) {
    Frame frame;
    frame.raw = Read(4, timeoutMs);
    if (frame.raw.size() < 4) return frame;
    const std::size_t length = frame.raw[2] | frame.raw[3] << 8;
    const Bytes rest = Read(length + 2, timeoutMs);
    frame.raw.insert(frame.raw.end(), rest.begin(), rest.end());
    if (frame.raw[0] != 0xAA || frame.raw[1] != 0x55 || rest.size() != length + 2) return frame;
    const std::uint16_t crc = Crc16Xmodem(std::span(frame.raw).first(4 + length));
    frame.content.assign(frame.raw.begin() + 4, frame.raw.end() - 2);
    frame.ok = frame.raw[4 + length] == (crc & 0xFF) && frame.raw[5 + length] == (crc >> 8);
    return frame;
  }

  // The start exchange: the device's answer to the start request, then the tool's rate frame.
  Frame Begin() {
    Write(EncodePullFrame(6, {}));
    Frame accepted = ReadFrame();
    if (accepted.ok && accepted.code() == 1) Write(EncodePullFrame(1, Bytes{0x80, 0x25, 0, 0}));
    return accepted;
  }

  // Answers as the tool does until the end answer is sent or a frame fails. answerData may
  // change the data answer (offset, count, bytes) the tool would give.
  Transcript Serve(const Bytes& image,
                   const std::function<Bytes(std::uint32_t, std::uint32_t)>& answerData = {}) {
    Transcript t;
    for (int frames = 0; frames < 10000; ++frames) {
      const Frame frame = ReadFrame();
      if (!frame.ok) {
        t.broken = true;
        return t;
      }
      const Bytes& c = frame.content;
      t.codes.push_back(frame.code());
      if (frame.code() == 2 && c.size() == 9) {
        const std::uint32_t offset = ReadLe32(c, 1), length = ReadLe32(c, 5);
        t.requests.emplace_back(offset, length);
        Bytes payload;
        if (answerData) {
          payload = answerData(offset, length);
        } else if (offset > image.size()) {
          payload = Le32Pair(offset, 0);
        } else {
          const auto count = std::min<std::size_t>(length, image.size() - offset);
          payload = Le32Pair(offset, static_cast<std::uint32_t>(count));
          payload.insert(payload.end(), image.begin() + offset, image.begin() + offset + count);
        }
        Write(EncodePullFrame(2, payload));
      } else if (frame.code() == 3 && c.size() == 2) {
        t.endStatus = c[1];
        Write(EncodePullFrame(3, Bytes{c[1]}));
        return t;
      } else if ((frame.code() == 4 && c.size() == 5) || frame.code() == 5) {
        Write(EncodePullFrame(frame.code(), {}));
      }
    }
    return t;
  }

  bool BackInTheApplication() {
    return device_->WaitFor(
        [](const DeviceStats& s) {
          return s.personality == PersonalityName(PersonalityKind::kCommandChannel);
        },
        3s);
  }
};

TEST_F(PullLoaderLine, Command102StartsItAt9600AndItReturnsToTheApplication) {
  DeviceOptions options;
  options.pullChunkSize = 256;
  options.pullIdleMs = 1000;
  Start(options, 115200);
  ASSERT_EQ(Command(channel::kCodeRunningMode), (Answer{0, 2}));
  Write(channel::EncodeFrame(channel::FrameKind::kCommandNoAnswer, 7, channel::kCodeStartPullLoader,
                             {}));
  ASSERT_TRUE(device_->WaitFor(
      [](const DeviceStats& s) {
        return s.personality == PersonalityName(PersonalityKind::kPullLoader);
      },
      2s));
  // At another rate the loader hears only noise.
  Write(EncodePullFrame(6, {}));
  EXPECT_EQ(Read(1, 200), Bytes{});
  EXPECT_GT(Stats().bytesRefused, 0u);

  ASSERT_EQ(link_.Open(device_->slavePath(), pull::kBaud), LinkError::kNone);
  const Frame accepted = Begin();
  EXPECT_EQ(accepted.raw, EncodePullFrame(1, {}));
  const Bytes image = Image(1000);
  const Transcript t = Serve(image);
  // Size unknown: it asks in sequence until an answer brings nothing.
  EXPECT_EQ(t.requests, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                            {0, 256}, {256, 256}, {512, 256}, {768, 256}, {1000, 256}}));
  EXPECT_EQ(t.endStatus, 0);
  ASSERT_TRUE(BackInTheApplication());
  const DeviceStats stats = Stats();
  EXPECT_EQ(stats.imagesStored, 1u);
  EXPECT_EQ(stats.storedImage, image);
  EXPECT_EQ(stats.loaderRequests, 5u);
  EXPECT_EQ(stats.lastEnd, 0);
  EXPECT_EQ(stats.personalitySwitches, 2u);
  ASSERT_EQ(link_.Open(device_->slavePath(), 115200), LinkError::kNone);
  EXPECT_EQ(Command(channel::kCodeRunningMode), (Answer{0, 2}));
}

struct Plan {
  const char* name;
  std::uint32_t size;  // of the image
  std::uint32_t chunk;
  std::uint32_t known;  // DeviceOptions::pullImageSize
  PullOrder order;
  std::uint32_t pastEnd;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;  // empty: check as a shuffle
};

TEST_F(PullLoaderLine, AsksForTheChunksItsOptionsChoose) {
  const Plan plans[] = {
      {"known size",
       1000,
       256,
       1000,
       PullOrder::kSequential,
       0,
       {{0, 256}, {256, 256}, {512, 256}, {768, 256}}},
      {"past the end",
       1000,
       256,
       1000,
       PullOrder::kSequential,
       2,
       {{0, 256}, {256, 256}, {512, 256}, {768, 256}, {1000, 256}, {1256, 256}}},
      {"unknown size, whole chunks",
       900,
       300,
       0,
       PullOrder::kSequential,
       1,
       {{0, 300}, {300, 300}, {600, 300}, {900, 300}, {900, 300}}},
      {"shuffled", 8192, 512, 8192, PullOrder::kShuffled, 0, {}},
  };
  for (const Plan& plan : plans) {
    SCOPED_TRACE(plan.name);
    DeviceOptions options;
    options.pullChunkSize = plan.chunk;
    options.pullImageSize = plan.known;
    options.pullOrder = plan.order;
    options.pullRequestsPastEnd = plan.pastEnd;
    StartLoader(options);
    ASSERT_TRUE(Begin().ok);
    const Bytes image = Image(plan.size);
    const Transcript t = Serve(image);
    if (plan.requests.empty()) {
      auto sorted = t.requests;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_NE(sorted, t.requests);
      ASSERT_EQ(sorted.size(), plan.size / plan.chunk);
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        EXPECT_EQ(sorted[i], (std::pair<std::uint32_t, std::uint32_t>(i * plan.chunk, plan.chunk)));
      }
    } else {
      EXPECT_EQ(t.requests, plan.requests);
    }
    EXPECT_EQ(t.endStatus, 0);
    EXPECT_EQ(Stats().storedImage, image);
    EXPECT_EQ(Stats().imagesStored, 1u);
    EXPECT_TRUE(BackInTheApplication());
  }
}

struct Extra {
  const char* name;
  PullExtra extra;
  std::vector<std::uint8_t> codes;  // every frame the tool reads after the start acceptance
  Bytes content;                    // of the extra frame
};

TEST_F(PullLoaderLine, SendsItsExtraFramesOnceAndWaitsForTheEchoesOnly) {
  // A 512-byte image in two chunks; each extra goes before the second request.
  const Extra extras[] = {
      {"unknown code", {PullExtraKind::kUnknownCode, 2, 7}, {2, 7, 2, 3}, {7, 0, 1}},
      {"code 1 during the transfer", {PullExtraKind::kUnknownCode, 2, 1}, {2, 1, 2, 3}, {1, 0, 1}},
      {"code 2 of 5 bytes", {PullExtraKind::kOddLength, 2, 2}, {2, 2, 2, 3}, {2, 0, 0, 0, 0}},
      {"code 3 of 3 bytes", {PullExtraKind::kOddLength, 2, 3}, {2, 3, 2, 3}, {3, 0, 0}},
      {"code 4", {PullExtraKind::kCode4, 2, 4}, {2, 4, 2, 3}, {4, 4, 3, 2, 1}},
      {"code 5", {PullExtraKind::kCode5, 2, 5}, {2, 5, 2, 3}, {5, 5, 5, 5}},
  };
  const Bytes image = Image(512);
  for (const Extra& c : extras) {
    SCOPED_TRACE(c.name);
    DeviceOptions options;
    options.pullChunkSize = 256;
    options.pullImageSize = 512;
    options.pullExtras = {c.extra};
    StartLoader(options);
    ASSERT_TRUE(Begin().ok);
    Transcript t;
    // Read by hand around the extra frame, so that its content can be checked.
    Frame first = ReadFrame();
    ASSERT_EQ(first.code(), 2);
    Bytes answer = Le32Pair(0, 256);
    answer.insert(answer.end(), image.begin(), image.begin() + 256);
    Write(EncodePullFrame(2, answer));
    const Frame extra = ReadFrame();
    ASSERT_TRUE(extra.ok);
    EXPECT_EQ(extra.content, c.content);
    if (c.extra.kind == PullExtraKind::kCode4 || c.extra.kind == PullExtraKind::kCode5) {
      // No request until the echo came.
      EXPECT_EQ(Read(1, 100), Bytes{});
      Write(EncodePullFrame(extra.code(), {}));
    }
    t = Serve(image);
    std::vector<std::uint8_t> codes = {first.code(), extra.code()};
    codes.insert(codes.end(), t.codes.begin(), t.codes.end());
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(t.endStatus, 0);
    EXPECT_EQ(Stats().storedImage, image);
  }
}

struct Failure {
  const char* name;
  std::function<void(DeviceOptions&)> set;
  // The tool's data answers, when not the right ones.
  std::function<Bytes(std::uint32_t, std::uint32_t)> answer;
  bool startFails;  // the tool never gets the start accepted
  bool broken;      // the tool meets a bad frame or silence
  std::optional<std::uint8_t> endStatus;
  std::size_t requests;  // that the tool saw
};

TEST_F(PullLoaderLine, FaultsAndWrongAnswersEndTheTransferWithoutStoring) {
  const Bytes image = Image(1000);
  const Failure failures[] = {
      {"start answered with code 2",
       [](DeviceOptions& o) { o.pullStartCode = 2; },
       {},
       true,
       false,
       std::nullopt,
       0},
      {"bad CRC on the start answer",
       [](DeviceOptions& o) { o.pullBadCrc = NumberSet::Of(1); },
       {},
       true,
       false,
       std::nullopt,
       0},
      {"bad CRC on frame 3",
       [](DeviceOptions& o) { o.pullBadCrc = NumberSet::Of(3); },
       {},
       false,
       true,
       std::nullopt,
       1},
      {"bad start bytes on frame 2",
       [](DeviceOptions& o) { o.pullBadMarker = NumberSet::Of(2); },
       {},
       false,
       true,
       std::nullopt,
       0},
      {"silent from frame 3",
       [](DeviceOptions& o) { o.pullSilentFrom = 3; },
       {},
       false,
       true,
       std::nullopt,
       1},
      {"final status 5", [](DeviceOptions& o) { o.pullFinalStatus = 5; }, {}, false, false, 5, 4},
      {"answer at the wrong offset",
       {},
       [](std::uint32_t offset, std::uint32_t) { return Le32Pair(offset + 1, 0); },
       false,
       false,
       kPullStatusBadAnswer,
       1},
      {"more bytes than asked for", [](DeviceOptions& o) { o.pullChunkSize = 4; },
       [](std::uint32_t offset, std::uint32_t) {
         Bytes a = Le32Pair(offset, 5);
         a.insert(a.end(), 5, 0);
         return a;
       },
       false, false, kPullStatusBadAnswer, 1},
      {"count and bytes disagree",
       {},
       [](std::uint32_t offset, std::uint32_t) {
         Bytes a = Le32Pair(offset, 3);
         a.insert(a.end(), 2, 0);
         return a;
       },
       false,
       false,
       kPullStatusBadAnswer,
       1},
      {"image shorter than the size it knows",
       [](DeviceOptions& o) { o.pullImageSize = 2000; },
       {},
       false,
       false,
       kPullStatusBadAnswer,
       5},
      {"empty image", [](DeviceOptions& o) { o.pullImageSize = 0; },
       [](std::uint32_t offset, std::uint32_t) { return Le32Pair(offset, 0); }, false, false,
       kPullStatusEmptyImage, 1},
  };
  for (const Failure& c : failures) {
    SCOPED_TRACE(c.name);
    DeviceOptions options;
    options.pullChunkSize = 256;
    options.pullImageSize = 1000;
    if (c.set) c.set(options);
    StartLoader(options);
    const Frame accepted = Begin();
    Transcript t;
    if (c.startFails) {
      EXPECT_FALSE(accepted.ok && accepted.code() == 1);
    } else {
      ASSERT_TRUE(accepted.ok && accepted.code() == 1);
      t = Serve(image, c.answer);
    }
    EXPECT_EQ(t.broken, c.broken);
    EXPECT_EQ(t.endStatus, c.endStatus);
    EXPECT_EQ(t.requests.size(), c.requests);
    // Whether it ended or gave up waiting, it returns to the application with nothing stored.
    EXPECT_TRUE(BackInTheApplication());
    const DeviceStats stats = Stats();
    EXPECT_EQ(stats.imagesStored, 0u);
    EXPECT_EQ(stats.lastEnd, c.endStatus);
  }
}

TEST_F(PullLoaderLine, AsksAgainForTheRestOfAShortenedAnswer) {
  DeviceOptions options;
  options.pullChunkSize = 600;
  options.pullImageSize = 1000;
  StartLoader(options);
  ASSERT_TRUE(Begin().ok);
  const Bytes image = Image(1000);
  // The tool caps an answer at what one frame can carry; here at 250 bytes.
  const Transcript t = Serve(image, [&image](std::uint32_t offset, std::uint32_t length) {
    const auto count = std::min<std::uint32_t>({length, 250, 1000 - offset});
    Bytes a = Le32Pair(offset, count);
    a.insert(a.end(), image.begin() + offset, image.begin() + offset + count);
    return a;
  });
  EXPECT_EQ(t.requests, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                            {0, 600}, {250, 350}, {500, 100}, {600, 600}, {850, 350}}));
  EXPECT_EQ(t.endStatus, 0);
  EXPECT_EQ(Stats().storedImage, image);
}

}  // namespace
}  // namespace vid::sim
