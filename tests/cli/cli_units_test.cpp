// The command line's own pieces, in-process: option values, the firmware file check,
// the advice for a port that does not open, and the line-whole console.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "cli/cli.h"
#include "cli/console.h"
#include "cli/port_target.h"
#include "cli_process.h"
#include "platform/ui_language.h"

namespace vid::cli {
namespace {

TEST(ParsePartition, NamesAndTags) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> tag;
  } cases[] = {
      {"App0", 1},
      {"app1", 2},
      {"APP0", 1},
      {"4", 4},
      {"0x80000000", 0x80000000u},
      {"4294967295", 0xFFFFFFFFu},
      {"0xFFFFFFFF", 0xFFFFFFFFu},
      {"0", std::nullopt},
      {"4294967296", std::nullopt},
      {"App2", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"12abc", std::nullopt},
      {"-1", std::nullopt},
      {"0x1FFFFFFFF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePartition(c.text), c.tag) << c.text;
}

TEST(CheckFirmwareFile, TellsWhyAFileCannotBeSent) {
  SetProcessPreferredUILanguages(kMuiLanguageId, u"0409\0", nullptr);
  test::TempDir dir;
  const std::string good = dir.Write("good.bin", {1, 2, 3});
  const std::string empty = dir.Write("empty.bin", {});
  const std::string fifo = dir.path() + "/fifo.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  EXPECT_EQ(CheckFirmwareFile(good), "");
  EXPECT_NE(CheckFirmwareFile(dir.path() + "/missing.bin").find("No such file"), std::string::npos);
  EXPECT_NE(CheckFirmwareFile(empty).find("empty"), std::string::npos);
  EXPECT_NE(CheckFirmwareFile(dir.path()).find("not a regular file"), std::string::npos);
  // A FIFO with no writer would block an ordinary open for ever.
  EXPECT_NE(CheckFirmwareFile(fifo).find("not a regular file"), std::string::npos);
  EXPECT_NE(CheckFirmwareFile(dir.path() + "/" + std::string(300, 'a')).find("longer than"),
            std::string::npos);
  EXPECT_NE(CheckFirmwareFile(dir.path() + "/\xFF.bin").find("UTF-8"), std::string::npos);
}

// The device library's text carries the cause; the command line adds the fix of its own kind, and
// nothing to a diagnosis that has its fix already.
TEST(PortOpenAdvice, AddsTheFixForEachKindOfRefusal) {
  const struct {
    TeskDeviceError error;
    std::string text;
    std::string advice;
  } cases[] = {
      {TeskDeviceError::kPortBusy, "/dev/pts/4: port is in use by another program, held by process 7",
       "/dev/pts/4: port is in use by another program, held by process 7; close that program and "
       "try again"},
      {TeskDeviceError::kPermissionDenied,
       "this user may not open /dev/ttyUSB0: it belongs to group 'dialout'; run sudo usermod -aG "
       "dialout $USER, then log out and in again",
       "this user may not open /dev/ttyUSB0: it belongs to group 'dialout'; run sudo usermod -aG "
       "dialout $USER, then log out and in again"},
      {TeskDeviceError::kNoSuchPort, "COM9: no such port",
       "COM9: no such port; 'vid-arer-cli ports' lists the ports there are"},
      {TeskDeviceError::kUnsupportedBaud, "/dev/pts/4: baud rate not supported",
       "/dev/pts/4: baud rate not supported; choose another rate with -b"},
      {TeskDeviceError::kNone, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PortOpenAdvice(c.error, c.text), c.advice) << c.text;
}

// Reads everything written to a pipe until its write end closes.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

TEST(Console, LinesFromSeveralThreadsStayWhole) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::string text;
  std::thread reader([&] { text = Drain(pipeFds[0]); });
  {
    Console console(pipeFds[1], pipeFds[1], false);
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      writers.emplace_back([&console, w] {
        // Longer than a pipe's atomic write, so only the console's lock keeps lines whole.
        const std::string line = "[COM" + std::to_string(w) + "] " + std::string(6000, 'a' + w);
        for (int i = 0; i < 50; ++i) console.Out(line);
      });
    }
    for (std::thread& t : writers) t.join();
  }
  close(pipeFds[1]);
  reader.join();
  close(pipeFds[0]);
  const std::vector<std::string> lines = test::Lines(text);
  ASSERT_EQ(lines.size(), 200u);
  for (const std::string& line : lines) {
    ASSERT_EQ(line.size(), 6007u);
    const char c = line[7];
    EXPECT_EQ(line, "[COM" + std::to_string(c - 'a') + "] " + std::string(6000, c));
  }
}

TEST(Console, ProgressLineIsRateLimitedAndClearedBeforeOutput) {
  int out[2];
  int err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  std::string outText;
  std::string errText;
  std::thread outReader([&] { outText = Drain(out[0]); });
  std::thread errReader([&] { errText = Drain(err[0]); });
  {
    Console console(out[1], err[1], true);
    console.ProgressRange("", 100000);
    for (int v = 1; v <= 50000; ++v) console.ProgressValue("", v);
    console.Err("error: something");
    console.ProgressValue("", 100000);
    console.ProgressEnd("");
  }
  close(out[1]);
  close(err[1]);
  outReader.join();
  errReader.join();
  close(out[0]);
  close(err[0]);

  const std::string clear = "\r\033[K";
  std::size_t draws = 0;
  // Every drawing of the line shows "<bytes> / <size>" once.
  for (std::size_t at = errText.find(" / "); at != std::string::npos;
       at = errText.find(" / ", at + 1)) {
    ++draws;
  }
  // 50000 updates in far less than a second: the first draw, perhaps one more, and the last step.
  EXPECT_GE(draws, 2u);
  EXPECT_LE(draws, 5u);
  // The error line starts on a cleared line, the last step shows 100%, and the end clears it.
  EXPECT_NE(errText.find(clear + "error: something\n"), std::string::npos);
  EXPECT_NE(errText.find("100.0%"), std::string::npos);
  EXPECT_EQ(errText.substr(errText.size() - clear.size()), clear);
  EXPECT_EQ(outText, "");
}

// A console that takes no escape codes (a classic Windows console): the line is drawn over with
// carriage returns and blanks alone, and a message after it starts on a blanked line.
TEST(Console, WithoutEscapeCodesRedrawsWithCarriageReturnsAndBlanks) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  std::string errText;
  std::thread errReader([&] { errText = Drain(err[0]); });
  {
    Console console(err[1], err[1], true, Redraw::kCarriageReturns);
    console.ProgressRange("", 1000);
    console.ProgressValue("", 5 * 1024 * 1024);  // the last step (and past it): drawn at once
    console.ProgressValue("", 1000);             // a shorter line over a longer one
    console.Err("error: something");
  }
  close(err[1]);
  errReader.join();
  close(err[0]);
  EXPECT_EQ(errText.find('\033'), std::string::npos) << errText;
  ASSERT_EQ(errText.front(), '\r');
  std::vector<std::string> pieces;  // what follows each carriage return
  for (std::size_t at = 0; at != std::string::npos;) {
    const std::size_t next = errText.find('\r', at + 1);
    pieces.push_back(errText.substr(at + 1, next == std::string::npos ? next : next - at - 1));
    at = next;
  }
  ASSERT_EQ(pieces.size(), 5u) << errText;
  const std::string& longer = pieces[1];
  const std::string& shorter = pieces[2];
  EXPECT_NE(longer.find("5.0 MiB / 1000 B"), std::string::npos) << longer;
  EXPECT_EQ(shorter.rfind("100.0% [########################] 1000 B / 1000 B", 0), 0u) << shorter;
  EXPECT_EQ(shorter.size(), longer.size());
  EXPECT_EQ(shorter.back(), ' ');
  EXPECT_EQ(pieces[3], std::string(shorter.find_last_not_of(' ') + 1, ' '));
  EXPECT_EQ(pieces[4], "error: something\n");
}

// A worker's progress step and its lines for stdout never wait for output: here another worker's
// line is stuck in a full pipe until the test drains it. The last step waits, so that it is always
// drawn; the queued lines come out whole and in order.
TEST(Console, AWorkerDoesNotWaitForOutputInTheWay) {
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  std::string errText;
  {
    Console console(err[1], err[1], true);
    console.ProgressRange("COM1", 100);
    console.ProgressRange("COM2", 100);
    ASSERT_EQ(fcntl(err[1], F_SETFL, O_NONBLOCK), 0);
    const std::string filler(4096, 'f');
    while (write(err[1], filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(fcntl(err[1], F_SETFL, 0), 0);
    std::thread stuck([&] { console.Err("[COM2] error: a line the full pipe holds up"); });
    // Long enough for the other worker to be inside its write.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::atomic<bool> stepped{false};
    std::thread worker([&] {
      for (int v = 1; v < 100; ++v) {
        console.ProgressValue("COM1", v);
        console.Out("[COM1] {\"event\":\"progress\",\"value\":" + std::to_string(v) + "}");
      }
      stepped = true;
    });
    for (int i = 0; i < 3000 && !stepped; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(stepped) << "a progress step waited for the stuck output";
    std::thread reader([&] { errText = Drain(err[0]); });
    stuck.join();
    worker.join();
    console.ProgressValue("COM1", 100);
    console.Finish();
    close(err[1]);
    reader.join();
  }
  close(err[0]);
  EXPECT_NE(errText.find("[COM2] error: a line the full pipe holds up\n"), std::string::npos);
  EXPECT_NE(errText.find("COM1 100.0%"), std::string::npos);
  std::size_t at = 0;
  for (int v = 1; v < 100; ++v) {
    at = errText.find("[COM1] {\"event\":\"progress\",\"value\":" + std::to_string(v) + "}\n", at);
    ASSERT_NE(at, std::string::npos) << v;
  }
}

TEST(Console, DescribesPercentBytesSpeedAndTimeLeft) {
  const auto start = std::chrono::steady_clock::now();
  Console::Transfer transfer{"COM5", 40960, 10240, start};
  EXPECT_EQ(Console::Describe(transfer, start + std::chrono::seconds(2), false),
            "COM5  25.0% 10.0 KiB / 40.0 KiB  5.0 KiB/s  0:06 left");
  EXPECT_EQ(Console::Describe(Console::Transfer{"", 1000, 0, start}, start, true),
            "  0.0% [........................] 0 B / 1000 B");
  // Nothing counted yet: no speed to tell, but the time that went by.
  EXPECT_EQ(Console::Describe(Console::Transfer{"", 1000, 0, start},
                              start + std::chrono::seconds(75), true),
            "  0.0% [........................] 0 B / 1000 B  1:15 elapsed");
}

}  // namespace
}  // namespace vid::cli
