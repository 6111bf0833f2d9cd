// The device interface library against a small scripted peer on the master side of a pty.
#include "platform/radar_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/command_channel.h"
#include "transport/port_list.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using vid::channel::Frame;
using vid::channel::FrameKind;

// The cast drops fractions, so 299.9 ms reads as 299. Lower limits in the tests therefore sit a
// little below the nominal time, such as 795 for 800.
long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Six bytes, low byte first: a 16-bit status, then a 32-bit value. Answer(7, 0x1234) gives 07 00
// 34 12 00 00.
Bytes Answer(std::uint16_t status, std::uint32_t value) {
  return {static_cast<std::uint8_t>(status),      static_cast<std::uint8_t>(status >> 8),
          static_cast<std::uint8_t>(value),       static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Takes over the command's sequence number and code, the two things by which the library matches a
// reply to the command in flight.
Bytes Reply(const Frame& to, const Bytes& body) {
  return vid::channel::EncodeFrame(FrameKind::kReply, to.seq, to.code, body);
}

// The device's side: decodes what the library sends and lets the test's handler answer. The
// handler runs on the peer thread; Received() may be called from the test at any time.
class Peer {
 public:
  using Handler = std::function<void(const Frame&, int index, Peer&)>;

  Peer(int master, Handler handler) : master_(master), handler_(std::move(handler)) {
    // Started in the constructor's body, when the members Run() uses are already initialised. The
    // thread holds this, which is why copying is deleted.
    thread_ = std::thread([this] { Run(); });
  }
  ~Peer() { Stop(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Can be called again, since joinable() is false after the first join, and what was received
  // stays readable afterwards. It must not be called from the handler: the peer thread would be
  // joining itself.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Send(const Bytes& bytes) {
    std::size_t at = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (at < bytes.size() && Clock::now() < deadline) {
      const ssize_t n = write(master_, bytes.data() + at, bytes.size() - at);
      // A write may take fewer bytes than offered, so at moves on by what was taken. A failed
      // write is simply tried again until the 2 s are over.
      if (n > 0) at += static_cast<std::size_t>(n);
    }
  }
  std::vector<Frame> Received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::size_t ReceivedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }
  // Counted before decoding, so it includes bytes that form no frame. This is how a test shows
  // that nothing, or nothing more, was sent.
  std::size_t RawBytes() const { return rawBytes_; }

 private:
  void Run() {
    vid::channel::FrameDecoder decoder;
    std::uint8_t chunk[4096];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      // The 10 ms limit is what lets the loop notice stop_ on a silent line.
      if (poll(&p, 1, 10) <= 0) continue;
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) {  // the library has the port closed for now
        // With the slave side closed, poll reports the hang-up at once and read fails, so without
        // the pause this loop would spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      rawBytes_ += static_cast<std::size_t>(n);
      decoder.Feed({chunk, static_cast<std::size_t>(n)});
      // One read may hold several frames or a part of one. The decoder keeps an unfinished frame
      // for the next Feed, so this runs until it has no whole frame left.
      while (auto frame = decoder.Next()) {
        int index = 0;
        {
          // The lock covers the recording alone. It is released before the handler runs, so a
          // handler may call Received() without a deadlock, and a frame is already on record when
          // its answer goes out.
          std::lock_guard<std::mutex> lock(mutex_);
          // Counts from 0 for each Peer, so a test that makes a new Peer per round sees index 0
          // again.
          index = static_cast<int>(received_.size());
          received_.push_back(*frame);
        }
        if (handler_) handler_(*frame, index, *this);
      }
    }
  }

  // Borrowed from the fixture, which has to keep it open until this peer has stopped.
  int master_;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> rawBytes_{0};
  mutable std::mutex mutex_;
  std::vector<Frame> received_;
  std::thread thread_;
};

struct Captured {
  int calls = 0;
  Bytes body;
  // Starts as a non-null value so that the null handed over by the library can be told from a
  // field that was not written.
  void* reserved = reinterpret_cast<void*>(1);
};

// Copies the answer into the Captured behind user; the copy keeps the bytes for checks made after
// the command has returned.
std::uint16_t Capture(void* reserved, const std::uint8_t* data, int count, void* user) {
  auto* captured = static_cast<Captured*>(user);
  ++captured->calls;
  captured->reserved = reserved;
  captured->body.assign(data, data + count);
  // Reads the status low byte first, and SendCommand passes it on as its own result: AB CD EF
  // gives 0xCDAB. Fewer than two bytes count as status 0.
  return count >= 2 ? static_cast<std::uint16_t>(data[0] | data[1] << 8) : 0;
}

class RadarDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    // The slave side cannot be opened until both grantpt and unlockpt have succeeded.
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    char name[128];
    ASSERT_EQ(ptsname_r(master_, name, sizeof name), 0);
    slave_ = name;
    // The library opens ports by number, so the pty's path is given a number of its own for the
    // length of the test.
    port_ = vid::RegisterSerialPortAlias(slave_);
    ASSERT_NE(port_, 0);
    device_ = Tesk_Interface_RadarDevice_Serial_Create();
    ASSERT_NE(device_, nullptr);
  }
  void TearDown() override {
    // The peer goes first because its thread reads master_, which is closed last. This also runs
    // after a SetUp that stopped halfway, hence the checks on port_ and master_; Destroy accepts a
    // null handle.
    peer_.reset();
    Tesk_Interface_RadarDevice_Serial_Destroy(device_);
    if (port_ != 0) vid::UnregisterSerialPortAlias(port_);
    if (master_ >= 0) close(master_);
  }

  void StartPeer(Peer::Handler handler) {
    // The new Peer and its thread exist before the assignment drops an old one. Reset peer_ before
    // calling this again, or two threads would share the reads from master_ for a moment.
    peer_ = std::make_unique<Peer>(master_, std::move(handler));
  }
  // answerMs is how long one attempt waits before the frame is sent again; the timeoutMs given to
  // Send limits the whole command with its resends.
  int Open(int baud = 256000, int answerMs = 150) {
    return Tesk_Interface_RadarDevice_Serial_OpenByPortNum(device_, port_, baud, 2, 0, 0, answerMs);
  }
  std::uint16_t Send(std::uint16_t code, const Bytes& payload, Captured* captured,
                     int timeoutMs = 3500) {
    // An empty payload goes out as a null pointer with count 0. Without captured there is no
    // callback either, and then any matching answer yields 0.
    return Tesk_Interface_RadarDevice_Protocol_SendCommand(
        device_, code, payload.empty() ? nullptr : payload.data(), static_cast<int>(payload.size()),
        captured != nullptr ? Capture : nullptr, captured, timeoutMs);
  }
  TeskDeviceError LastError() const { return Tesk_Interface_RadarDevice_GetLastError(device_); }
  std::string LastErrorText() const { return Tesk_Interface_RadarDevice_GetLastErrorText(device_); }

  int master_ = -1;
  std::string slave_;
  int port_ = 0;
  TESK_DEVICE_HANDLE device_ = nullptr;
  std::unique_ptr<Peer> peer_;
};

// Answers code 96 with running mode 1, code 97 with status 7, code 98 with a short body, and
// everything else with status 0 and the payload's length.
void Standard(const Frame& frame, int, Peer& peer) {
  // Frames of the kind that expects no answer are left unanswered.
  if (frame.kind != FrameKind::kCommand) return;
  if (frame.code == 0x60) return peer.Send(Reply(frame, Answer(0, 1)));
  if (frame.code == 0x61) return peer.Send(Reply(frame, Answer(7, 0x1234)));
  // Three bytes instead of the six that Answer builds, to show that the library does not insist on
  // a length.
  if (frame.code == 0x66) return peer.Send(Reply(frame, {0xAB, 0xCD, 0xEF}));
  peer.Send(Reply(frame, Answer(0, static_cast<std::uint32_t>(frame.payload.size()))));
}

TEST_F(RadarDeviceTest, CommandsReachTheDeviceAndAnswersReachTheCallback) {
  StartPeer(Standard);
  ASSERT_EQ(Open(), 1);
  EXPECT_EQ(LastError(), TeskDeviceError::kNone);
  EXPECT_EQ(std::string(Tesk_Interface_RadarDevice_GetPortPath(device_)), slave_);

  Captured mode;
  EXPECT_EQ(Send(0x60, {}, &mode), 0);
  EXPECT_EQ(mode.calls, 1);
  EXPECT_EQ(mode.reserved, nullptr);
  EXPECT_EQ(mode.body, Answer(0, 1));

  Captured refused;
  EXPECT_EQ(Send(0x61, {}, &refused), 7);  // the callback's status is the result
  EXPECT_EQ(refused.body, Answer(7, 0x1234));

  Captured odd;
  EXPECT_EQ(Send(0x66, {}, &odd), 0xCDAB);  // other lengths go to the callback as they are
  EXPECT_EQ(odd.body, (Bytes{0xAB, 0xCD, 0xEF}));

  const Bytes info = {1, 0, 0, 0, 0x10, 0x27, 0, 0, 0x35, 0x02, 0, 0};
  Captured announced;
  EXPECT_EQ(Send(0x62, info, &announced), 0);
  // The peer reports the payload length as the value, so 12 confirms that the whole of info
  // arrived.
  EXPECT_EQ(announced.body, Answer(0, 12));
  // The longest payload that is accepted; BadArgumentsAreLinkErrors shows 65536 being refused. It
  // gets a longer time-out because of its size.
  const Bytes big(65535, 0x5A);
  EXPECT_EQ(Send(0x63, big, nullptr, 10000), 0);  // no callback: an answer is success

  const auto frames = peer_->Received();
  // Five commands and five frames: none of them was sent twice.
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[3].code, 0x62);
  EXPECT_EQ(frames[3].payload, info);
  EXPECT_EQ(frames[4].payload, big);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].kind, FrameKind::kCommand);
    // The cast makes the expected number wrap as the one-byte field does, from 255 to 0.
    EXPECT_EQ(frames[i].seq, static_cast<std::uint8_t>(frames[0].seq + i));
  }
}

TEST_F(RadarDeviceTest, EachSessionStartsAtARandomSequenceNumber) {
  StartPeer(Standard);
  ASSERT_EQ(Open(), 1);
  ASSERT_EQ(Send(0x60, {}, nullptr), 0);
  ASSERT_EQ(Send(0x60, {}, nullptr), 0);
  // Frees the port; while device_ holds it, the fresh handles below would be refused as busy.
  Tesk_Interface_RadarDevice_Serial_Close(device_);
  // Fresh handles, as a new process would have them.
  for (int i = 0; i < 6; ++i) {
    TESK_DEVICE_HANDLE fresh = Tesk_Interface_RadarDevice_Serial_Create();
    ASSERT_EQ(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(fresh, port_, 256000, 2, 0, 0, 150),
              1);
    EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand(fresh, 0x60, nullptr, 0, nullptr,
                                                              nullptr, 3500),
              0);
    Tesk_Interface_RadarDevice_Serial_Destroy(fresh);
  }
  const auto frames = peer_->Received();
  // Two frames from the first session and one from each of the six fresh handles.
  ASSERT_EQ(frames.size(), 8u);
  EXPECT_EQ(frames[1].seq, static_cast<std::uint8_t>(frames[0].seq + 1));  // same session
  std::set<int> firsts;
  for (std::size_t i = 2; i < frames.size(); ++i) firsts.insert(frames[i].seq);
  // Six equal draws of 256 would be a broken generator, not chance.
  EXPECT_GT(firsts.size(), 1u);
}

TEST_F(RadarDeviceTest, LostAndDamagedAnswersAreRecoveredByResending) {
  enum class Fault {
    kDropFirst,
    kCorruptFirstCrc,
    kCorruptFirstHeader,
    kGarbageFirst,
    // A damaged header whose check passed by chance, claiming a body no answer has: the answers
    // after it must not be taken for that body.
    kHeaderOfALongFrameFirst,
  };
  for (Fault fault : {Fault::kDropFirst, Fault::kCorruptFirstCrc, Fault::kCorruptFirstHeader,
                      Fault::kGarbageFirst, Fault::kHeaderOfALongFrameFirst}) {
    SCOPED_TRACE(static_cast<int>(fault));
    StartPeer([fault](const Frame& frame, int index, Peer& peer) {
      Bytes reply = Reply(frame, Answer(0, 0x600DF00D));
      // Just the first frame meets the fault. The resend arrives with index 1 and gets the proper
      // reply.
      if (index == 0) {
        switch (fault) {
          case Fault::kDropFirst:
            return;
          case Fault::kCorruptFirstCrc:
            // Flips one bit of the last byte, so the header stays intact and the damage shows once
            // the whole frame has been read.
            reply.back() ^= 0x40;
            break;
          case Fault::kCorruptFirstHeader:
            // Flips one bit within the header, so the length it states cannot be relied on.
            reply[8] ^= 0x01;
            break;
          case Fault::kGarbageFirst:
            reply = {0x13, 0x37, 0x5A, 0x00};
            break;
          case Fault::kHeaderOfALongFrameFirst:
            // Builds a complete reply of 4000 bytes with matching number and code, then keeps its
            // header alone. A decoder that went on waiting for the body would swallow the good
            // replies that follow.
            reply = vid::channel::EncodeFrame(FrameKind::kReply, frame.seq, frame.code,
                                              Bytes(4000, 0x55));
            reply.resize(vid::channel::kHeaderSize);
            break;
        }
      }
      peer.Send(reply);
    });
    // A long answer time shows the difference: damage is answered at once, a loss is waited out.
    ASSERT_EQ(Open(256000, 400), 1);
    Captured captured;
    const auto start = Clock::now();
    EXPECT_EQ(Send(0x60, {}, &captured, 3500), 0);
    const long took = MsSince(start);
    // Two frames went out, yet the callback runs once, for the answer that was accepted.
    EXPECT_EQ(captured.calls, 1);
    EXPECT_EQ(captured.body, Answer(0, 0x600DF00D));
    if (fault == Fault::kDropFirst) {
      // The loss has no sign but silence, so the resend cannot come before the 400 ms answer time.
      EXPECT_GE(took, 390);
    } else {
      // Under the 400 ms answer time, so the resend must have been triggered by the damage itself.
      EXPECT_LT(took, 300);
    }
    EXPECT_LT(took, 2000);
    const auto frames = peer_->Received();
    ASSERT_GE(frames.size(), 2u);
    // The resend is the same frame, so the device can tell it from a new command.
    EXPECT_EQ(frames[1].seq, frames[0].seq);
    EXPECT_EQ(frames[1].payload, frames[0].payload);
    // Ends this round's reader before the next StartPeer. device_ is not closed between rounds, so
    // the next Open must succeed on a handle that is already open.
    peer_.reset();
  }
}

TEST_F(RadarDeviceTest, StaleAndForeignRepliesAreIgnored) {
  StartPeer([](const Frame& frame, int, Peer& peer) {
    // Four frames go out in one burst with the right one last. Their values differ, so a wrong
    // body in the check tells which frame was taken: 111 for the old number, 222 for the other
    // code, 333 for the wrong kind.
    Bytes burst;
    const auto seq = frame.seq;
    // An old answer repeated by the device, one to another code, a command echoed back.
    vid::channel::AppendFrame(burst, FrameKind::kReply, static_cast<std::uint8_t>(seq - 1),
                              frame.code, Answer(0, 111));
    vid::channel::AppendFrame(burst, FrameKind::kReply, seq,
                              static_cast<std::uint16_t>(frame.code + 1), Answer(0, 222));
    vid::channel::AppendFrame(burst, FrameKind::kCommand, seq, frame.code, Answer(0, 333));
    vid::channel::AppendFrame(burst, FrameKind::kReply, seq, frame.code, Answer(0, 444));
    peer.Send(burst);
  });
  ASSERT_EQ(Open(), 1);
  for (int i = 0; i < 3; ++i) {
    Captured captured;
    EXPECT_EQ(Send(0x65, {}, &captured), 0);
    EXPECT_EQ(captured.calls, 1);
    EXPECT_EQ(captured.body, Answer(0, 444));
  }
  EXPECT_EQ(peer_->ReceivedCount(), 3u);  // no resends were needed
}

TEST_F(RadarDeviceTest, SilenceEndsWithNoAnswerWithinTheTimeOut) {
  // Without a handler the peer still records frames but answers nothing.
  StartPeer(nullptr);
  ASSERT_EQ(Open(), 1);
  Captured captured;
  const auto start = Clock::now();
  EXPECT_EQ(Send(0x60, {}, &captured, 800), kTeskNoAnswer);
  const long took = MsSince(start);
  EXPECT_GE(took, 795);
  EXPECT_LT(took, 800 + 250);
  // The callback runs for answers alone, not for a time-out.
  EXPECT_EQ(captured.calls, 0);
  EXPECT_EQ(LastError(), TeskDeviceError::kNoAnswer);
  EXPECT_NE(LastErrorText().find(slave_), std::string::npos);
  const std::size_t attempts = peer_->ReceivedCount();
  EXPECT_GE(attempts, 3u);  // about 800 / 150
  // Sends at 0, 150, 300, 450, 600 and 750 ms make six within 800 ms. The lower limit of 3 leaves
  // room for a slow machine.
  EXPECT_LE(attempts, 6u);

  // A device that answers again is heard again.
  peer_.reset();
  StartPeer(Standard);
  EXPECT_EQ(Send(0x60, {}, &captured), 0);
  // A successful command clears the error that the previous one left.
  EXPECT_EQ(LastError(), TeskDeviceError::kNone);
}

// A line that never goes quiet, with garbage or with valid frames that answer nothing in flight,
// written as fast as the library takes them: the command still ends on time, and the device is
// not flooded with resends.
TEST_F(RadarDeviceTest, ABusyLineNeitherFloodsTheDeviceNorStretchesTheTimeOut) {
  Bytes garbage;
  Bytes stale;
  for (int i = 0; i < 256; ++i) {
    garbage.insert(garbage.end(), {0xAA, 0x55, 0x01, 0x00, 0x02, 0x5A, 0x13, 0x37});
    // Runs through all 256 sequence numbers, so one of these frames has the number in flight and
    // can be told from the answer by its code alone.
    vid::channel::AppendFrame(stale, FrameKind::kReply, static_cast<std::uint8_t>(i), 0x0123,
                              Answer(0, 0));
  }
  for (const Bytes* noise : {&garbage, &stale}) {
    SCOPED_TRACE(noise == &garbage ? "garbage" : "stale frames");
    StartPeer(nullptr);
    ASSERT_EQ(Open(), 1);
    const int flags = fcntl(master_, F_GETFL);
    ASSERT_EQ(fcntl(master_, F_SETFL, flags | O_NONBLOCK), 0);  // the chatter must never block
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
      while (!stop) {
        if (write(master_, noise->data(), noise->size()) < 0) {
          // The pty is full; waits up to 5 ms for room, so the loop neither spins nor misses the
          // stop flag for long.
          pollfd p{master_, POLLOUT, 0};
          poll(&p, 1, 5);
        }
      }
    });
    const auto start = Clock::now();
    // Between the start of a thread and its join there must be no ASSERT: its early return would
    // destroy a joinable std::thread, which ends the process.
    const std::uint16_t result = Send(0x60, {}, nullptr, 800);
    const long took = MsSince(start);
    stop = true;
    chatter.join();
    // Put back once the chatter has ended, because the flag belongs to the open pty and thus also
    // affects the peer's reads and writes.
    fcntl(master_, F_SETFL, flags);
    EXPECT_EQ(result, kTeskNoAnswer);
    EXPECT_LT(took, 800 + 250);
    // Joins the reader so that the count is final, but keeps the object to read it from.
    peer_->Stop();
    const std::size_t sent = peer_->ReceivedCount();
    EXPECT_GE(sent, 3u);
    EXPECT_LE(sent, 12u);  // a few quick resends at most, then one per attempt
    peer_.reset();
  }
}

TEST_F(RadarDeviceTest, HangUpEndsTheCommandAtOnceAsLinkLost) {
  StartPeer(nullptr);
  ASSERT_EQ(Open(), 1);
  // The peer's thread must be gone before another thread closes the descriptor it reads.
  peer_.reset();
  std::thread hangUp([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(master_);
    // Keeps TearDown from closing the same number again, which by then could belong to another
    // file.
    master_ = -1;
  });
  const auto start = Clock::now();
  const std::uint16_t result = Send(0x60, {}, nullptr, 3500);
  hangUp.join();
  // The result is the same as for a silent device; LastError is what tells a lost link from a
  // missing answer.
  EXPECT_EQ(result, kTeskNoAnswer);
  // Far below the 3500 ms allowed, so the hang-up ended the command and not the time-out.
  EXPECT_LT(MsSince(start), 1500);
  EXPECT_EQ(LastError(), TeskDeviceError::kLinkLost);
}

TEST_F(RadarDeviceTest, NoCheckAckWritesOneFrameAndWaitsForNothing) {
  StartPeer(Standard);
  ASSERT_EQ(Open(), 1);
  const auto start = Clock::now();
  EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand_NoCheckAck(device_, 100, nullptr, 0),
            0);
  // Less than the 150 ms answer time, so the call cannot have waited for one.
  EXPECT_LT(MsSince(start), 100);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  // The call returns once the bytes are written, possibly before the peer has read them.
  while (peer_->ReceivedCount() == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for a resend, if any
  const auto frames = peer_->Received();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, FrameKind::kCommandNoAnswer);
  EXPECT_EQ(frames[0].code, 100);
  EXPECT_TRUE(frames[0].payload.empty());
  // One frame with an empty payload is exactly the overhead, so no stray byte went out beside it.
  EXPECT_EQ(peer_->RawBytes(), vid::channel::kOverhead);
}

TEST_F(RadarDeviceTest, CommandModeEntryAndExit) {
  // Atomic because the handler reads both on the peer's thread while the test changes them here.
  std::atomic<std::uint16_t> status{0};
  std::atomic<bool> silent{false};
  StartPeer([&](const Frame& frame, int, Peer& peer) {
    if (!silent) peer.Send(Reply(frame, Answer(status, 0)));
  });
  ASSERT_EQ(Open(), 1);
  // These two report success as nonzero, unlike SendCommand, where 0 is success.
  EXPECT_NE(Tesk_Interface_RadarDevice_StartCmdMode(device_, 2, 150), 0);
  EXPECT_NE(Tesk_Interface_RadarDevice_StopCmdMode(device_), 0);
  status = 1;
  // The device answers but refuses with status 1, and that gives 0 just as silence does.
  EXPECT_EQ(Tesk_Interface_RadarDevice_StartCmdMode(device_, 2, 150), 0);
  EXPECT_EQ(Tesk_Interface_RadarDevice_StopCmdMode(device_), 0);
  auto frames = peer_->Received();
  // Four calls and four frames: a refusal is an answer and is not followed by a resend.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].code, vid::channel::kCodeEnterCommandMode);
  EXPECT_EQ(frames[1].code, vid::channel::kCodeLeaveCommandMode);
  EXPECT_TRUE(frames[0].payload.empty());

  silent = true;
  const auto start = Clock::now();
  EXPECT_EQ(Tesk_Interface_RadarDevice_StartCmdMode(device_, 2, 150), 0);
  const long took = MsSince(start);
  // Two attempts of 150 ms each make 300 ms.
  EXPECT_GE(took, 295);
  EXPECT_LT(took, 300 + 250);
  EXPECT_EQ(peer_->ReceivedCount(), 4u + 2u);  // exactly the two attempts asked for
  peer_.reset();                               // its handler refers to this test's locals
}

TEST_F(RadarDeviceTest, OpenFailuresLeaveNothingOpenAndSayWhy) {
  // 999 lies between the kernel families and the alias numbers.
  EXPECT_EQ(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(device_, 999, 256000, 2, 0, 0, 150), 0);
  EXPECT_EQ(LastError(), TeskDeviceError::kNoSuchPort);
  EXPECT_EQ(LastErrorText(), "COM999: no such port");
  // With no port open the path is an empty string, not a null pointer.
  EXPECT_STREQ(Tesk_Interface_RadarDevice_GetPortPath(device_), "");

  for (int baud : {0, -9600}) {
    EXPECT_EQ(Open(baud), 0);
    EXPECT_EQ(LastError(), TeskDeviceError::kUnsupportedBaud);
    // rfind with position 0 can match at the start alone, so this checks that the text begins with
    // the port's path.
    EXPECT_EQ(LastErrorText().rfind(slave_ + ": ", 0), 0u) << LastErrorText();
  }
  // The failed opens must leave the handle closed, so a command fails without touching a line.
  EXPECT_EQ(Send(0x60, {}, nullptr), kTeskLinkError);
  EXPECT_EQ(LastError(), TeskDeviceError::kNotOpen);

  ASSERT_EQ(Open(), 1);
  TESK_DEVICE_HANDLE other = Tesk_Interface_RadarDevice_Serial_Create();
  EXPECT_EQ(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(other, port_, 256000, 2, 0, 0, 150), 0);
  // Asked of other, the handle that was refused; the error is kept per handle.
  EXPECT_EQ(Tesk_Interface_RadarDevice_GetLastError(other), TeskDeviceError::kPortBusy);
  Tesk_Interface_RadarDevice_Serial_Close(device_);
  Tesk_Interface_RadarDevice_Serial_Close(device_);  // harmless twice
  EXPECT_EQ(Tesk_Interface_RadarDevice_Serial_OpenByPortNum(other, port_, 256000, 2, 0, 0, 150), 1);
  Tesk_Interface_RadarDevice_Serial_Destroy(other);  // closes it
  // Succeeds only if destroying other has released the port.
  EXPECT_EQ(Open(), 1);
}

// A port this user may not open: the library's text is the access diagnosis the port listing shows,
// word for word. Root may open anything, so the open runs in a child that has become "nobody".
TEST_F(RadarDeviceTest, AForbiddenPortSaysWhatTheListingSays) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to hand the node to root alone";
  ASSERT_EQ(chown(slave_.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(slave_.c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Extra groups go first, because one left over could still grant access.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    TESK_DEVICE_HANDLE handle = Tesk_Interface_RadarDevice_Serial_Create();
    const bool refused =
        Tesk_Interface_RadarDevice_Serial_OpenByPortNum(handle, port_, 256000, 2, 0, 0, 150) == 0 &&
        Tesk_Interface_RadarDevice_GetLastError(handle) == TeskDeviceError::kPermissionDenied;
    const std::string text = Tesk_Interface_RadarDevice_GetLastErrorText(handle);
    const std::optional<vid::SerialPortInfo> listed = vid::FindSerialPort(port_);
    // Comparing with the listing is not enough, as both could be empty or equally vague. The text
    // must also name the group root, and it must not suggest usermod.
    const bool same = listed && !listed->accessProblem.empty() && text == listed->accessProblem &&
                      text.find("group root") != std::string::npos &&
                      text.find("usermod") == std::string::npos;
    // stderr is unbuffered, so the text gets out although _exit flushes nothing.
    if (!same) std::fprintf(stderr, "library: %s\n", text.c_str());
    // Ends the child here, so that the fixture's TearDown and gtest's report run in the parent
    // alone.
    _exit(refused ? (same ? 0 : 2) : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused as forbidden, 2: another text than the "
                                       "listing's (printed above), 100: could not become nobody";
}

TEST_F(RadarDeviceTest, BadArgumentsAreLinkErrors) {
  StartPeer(Standard);
  EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand(nullptr, 0x60, nullptr, 0, nullptr,
                                                            nullptr, 100),
            kTeskLinkError);
  EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand_NoCheckAck(nullptr, 100, nullptr, 0),
            kTeskLinkError);
  // Calls that return a success flag or a byte count report a bad handle as 0, the others as
  // kTeskLinkError.
  EXPECT_EQ(Tesk_Interface_RadarDevice_StartCmdMode(nullptr, 2, 150), 0);
  EXPECT_EQ(Tesk_Interface_RadarDevice_WriteCmdData(nullptr, nullptr, 0, 100), 0);
  Tesk_Interface_RadarDevice_Serial_Close(nullptr);
  Tesk_Interface_RadarDevice_Serial_Destroy(nullptr);

  ASSERT_EQ(Open(), 1);
  const Bytes tooBig(65536, 0);
  EXPECT_EQ(Send(0x63, tooBig, nullptr), kTeskLinkError);
  // A count without data and, in the next call, data with a negative count are both refused before
  // a frame is built.
  EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand(device_, 0x63, nullptr, 4, nullptr,
                                                            nullptr, 100),
            kTeskLinkError);
  EXPECT_EQ(Tesk_Interface_RadarDevice_Protocol_SendCommand(device_, 0x63, tooBig.data(), -1,
                                                            nullptr, nullptr, 100),
            kTeskLinkError);
  // Gives bytes sent by mistake time to reach the peer, or the zero below would prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(peer_->RawBytes(), 0u);       // nothing was sent
  EXPECT_EQ(Send(0x60, {}, nullptr), 0);  // and the handle still works
}

TEST_F(RadarDeviceTest, RawReadsGetWhatFollowedTheLastAnswer) {
  const Bytes loaderFrame = {0xAA, 0x55, 0x01, 0x00, 0x01, 0x63, 0xE2};
  StartPeer([loaderFrame](const Frame& frame, int, Peer& peer) {
    // The library may take in the answer and the bytes behind it with a single read. It has to
    // keep what lies beyond the answer for ReadBytes.
    Bytes burst = Reply(frame, Answer(0, 1));
    burst.insert(burst.end(), loaderFrame.begin(), loaderFrame.end());
    peer.Send(burst);  // the loader speaks right after the answer, in the same write
  });
  ASSERT_EQ(Open(), 1);
  ASSERT_EQ(Send(0x60, {}, nullptr), 0);
  Bytes head(4), rest(3);
  // Taken in two parts, 4 + 3 = 7, to show that the kept bytes come out in order and that a short
  // read leaves the rest in place.
  EXPECT_EQ(device_->ReadBytes(head.data(), 4, 500, 1), 4);
  EXPECT_EQ(device_->ReadBytes(rest.data(), 3, 500, 1), 3);
  head.insert(head.end(), rest.begin(), rest.end());
  EXPECT_EQ(head, loaderFrame);

  // Flag other than 1: back with the first bytes; flag 1: waits for the count or the time-out.
  std::thread later([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::uint8_t two[2] = {1, 2};
    EXPECT_EQ(write(master_, two, 2), 2);
  });
  std::uint8_t buffer[8] = {};
  auto start = Clock::now();
  const int some = device_->ReadBytes(buffer, 8, 3000, 0);
  // The two bytes may arrive together or one after the other, so one is enough here; the second is
  // fetched below if needed.
  EXPECT_GE(some, 1);
  // Half of the 3000 ms allowed, so the call came back because of the bytes and not the time-out.
  EXPECT_LT(MsSince(start), 1500);
  later.join();
  if (some == 1) {
    EXPECT_EQ(device_->ReadBytes(buffer + 1, 1, 500, 1), 1);
  }
  EXPECT_EQ(buffer[1], 2);
  start = Clock::now();
  // Nothing arrives, so flag 1 waits out the 200 ms and returns a count of 0.
  EXPECT_EQ(device_->ReadBytes(buffer, 8, 200, 1), 0);
  EXPECT_GE(MsSince(start), 195);
  EXPECT_EQ(LastError(), TeskDeviceError::kNoAnswer);

  const Bytes out = {0xAA, 0x55, 0x01, 0x00, 0x06, 0x42, 0xF2};
  EXPECT_EQ(device_->WriteBytes(out.data(), 7, 2000), 7);
  EXPECT_EQ(Tesk_Interface_RadarDevice_WriteCmdData(device_, out.data(), 7, 2000), 7);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  // One command frame with an empty payload plus two raw writes of 7 bytes. An exact match below
  // shows that raw writes get no framing of their own.
  while (peer_->RawBytes() < vid::channel::kOverhead + 14 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(peer_->RawBytes(), vid::channel::kOverhead + 14);
}

TEST_F(RadarDeviceTest, SettleWaitsTheWholeTimeAndSwallowsEveryAnswerMeanwhile) {
  // No peer is started: the device thread below writes to master_ itself.
  ASSERT_EQ(Open(), 1);
  // A device erasing its flash answers late; one behind a slow adapter sends its answer in pieces.
  // Whatever comes within the time is swallowed, and the wait never ends before it: a quiet line
  // says nothing about an answer still to come.
  const std::uint8_t answer[] = {'S', 'Y', 3, 1, 0, 4, 0, 0, 1, 0, 0x71, 'T', 'C'};
  const struct {
    const char* name;
    std::vector<int> piecesAtMs;  // the answer goes out in this many pieces, at these times
  } cases[] = {
      {"silent line", {}},
      {"at once", {2}},
      {"late", {600}},
      {"in pieces", {50, 350, 700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread device([&] {
      const auto start = Clock::now();
      const std::size_t pieces = c.piecesAtMs.size();
      for (std::size_t i = 0; i < pieces; ++i) {
        // Times count from one common start, so a delay in one piece does not push back the next.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(c.piecesAtMs[i]));
        // Splits the 13 bytes without loss: three pieces run from 0 to 4, 4 to 8 and 8 to 13, one
        // piece takes all 13. With no pieces the loop body, and so the division, is not reached.
        const std::size_t from = sizeof answer * i / pieces;
        const std::size_t to = sizeof answer * (i + 1) / pieces;
        EXPECT_EQ(write(master_, answer + from, to - from), static_cast<ssize_t>(to - from));
      }
    });
    const auto start = Clock::now();
    EXPECT_EQ(device_->Settle(1000), 0);
    const long took = MsSince(start);
    device.join();
    // The same limit holds for the silent line and for the answer at 2 ms: neither quiet nor a
    // finished answer may shorten the wait.
    EXPECT_GE(took, 999);
    EXPECT_LT(took, 1300);
    std::uint8_t buffer[16];
    // Asks for more than the answer holds and waits 100 ms, so a single byte left behind would
    // give a count above 0.
    EXPECT_EQ(device_->ReadBytes(buffer, 16, 100, 1), 0) << "part of the answer was left";
  }
}

}  // namespace
