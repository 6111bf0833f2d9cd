// Command-channel codec: byte-exact frames, round trips, and the decoder's resynchronisation.
#include "platform/command_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vid::channel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Counts up from first and wraps after 0xFF, so Range(0xFE, 4) gives FE FF 00 01. A count of zero
// gives the empty payload.
Bytes Range(std::uint8_t first, std::size_t count) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

// One Feed can complete several frames while Next hands out one at a time, so this asks until Next
// has nothing. Bytes of an unfinished frame stay in the decoder, where the caller can still count
// them.
std::vector<Frame> DrainFrames(FrameDecoder& decoder) {
  std::vector<Frame> frames;
  while (auto frame = decoder.Next()) frames.push_back(std::move(*frame));
  return frames;
}

// The checks are EXPECTs so that a mismatch shows every differing field at once. The caller must
// first have asserted that there is a frame to dereference.
void ExpectSameFrame(const Frame& got, FrameKind kind, std::uint8_t seq, std::uint16_t code,
                     const Bytes& payload) {
  EXPECT_EQ(got.kind, kind);
  EXPECT_EQ(got.seq, seq);
  EXPECT_EQ(got.code, code);
  EXPECT_EQ(got.payload, payload);
}

TEST(Crc16CcittFalse, StandardCheckValueAndChaining) {
  const std::string text = "123456789";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  EXPECT_EQ(Crc16CcittFalse(bytes), 0x29B1);
  // The second argument is the CRC so far. Nothing is inverted at the end, so the CRC of "1234"
  // can start the CRC of "56789" and must give the value of the whole text.
  EXPECT_EQ(Crc16CcittFalse(bytes.subspan(4), Crc16CcittFalse(bytes.first(4))), 0x29B1);
  // With no bytes the starting value comes back unchanged, which also pins the default start at
  // 0xFFFF.
  EXPECT_EQ(Crc16CcittFalse({}), 0xFFFF);
}

// The table-driven code against the definition, one bit at a time: every length around the
// eight-byte steps, any starting value, and a message split anywhere.
TEST(Crc16CcittFalse, AgreesWithTheBitwiseDefinition) {
  const auto bitwise = [](std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    for (const std::uint8_t byte : bytes) {
      // Bits are taken highest first, so the byte enters at the top of the register.
      crc ^= static_cast<std::uint16_t>(byte << 8);
      for (int bit = 0; bit < 8; ++bit) {
        // The cast drops the bit shifted out at the top: 0x8000 becomes 0x10000, then 0x11021
        // after the XOR, and 0x1021 is kept.
        crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
      }
    }
    return crc;
  };
  // 67 is eight steps of eight and three bytes over, so the lengths below meet every remainder,
  // both with and without full steps before it.
  Bytes message(67);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 151 + 7);
  const std::span<const std::uint8_t> all(message);
  for (const std::uint16_t start : {0x0000, 0xFFFF, 0x1D0F, 0x8001}) {
    for (std::size_t length = 0; length <= message.size(); ++length) {
      SCOPED_TRACE(testing::Message() << "start " << start << ", length " << length);
      EXPECT_EQ(Crc16CcittFalse(all.first(length), start), bitwise(all.first(length), start));
    }
  }
  // The first and last splits leave one half empty, so an empty piece must pass the running CRC
  // through untouched.
  for (std::size_t split = 0; split <= message.size(); ++split) {
    EXPECT_EQ(Crc16CcittFalse(all.subspan(split), Crc16CcittFalse(all.first(split))),
              bitwise(all, 0xFFFF));
  }
}

// One frame in both forms: the fields that go into the encoder and the exact bytes expected on the
// wire. The name only labels a failure.
struct Vector {
  const char* name;
  FrameKind kind;
  std::uint8_t seq;
  std::uint16_t code;
  Bytes payload;
  Bytes wire;
};

// The first row was worked out by hand: sum of 5A A5 43 00 F0 00 00 00 is 0x232, so the header
// check is FF - 32 = CD. The CRCs come from an independent bit-at-a-time implementation.
const std::vector<Vector>& Vectors() {
  // Other tests pick rows by index (0, 1 and 3), so new rows belong at the end. Code and length go
  // low byte first: 0x00F0 is F0 00, and twelve payload bytes are 0C 00.
  static const std::vector<Vector> vectors = {
      {"enter command mode",
       FrameKind::kCommand,
       0x00,
       0x00F0,
       {},
       {0x5A, 0xA5, 0x43, 0x00, 0xF0, 0x00, 0x00, 0x00, 0xCD, 0x43, 0x07}},
      {"running-mode reply",
       FrameKind::kReply,
       0x7F,
       0x0060,
       {0, 0, 1, 0, 0, 0},
       {0x5A, 0xA5, 0x52, 0x7F, 0x60, 0x00, 0x06, 0x00, 0xC9, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x12, 0xC2}},
      {"reset without answer",
       FrameKind::kCommandNoAnswer,
       0xFF,
       0x0064,
       {},
       {0x5A, 0xA5, 0x4E, 0xFF, 0x64, 0x00, 0x00, 0x00, 0x4F, 0xB0, 0xA7}},
      {"image information",
       FrameKind::kCommand,
       0x12,
       0x0062,
       Range(1, 12),
       {0x5A, 0xA5, 0x43, 0x12, 0x62, 0x00, 0x0C, 0x00, 0x3D, 0x01, 0x02, 0x03,
        0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x9F, 0x15}},
  };
  return vectors;
}

TEST(FrameCodec, EncodesKnownVectorsAndDecodesThemBack) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(EncodeFrame(v.kind, v.seq, v.code, v.payload), v.wire);
    FrameDecoder decoder;
    // The decoder gets the table's bytes, not the encoder's output, so a mistake shared by both
    // cannot cancel itself out.
    decoder.Feed(v.wire);
    auto frame = decoder.Next();
    ASSERT_TRUE(frame.has_value());
    ExpectSameFrame(*frame, v.kind, v.seq, v.code, v.payload);
    // Nothing skipped and nothing left over means the frame was taken from its first byte to its
    // last.
    EXPECT_EQ(decoder.skipped(), 0u);
    EXPECT_EQ(decoder.buffered(), 0u);
  }
}

TEST(FrameCodec, AppendFrameKeepsWhatTheBufferHeld) {
  Bytes out = {0xEE, 0xEE};
  AppendFrame(out, FrameKind::kCommand, 0, 0x00F0, {});
  // The size must be asserted first, because std::equal reads as many bytes from the vector as the
  // first range holds. Here that is 2 + 11 = 13 in total.
  ASSERT_EQ(out.size(), 2 + Vectors()[0].wire.size());
  EXPECT_TRUE(std::equal(out.begin() + 2, out.end(), Vectors()[0].wire.begin()));
}

TEST(FrameCodec, RoundTripsPayloadSizesUpToTheLimit) {
  // 255 and 256 lie on either side of the point where the length needs its second byte: FF 00,
  // then 00 01.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256},
                           std::size_t{4096}, kMaxPayload}) {
    SCOPED_TRACE(size);
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const Bytes wire = EncodeFrame(FrameKind::kReply, 0xA5, 0xBEEF, payload);
    ASSERT_EQ(wire.size(), size + kOverhead);
    FrameDecoder decoder;
    decoder.Feed(wire);
    auto frame = decoder.Next();
    ASSERT_TRUE(frame.has_value());
    ExpectSameFrame(*frame, FrameKind::kReply, 0xA5, 0xBEEF, payload);
  }
}

// Three frames back to back, one of them with marker bytes inside its payload.
Bytes ThreeFrames() {
  Bytes stream;
  AppendFrame(stream, FrameKind::kCommand, 1, 0x60, {});
  // The payload holds the marker 5A A5 twice, the second time followed by 43, the command kind. A
  // decoder must step over a payload by its length, or it would look for a frame in here.
  const Bytes tricky = {0x5A, 0xA5, 0x5A, 0x5A, 0xA5, 0x43};
  AppendFrame(stream, FrameKind::kReply, 2, 0x61, tricky);
  AppendFrame(stream, FrameKind::kCommandNoAnswer, 3, 0x64, Range(0, 40));
  return stream;
}

void ExpectThreeFrames(const std::vector<Frame>& frames) {
  // ASSERT leaves only this helper, not the calling test, but that is enough to guard the indexing
  // below.
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].seq, 1);
  EXPECT_EQ(frames[1].payload, (Bytes{0x5A, 0xA5, 0x5A, 0x5A, 0xA5, 0x43}));
  EXPECT_EQ(frames[2].payload, Range(0, 40));
}

TEST(FrameDecoder, DecodesTheSameAcrossEverySplitPoint) {
  const Bytes stream = ThreeFrames();
  // The cut runs from 0 to the full size, so either piece may be empty. A cut at 1 leaves a lone
  // 5A, which must be held as a possible marker and not skipped.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    FrameDecoder decoder;
    std::vector<Frame> frames;
    decoder.Feed(std::span(stream).first(cut));
    // Draining before the second piece arrives makes the decoder judge an incomplete frame and
    // carry it over to the next Feed.
    for (auto f = decoder.Next(); f; f = decoder.Next()) frames.push_back(*f);
    decoder.Feed(std::span(stream).subspan(cut));
    for (auto f = decoder.Next(); f; f = decoder.Next()) frames.push_back(*f);
    ExpectThreeFrames(frames);
    EXPECT_EQ(decoder.skipped(), 0u);
  }
}

TEST(FrameDecoder, DecodesByteAtATimeAndInRandomPieces) {
  const Bytes stream = ThreeFrames();
  FrameDecoder single;
  std::vector<Frame> frames;
  for (std::uint8_t byte : stream) {
    // The span covers a loop variable that changes on the next turn, so this works only if Feed
    // copies what it is given.
    single.Feed({&byte, 1});
    for (auto f = single.Next(); f; f = single.Next()) frames.push_back(*f);
  }
  ExpectThreeFrames(frames);

  // The fixed seed gives the same pieces in every run, so a failing round can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 50; ++round) {
    FrameDecoder decoder;
    frames.clear();
    for (std::size_t at = 0; at < stream.size();) {
      // Pieces are 1 to 13 bytes long, cut to what is left, so a piece may end inside a header, a
      // payload or a CRC.
      const std::size_t piece = std::min<std::size_t>(1 + random() % 13, stream.size() - at);
      decoder.Feed(std::span(stream).subspan(at, piece));
      at += piece;
      for (auto f = decoder.Next(); f; f = decoder.Next()) frames.push_back(*f);
    }
    ExpectThreeFrames(frames);
  }
}

// Whatever precedes a good frame is skipped byte for byte, and the frame still decodes.
TEST(FrameDecoder, ResynchronisesAfterGarbageAndDamage) {
  // The good frame has sequence number 9 and the damaged ones 8, so a damaged frame let through
  // would be recognised.
  const Bytes good = EncodeFrame(FrameKind::kReply, 9, 0x65, Bytes{0, 0, 0x2B, 0x1A, 0, 0});
  Bytes badCrc = EncodeFrame(FrameKind::kReply, 8, 0x65, Bytes{0, 0, 1, 0, 0, 0});
  badCrc.back() ^= 0x01;
  Bytes badPayload = EncodeFrame(FrameKind::kReply, 8, 0x65, Bytes{0, 0, 1, 0, 0, 0});
  // The header takes nine bytes, so index 10 is the second payload byte. The header still passes
  // and only the CRC can give the damage away.
  badPayload[10] ^= 0x80;
  Bytes badCheck = EncodeFrame(FrameKind::kReply, 8, 0x65, {});
  // Index 8 is the header check itself.
  badCheck[8] ^= 0xFF;
  Bytes unknownKind = EncodeFrame(FrameKind::kReply, 8, 0x65, {});
  unknownKind[2] = 'X';
  // Changing 'R' to 'X' raises the header sum by 6, so the check must fall by 6. The frame is then
  // refused for its kind and not for a bad check.
  unknownKind[8] = static_cast<std::uint8_t>(unknownKind[8] - ('X' - 'R'));  // check still right
  // The good frame's first bytes fill up this header: 5A A5 52 01 5A A5 52 09 sums to 0x2AC, which
  // calls for a check of 53, but the next byte is 65. The decoder must then go back and find the
  // marker it had taken for a length.
  const Bytes truncatedHead = {0x5A, 0xA5, 0x52, 0x01};

  const struct {
    const char* name;
    Bytes before;
  } cases[] = {
      {"plain garbage", {0x00, 0x11, 0xFF, 0x42}},
      {"lone markers", {0x5A, 0x5A, 0xA5, 0xA5, 0x5A}},
      {"damaged CRC", badCrc},
      {"damaged payload", badPayload},
      {"bad header check", badCheck},
      {"unknown kind", unknownKind},
      {"frame cut short", truncatedHead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = c.before;
    stream.insert(stream.end(), good.begin(), good.end());
    FrameDecoder decoder;
    decoder.Feed(stream);
    auto frames = DrainFrames(decoder);
    ASSERT_EQ(frames.size(), 1u);
    ExpectSameFrame(frames[0], FrameKind::kReply, 9, 0x65, {0, 0, 0x2B, 0x1A, 0, 0});
    // The count must match exactly: a damaged 17-byte frame counts as 17 skipped bytes, with none
    // charged to the good frame after it.
    EXPECT_EQ(decoder.skipped(), c.before.size());
    EXPECT_EQ(decoder.buffered(), 0u);
  }
}

TEST(FrameDecoder, WaitsForTheRestOfATruncatedFrame) {
  const Bytes wire = Vectors()[3].wire;
  FrameDecoder decoder;
  // The lengths stop after half a marker, a whole marker, one byte short of a header, a bare
  // header that promises twelve more bytes, and one byte short of the end.
  for (std::size_t held :
       {std::size_t{1}, std::size_t{2}, kHeaderSize - 1, kHeaderSize, wire.size() - 1}) {
    SCOPED_TRACE(held);
    // One decoder serves all rounds, so Reset has to give each a fresh start.
    decoder.Reset();
    decoder.Feed(std::span(wire).first(held));
    EXPECT_FALSE(decoder.Next().has_value());
    // A Next that finds no whole frame must leave the held bytes in place, or the rest could not
    // complete them.
    EXPECT_EQ(decoder.buffered(), held);
    EXPECT_EQ(decoder.skipped(), 0u);
    decoder.Feed(std::span(wire).subspan(held));
    auto frame = decoder.Next();
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->payload, Range(1, 12));
  }
}

TEST(FrameDecoder, TakeBufferedHandsOverTheBytesAfterTheLastFrame) {
  Bytes stream = Vectors()[1].wire;
  const Bytes raw = {0xAA, 0x55, 0x01, 0x00, 0x5A};
  stream.insert(stream.end(), raw.begin(), raw.end());
  FrameDecoder decoder;
  decoder.Feed(stream);
  ASSERT_TRUE(decoder.Next().has_value());
  EXPECT_FALSE(decoder.Next().has_value());  // skips AA 55 01 00, keeps the possible marker
  EXPECT_EQ(decoder.TakeBuffered(), (Bytes{0x5A}));
  EXPECT_EQ(decoder.buffered(), 0u);

  decoder.Reset();
  decoder.Feed(stream);
  ASSERT_TRUE(decoder.Next().has_value());
  // Next stops at the end of the frame it returns, so all five bytes are still there. To get raw
  // data that follows a frame, call TakeBuffered before asking Next again, since that call would
  // skip whatever cannot start a frame.
  EXPECT_EQ(decoder.TakeBuffered(), raw);
  EXPECT_EQ(decoder.buffered(), 0u);
  EXPECT_FALSE(decoder.Next().has_value());
}

// A long session through one decoder: the buffer is compacted as it goes and nothing is lost.
TEST(FrameDecoder, LongStreamInOddPiecesLosesNothing) {
  Bytes stream;
  const int count = 20000;
  for (int i = 0; i < count; ++i) {
    AppendFrame(stream, FrameKind::kReply, static_cast<std::uint8_t>(i),
                static_cast<std::uint16_t>(i),
                Range(static_cast<std::uint8_t>(i), static_cast<std::size_t>(i % 37)));
    // The stray byte comes right before the next frame's own 5A, so the decoder must drop the
    // first and keep the second. The last one follows frame 19998, so a frame comes after each of
    // them.
    if (i % 101 == 0) stream.push_back(0x5A);  // a stray marker byte now and then
  }
  FrameDecoder decoder;
  int next = 0;
  std::size_t maxHeld = 0;
  for (std::size_t at = 0; at < stream.size(); at += 7) {
    decoder.Feed(std::span(stream).subspan(at, std::min<std::size_t>(7, stream.size() - at)));
    // Measured between Feed and draining, when the buffer is at its fullest.
    maxHeld = std::max(maxHeld, decoder.buffered());
    while (auto frame = decoder.Next()) {
      // Codes count up without wrapping, as 19999 fits in 16 bits, so a lost or repeated frame
      // stops the test at the first wrong one.
      ASSERT_EQ(frame->code, static_cast<std::uint16_t>(next));
      ASSERT_EQ(frame->payload.size(), static_cast<std::size_t>(next % 37));
      ++next;
    }
  }
  EXPECT_EQ(next, count);
  // One stray for each i divisible by 101, rounded up because i = 0 counts: 20100 / 101 gives 199.
  EXPECT_EQ(decoder.skipped(), static_cast<std::size_t>((count + 100) / 101));
  // At most an unfinished frame and one new piece should be held. The longest frame is kOverhead +
  // 36 bytes and a piece is 7, so the bound stays small however long the stream grows.
  EXPECT_LT(maxHeld, kOverhead + 37 + 8);
}

TEST(FrameDecoder, FindsEveryFrameHiddenInRandomNoise) {
  std::mt19937 random(777);
  Bytes stream;
  for (int i = 0; i < 200; ++i) {
    // Between 0 and 49 bytes, so some frames may follow each other directly. The fixed seed keeps
    // the noise the same in every run.
    const std::size_t noise = random() % 50;
    for (std::size_t k = 0; k < noise; ++k) stream.push_back(static_cast<std::uint8_t>(random()));
    AppendFrame(stream, FrameKind::kCommand, static_cast<std::uint8_t>(i), 0x63,
                Range(static_cast<std::uint8_t>(i), 20));
  }
  FrameDecoder decoder;
  decoder.Feed(stream);
  auto frames = DrainFrames(decoder);
  ASSERT_EQ(frames.size(), 200u);
  // Matching sequence numbers in order shows that the 200 frames are the ones put in, with none
  // made out of noise in place of a lost one.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(frames[i].seq, static_cast<std::uint8_t>(i));
}

}  // namespace
}  // namespace vid::channel
