// The command line's Windows layer: the firmware-file check on wide paths and Ctrl-C as the stop
// request.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cli/file_check.h"
#include "cli/stop_signals.h"
#include "windows_test_support.h"

namespace {

using vid::cli::FileProblem;

std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

TEST(WindowsFileCheck, TellsEachKindOfBadFileOnWidePaths) {
  vid::test::ScratchFolder scratch;
  struct Case {
    const char* what;
    std::wstring path;
    FileProblem problem;
  } cases[] = {
      {"image", scratch.Write(L"\u56fa\u4ef6.bin", {0x1A, 0x0D, 0x0A}), FileProblem::kNone},
      {"empty", scratch.Write(L"empty.bin", {}), FileProblem::kEmpty},
      {"folder", scratch.Folder(L"folder"), FileProblem::kNotRegular},
      {"missing", scratch.path() + L"\\missing.bin", FileProblem::kCannotOpen},
      {"null device", L"NUL", FileProblem::kNotRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vid::cli::FileCheck check = vid::cli::CheckRegularFile(Utf8(c.path));
    EXPECT_EQ(check.problem, c.problem);
    // The system's own words, without a trailing line break, for a file that does not open.
    EXPECT_EQ(check.reason.empty(), c.problem != FileProblem::kCannotOpen) << check.reason;
    if (!check.reason.empty()) {
      EXPECT_NE(check.reason.back(), '\n');
    }
  }
}

TEST(WindowsStopSignals, CtrlCSetsTheStopRequestOfEveryWatchedPort) {
  // Ctrl-C goes to the processes of a console: a test run from a pipe has none of its own.
  if (GetConsoleWindow() == nullptr && !AllocConsole()) GTEST_SKIP() << "no console to signal";
  std::atomic<int> told{0};
  vid::OperationState first;
  vid::OperationState second;
  {
    vid::cli::StopSignals signals([&] { told.fetch_add(1); });
    signals.Watch(first);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) GTEST_SKIP() << "Ctrl-C cannot be sent here";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (told.load() == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(told.load(), 1);
    EXPECT_TRUE(signals.interrupted());
    EXPECT_EQ(first.stopRequest.load(), 1);
    // A port watched after the Ctrl-C is stopped at once.
    signals.Watch(second);
    EXPECT_EQ(second.stopRequest.load(), 1);
  }
}

}  // namespace
