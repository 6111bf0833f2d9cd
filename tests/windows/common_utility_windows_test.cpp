// The common utility library on Windows: binary whole-file reads on wide paths, file tests, the
// program's folder and the worker thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/common_utility.h"
#include "platform/text.h"
#include "windows_test_support.h"

namespace {

using vid::test::ScratchFolder;
using vid::test::U16;

std::vector<std::uint8_t> ReadAll(const std::wstring& path) {
  std::uint8_t* data = nullptr;
  const int size = ReadFileDataW(U16(path).c_str(), &data);
  std::vector<std::uint8_t> bytes(data, data + (size > 0 ? size : 0));
  ReleaseFileData(data);
  return bytes;
}

// A text-mode read would stop at the first 0x1A (end of file to the C runtime) and fold CR LF
// into LF: the download would then report success with a short image.
TEST(WindowsFileRead, ImageOfEndOfFileAndLineEndBytesArrivesWhole) {
  ScratchFolder scratch;
  std::vector<std::uint8_t> image;
  for (int i = 0; i < 4096; ++i) {
    static constexpr std::uint8_t kPattern[] = {0x1A, 0x0D, 0x0A, 0x1A, 0x1A, 0x0A,
                                                0x0D, 0x00, 0xFF, 0x0D, 0x0D, 0x0A};
    image.push_back(kPattern[i % sizeof kPattern]);
  }
  image.front() = 0x1A;
  image.back() = 0x0D;
  const std::wstring file = scratch.Write(L"image \u56fa\u4ef6.bin", image);
  EXPECT_EQ(ReadAll(file), image);
}

TEST(WindowsFileRead, RefusesWhatIsNoRegularFile) {
  ScratchFolder scratch;
  const std::wstring folder = scratch.Folder(L"folder");
  const std::wstring empty = scratch.Write(L"empty.bin", {});
  const std::wstring one = scratch.Write(L"one.bin", {0x1A});
  struct Case {
    const char* what;
    std::wstring path;
    bool exists;
    std::size_t size;
  } cases[] = {
      {"missing file", scratch.path() + L"\\missing.bin", false, 0},
      {"folder", folder, false, 0},
      {"empty file", empty, true, 0},
      {"one byte", one, true, 1},
      {"a COM port name", L"\\\\.\\COM250", false, 0},
      {"the null device", L"NUL", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsFileExistW(U16(c.path).c_str()) != 0, c.exists);
    EXPECT_EQ(ReadAll(c.path).size(), c.size);
  }
  std::uint8_t* data = reinterpret_cast<std::uint8_t*>(1);
  EXPECT_EQ(ReadFileDataW(nullptr, &data), 0);
  EXPECT_EQ(data, nullptr);
}

TEST(WindowsProgramPath, IsTheFolderOfThisExecutableInBothEncodings) {
  wchar_t module[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, module, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring expected(module, n);
  expected.erase(expected.find_last_of(L"\\/"));

  char16_t wide[vid::kMaxPath] = {};
  ASSERT_NE(GetProgramPathW(GetCurrentProcessId(), wide), 0);
  EXPECT_EQ(std::u16string(wide), U16(expected));

  char narrow[vid::kMaxPath] = {};
  ASSERT_NE(GetProgramPathA(GetCurrentProcessId(), narrow), 0);
  EXPECT_EQ(vid::Utf8ToUtf16(narrow), U16(expected));

  // A process that does not exist has no folder.
  EXPECT_EQ(GetProgramPathW(0xFFFFFFF0u, wide), 0);
  EXPECT_EQ(wide[0], u'\0');
}

class CountingBody : public IThreadFuncInterface {
 public:
  int ThreadFunc(std::uint64_t param) override {
    // A few KiB on the stack: a stack rounded down to nothing would crash here.
    volatile char room[8192];
    room[0] = static_cast<char>(param);
    room[sizeof room - 1] = room[0];
    seen.store(param + static_cast<std::uint64_t>(room[sizeof room - 1] != room[0]));
    return 0;
  }
  std::atomic<std::uint64_t> seen{0};
};

TEST(WindowsThread, RunsTheBodyWithItsParameterAndAnyStackSize) {
  for (const int stackSize : {0, 1, 65536, 1 << 20}) {
    SCOPED_TRACE(stackSize);
    CBaseThread thread;
    CountingBody body;
    ASSERT_EQ(thread.StartThread("worker \u56fa\u4ef6", &body, 42, 0, stackSize, 0), 1);
    thread.StopThread();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(body.seen.load(), 42u);
  }
}

}  // namespace
