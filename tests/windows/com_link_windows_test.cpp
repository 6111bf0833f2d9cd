// The Win32 COM link: how a port that cannot be opened is reported, and, against the virtual device
// the test rig started (VID_ARER_TEST_PORT), the read, write and time-out contract of the link.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/command_channel.h"
#include "transport/com_port_windows.h"
#include "transport/link.h"
#include "windows_test_support.h"

namespace {

using vid::LinkError;
using Clock = std::chrono::steady_clock;

TEST(ComDevicePath, ComNamesGoToTheDeviceNamespace) {
  struct Case {
    const char* in;
    const wchar_t* out;
  } cases[] = {
      {"COM7", L"\\\\.\\COM7"},
      {"com12", L"\\\\.\\COM12"},
      {"\\\\.\\COM3", L"\\\\.\\COM3"},
      {"COM", L"COM"},
      {"COM1x", L"COM1x"},
      {"C:\\port", L"C:\\port"},
      {"\xe5\x9b\xba", L"\u56fa"},
  };
  for (const Case& c : cases) EXPECT_EQ(vid::win::ComDevicePath(c.in), c.out) << c.in;
}

TEST(ComLinkOpen, ReportsWhyAPortDoesNotOpenAndKeepsNothingOpen) {
  vid::test::ScratchFolder scratch;
  const std::wstring file = scratch.Write(L"not-a-port.bin", {1, 2, 3});
  // With a length of -1 the count includes the closing null, so the string is sized n - 1 and the
  // second call's null falls on the string's own terminator.
  const int n = WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string fileUtf8(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, fileUtf8.data(), n, nullptr, nullptr);
  // The first two rows need a machine without COM250 and COM251. COM250 comes back with rate 0 to
  // show that a bad rate is reported even when the port is missing too. The file row exists and
  // still must be refused, as it is no serial port.
  struct Case {
    std::string path;
    std::uint32_t baud;
    LinkError error;
  } cases[] = {
      {"COM250", 115200, LinkError::kNoSuchPort},
      {"\\\\.\\COM251", 9600, LinkError::kNoSuchPort},
      {"COM250", 0, LinkError::kUnsupportedBaud},
      {fileUtf8, 115200, LinkError::kNotATerminal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new link for each row, so that no state of an earlier failure can hide in the next result.
    std::unique_ptr<vid::ILink> link = vid::CreateSystemLink();
    EXPECT_EQ(link->Open(c.path, c.baud), c.error);
    EXPECT_FALSE(link->IsOpen());
    EXPECT_TRUE(link->path().empty());
  }
  // The file is not held: it can be deleted at once.
  EXPECT_TRUE(DeleteFileW(file.c_str()));
}

// Calls on a link never opened must return 0 or false and do no harm, and a closed link must not
// count as one that hung up.
TEST(ComLinkOpen, ClosedLinkMovesNothing) {
  std::unique_ptr<vid::ILink> link = vid::CreateSystemLink();
  std::uint8_t byte = 0;
  EXPECT_EQ(link->Read(&byte, 1, 10), 0);
  EXPECT_EQ(link->ReadSome(&byte, 1, 10), 0);
  EXPECT_EQ(link->Write(&byte, 1, 10), 0);
  EXPECT_FALSE(link->Drain(10));
  link->DiscardInput();
  link->Close();
  EXPECT_FALSE(link->hungUp());
}

// Against the virtual device: its command channel answers a running-mode query (96).
class ComLinkDevice : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the tests may use the
  // open link without checking it. The skip also returns before the empty port_ would be read.
  void SetUp() override {
    port_ = vid::test::ExternalDevicePort();
    if (!port_) GTEST_SKIP() << "no virtual device: VID_ARER_TEST_PORT is not set";
    link_ = vid::CreateSystemLink();
    ASSERT_EQ(link_->Open("COM" + std::to_string(*port_), 115200), LinkError::kNone);
  }

  std::vector<std::uint8_t> Query(std::uint8_t seq) {
    return vid::channel::EncodeFrame(vid::channel::FrameKind::kCommand, seq, 96, {});
  }

  std::optional<int> port_;
  std::unique_ptr<vid::ILink> link_;
};

TEST_F(ComLinkDevice, WholeReadAndReadSomeBringTheAnswer) {
  EXPECT_EQ(link_->path(), "COM" + std::to_string(*port_));
  EXPECT_EQ(link_->baud(), 115200u);
  const std::vector<std::uint8_t> query = Query(1);
  ASSERT_EQ(link_->Write(query.data(), static_cast<int>(query.size()), 1000),
            static_cast<int>(query.size()));
  EXPECT_TRUE(link_->Drain(1000));
  // The reply: header, a 6-byte body (status, running mode), CRC.
  std::vector<std::uint8_t> reply(vid::channel::kOverhead + 6);
  // Read waits for the full count, so the buffer is sized to exactly one reply; asking for more
  // would run into the time-out.
  ASSERT_EQ(link_->Read(reply.data(), static_cast<int>(reply.size()), 2000),
            static_cast<int>(reply.size()));
  vid::channel::FrameDecoder decoder;
  decoder.Feed(reply);
  const std::optional<vid::channel::Frame> frame = decoder.Next();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->kind, vid::channel::FrameKind::kReply);
  EXPECT_EQ(frame->code, 96);
  EXPECT_EQ(frame->seq, 1);

  // ReadSome returns with what is there, well before its time-out.
  const std::vector<std::uint8_t> again = Query(2);
  ASSERT_EQ(link_->Write(again.data(), static_cast<int>(again.size()), 1000),
            static_cast<int>(again.size()));
  std::vector<std::uint8_t> some(256);
  const auto start = Clock::now();
  // A call that waited to fill the 256 bytes would use up its 5000 ms and break the 2500 ms limit
  // below. Only n > 0 is asked, since a reply may arrive in pieces.
  const int n = link_->ReadSome(some.data(), static_cast<int>(some.size()), 5000);
  EXPECT_GT(n, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_FALSE(link_->hungUp());
}

TEST_F(ComLinkDevice, WaitsEndNoSoonerThanTheirTimeOut) {
  // No query is sent, so nothing should arrive. Only the lower bound is checked, because a busy
  // system may wake the thread late; at 0 ms it holds trivially and the 0 bytes are what counts.
  for (const int timeoutMs : {0, 1, 30, 250}) {
    SCOPED_TRACE(timeoutMs);
    std::uint8_t buffer[16];
    const auto start = Clock::now();
    EXPECT_EQ(link_->Read(buffer, sizeof buffer, timeoutMs), 0);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(timeoutMs));
    const auto startSome = Clock::now();
    EXPECT_EQ(link_->ReadSome(buffer, sizeof buffer, timeoutMs), 0);
    EXPECT_GE(Clock::now() - startSome, std::chrono::milliseconds(timeoutMs));
  }
}

TEST_F(ComLinkDevice, DiscardDropsAnAnswerNotYetRead) {
  const std::vector<std::uint8_t> query = Query(3);
  ASSERT_EQ(link_->Write(query.data(), static_cast<int>(query.size()), 1000),
            static_cast<int>(query.size()));
  // Without this wait the discard could run on an empty queue, and the answer would then arrive
  // during the ReadSome below.
  Sleep(300);  // the device answers at once; give the line ample time
  link_->DiscardInput();
  std::uint8_t buffer[64];
  EXPECT_EQ(link_->ReadSome(buffer, sizeof buffer, 200), 0);
}

TEST_F(ComLinkDevice, ReopeningAtAnotherRateWorks) {
  for (const std::uint32_t baud : {9600u, 57600u, 921600u}) {
    SCOPED_TRACE(baud);
    // The link is still open from SetUp or the previous rate, so Open must replace the old
    // connection without a Close first.
    ASSERT_EQ(link_->Open("COM" + std::to_string(*port_), baud), LinkError::kNone);
    EXPECT_EQ(link_->baud(), baud);
    const std::vector<std::uint8_t> query = Query(4);
    ASSERT_EQ(link_->Write(query.data(), static_cast<int>(query.size()), 1000),
              static_cast<int>(query.size()));
    std::vector<std::uint8_t> reply(vid::channel::kOverhead + 6);
    // Only the length of the reply is checked here; the frame is not decoded, so using sequence
    // number 4 at each rate does not matter.
    EXPECT_EQ(link_->Read(reply.data(), static_cast<int>(reply.size()), 2000),
              static_cast<int>(reply.size()));
  }
}

}  // namespace
