// The report's file on Windows: the cross-process lock is really held (another handle cannot take
// it until it is given back), and a new CSV report starts with a UTF-8 byte-order mark, once.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "cli/report.h"
#include "cli/report_file.h"
#include "windows_test_support.h"

namespace {

std::string Utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::string ReadAll(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  std::string text(1 << 16, '\0');
  DWORD n = 0;
  ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(h);
  text.resize(n);
  return text;
}

// Whether another handle of the file could take the whole-file lock now (and gives it back).
bool OtherHandleCanLock(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                 MAXDWORD, MAXDWORD, &at) != 0;
  if (locked) {
    OVERLAPPED again{};
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &again);
  }
  CloseHandle(h);
  return locked;
}

TEST(WindowsReportFile, TheLockKeepsOtherHandlesOutUntilGivenBack) {
  vid::test::ScratchFolder scratch;
  const std::wstring path = scratch.Write(L"\u56fa\u4ef6.jsonl", {});
  std::string error;
  vid::cli::AppendFile file(Utf8(path), &error);
  ASSERT_TRUE(file.ok()) << error;
  ASSERT_TRUE(file.TryLock());
  EXPECT_FALSE(OtherHandleCanLock(path));
  // Written under the lock through the same handle, at the end.
  EXPECT_EQ(file.Append("one\n", &error), 4) << error;
  EXPECT_EQ(file.Append("two\n", &error), 4) << error;
  ASSERT_TRUE(file.Sync(&error)) << error;
  file.Unlock();
  EXPECT_TRUE(OtherHandleCanLock(path));
  EXPECT_EQ(ReadAll(path), "one\ntwo\n");
}

TEST(WindowsReportFile, NewCsvStartsWithOneByteOrderMark) {
  vid::test::ScratchFolder scratch;
  const std::wstring path = scratch.Write(L"run \u00e9.csv", {});
  vid::cli::ReportRecord record;
  record.port = "COM5";
  record.image = "C:\\固件\\fw.bin";
  record.outcome = "ok";
  for (int run = 0; run < 2; ++run) {
    std::string error;
    auto writer = vid::cli::ReportWriter::Open(Utf8(path), vid::cli::ReportFormat::kCsv, &error);
    ASSERT_NE(writer, nullptr) << error;
    ASSERT_TRUE(writer->Append(record, &error)) << error;
  }
  const std::string line = vid::cli::FormatReportRecord(record, vid::cli::ReportFormat::kCsv);
  EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBF" + vid::cli::CsvHeader() + "\n" + line + "\n" + line + "\n");
}

}  // namespace
