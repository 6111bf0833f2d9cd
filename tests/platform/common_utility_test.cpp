// Common utility library: the worker-thread contract, byte buffers, pointer lists, whole-file
// reads, file tests, path helpers, the version text and sleeping.
#include "platform/common_utility.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A fresh directory per test, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vid-cu-XXXXXX").string();
    // mkdtemp rewrites the six X characters inside pattern itself, so after success pattern holds
    // the name that was created. On failure path_ stays empty; a test can assert on that, and the
    // destructor then removes nothing.
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    // Takes the error from remove_all in place of an exception, which would end the process if it
    // left a destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string file = path_ + "/" + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned. Binary mode and the string's own length let zero bytes
    // through.
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::string path_;
};

// The result is a temporary, so the callers' W(x).c_str() is valid until the call it is passed to
// has returned and must not be kept beyond that.
std::u16string W(const std::string& text) {
  return vid::Widen(text);
}

// Polls until pred holds or the timeout passes.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!pred()) {
    // pred is tested before the clock, so a condition that already holds succeeds even with a zero
    // timeout.
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A body that stays inside ThreadFunc until the test opens its gate.
class GateBody : public IThreadFuncInterface {
 public:
  int ThreadFunc(std::uint64_t param) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Recorded before the wait, so once WaitRuns(n) succeeds the n-th body has entered ThreadFunc.
    params_.push_back(param);
    cv_.notify_all();
    // The wait gives up mutex_, which lets WaitRuns, Open and params work while the body is held
    // here. The 10 s limit lets the body return even if the gate is never opened.
    cv_.wait_for(lock, 10s, [&] { return open_; });
    return 0;
  }
  bool WaitRuns(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] { return params_.size() >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing closes the gate again: bodies started after Open() pass straight through.
    open_ = true;
    cv_.notify_all();
  }
  std::vector<std::uint64_t> params() {
    std::lock_guard<std::mutex> lock(mutex_);
    return params_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  std::vector<std::uint64_t> params_;
};

class SleepBody : public IThreadFuncInterface {
 public:
  explicit SleepBody(std::chrono::milliseconds d) : delay_(d) {}
  int ThreadFunc(std::uint64_t) override {
    std::this_thread::sleep_for(delay_);
    // Set after the sleep, so a test that sees true right after a stop knows that the stop waited
    // for the body.
    done.store(true);
    return 0;
  }
  std::atomic<bool> done{false};

 private:
  std::chrono::milliseconds delay_;
};

TEST(CBaseThreadTest, SecondStartWhileBodyRunsIsRefused) {
  CBaseThread thread;
  GateBody body;
  ASSERT_EQ(thread.StartThread("Download", &body, 1, 0, 0x400000, 0), 1);
  // Makes sure the first body is inside ThreadFunc; without this the second start could come while
  // the thread is still being launched.
  ASSERT_TRUE(body.WaitRuns(1));
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_EQ(thread.StartThread("Download", &body, 2, 0, 0x400000, 0), 0);
  body.Open();
  thread.StopThread();
  EXPECT_FALSE(thread.IsRunning());
  // A list of just 1 shows that the refused start, which carried 2, ran nothing.
  EXPECT_EQ(body.params(), std::vector<std::uint64_t>{1});
}

TEST(CBaseThreadTest, StopThreadReturnsOnlyAfterTheBody) {
  CBaseThread thread;
  thread.StopThread();  // nothing runs yet
  SleepBody body(100ms);
  ASSERT_EQ(thread.StartThread("Download", &body, 0, 0, 0x400000, 0), 1);
  thread.StopThread();
  EXPECT_TRUE(body.done.load());
  EXPECT_FALSE(thread.IsRunning());
  thread.StopThread();  // and again
}

TEST(CBaseThreadTest, DestructorWaitsForTheBody) {
  // Declared outside the inner block so that it outlives the thread object, whose destructor runs
  // at the closing brace while the body still sleeps.
  SleepBody body(50ms);
  {
    CBaseThread thread;
    ASSERT_EQ(thread.StartThread("Download", &body, 0, 0, 0, 0), 1);
  }
  EXPECT_TRUE(body.done.load());
}

TEST(CBaseThreadTest, RestartsAfterAFinishedBodyThatWasNotJoined) {
  CBaseThread thread;
  GateBody body;
  body.Open();
  ASSERT_EQ(thread.StartThread("Download", &body, 7, 0, 0x400000, 0), 1);
  // Polls instead of calling StopThread, which would collect the finished thread. The second start
  // must meet one that has ended but was not joined.
  ASSERT_TRUE(WaitFor([&] { return !thread.IsRunning(); }, 5s));
  ASSERT_EQ(thread.StartThread("Download", &body, 9, 0, 0x400000, 0), 1);
  thread.StopThread();
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // in {7, 9}.
  EXPECT_EQ(body.params(), (std::vector<std::uint64_t>{7, 9}));
}

TEST(CBaseThreadTest, NameAndStackSizeReachTheThread) {
  struct Probe : IThreadFuncInterface {
    int ThreadFunc(std::uint64_t) override {
      char buffer[64] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      name = buffer;
      pthread_attr_t attr;
      // Asks for the attributes of the running thread, so the size is the real one and not merely
      // the requested one. If the call fails, stack stays 0 and the size check below fails.
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
      }
      return 0;
    }
    std::string name;
    std::size_t stack = 0;
  } probe;
  CBaseThread thread;
  ASSERT_EQ(thread.StartThread("DownloadWorkerThread", &probe, 0, 0, 0x400000, 0), 1);
  // The join must come before the checks: name and stack are plain fields written by the other
  // thread.
  thread.StopThread();
  // Linux keeps 15 characters of a thread name plus the terminator, so the 20 characters passed in
  // must arrive cut short; a name handed over whole would be rejected by pthread_setname_np.
  EXPECT_EQ(probe.name, "DownloadWorkerT");
  // A lower bound, because the system may round the stack up.
  EXPECT_GE(probe.stack, std::size_t{0x400000});

  EXPECT_EQ(thread.StartThread("Download", nullptr, 0, 0, 0, 0), 0);
  EXPECT_FALSE(thread.IsRunning());
}

TEST(CBaseThreadTest, ConcurrentStartAndStopNeverOverlapBodies) {
  struct Counting : IThreadFuncInterface {
    int ThreadFunc(std::uint64_t) override {
      // fetch_add returns the count before the addition, so anything but 0 means another body is
      // still inside. The sleep after it widens the window in which an overlap would show.
      if (active.fetch_add(1) != 0) overlapped.store(true);
      std::this_thread::sleep_for(100us);
      active.fetch_sub(1);
      runs.fetch_add(1);
      return 0;
    }
    std::atomic<int> active{0};
    std::atomic<int> runs{0};
    std::atomic<bool> overlapped{false};
  } body;
  CBaseThread thread;
  std::atomic<int> started{0};
  auto driver = [&](int seed) {
    for (int i = 0; i < 200; ++i) {
      if (thread.StartThread("Download", &body, 0, 0, 0, 0) == 1) started.fetch_add(1);
      // The seeds shift the stops against each other: driver 0 stops at i = 0, 3, 6 and driver 1
      // at i = 2, 5, 8, so starts in one thread meet stops in the other.
      if ((i + seed) % 3 == 0) thread.StopThread();
      (void)thread.IsRunning();
    }
  };
  std::thread a(driver, 0);
  std::thread b(driver, 1);
  a.join();
  b.join();
  // Waits for the last body, after which runs is final. Refused starts are not counted in started,
  // so equal totals mean that no accepted start lost its body.
  thread.StopThread();
  EXPECT_GT(started.load(), 0);
  EXPECT_EQ(body.runs.load(), started.load());
  EXPECT_FALSE(body.overlapped.load());
}

TEST(CBaseBufferTest, SizingKeepsTheValidBytesThatFit) {
  CBaseBuffer buffer;
  EXPECT_EQ(buffer.GetBuffer(), nullptr);
  EXPECT_FALSE(buffer.SetBufferSize(-1));
  ASSERT_TRUE(buffer.SetBufferSize(8));
  std::memcpy(buffer.GetBuffer(), "abcdefgh", 8);
  buffer.SetAvailSize(8);
  // Shrinking below the valid count lowers it as well, here from 8 to 4, and the first four bytes
  // stay.
  ASSERT_TRUE(buffer.SetBufferSize(4));
  EXPECT_EQ(buffer.GetAvailSize(), 4);
  EXPECT_EQ(std::memcmp(buffer.GetBuffer(), "abcd", 4), 0);
  // The valid count is held between 0 and the buffer size: 100 becomes 4, and -3 becomes 0.
  buffer.SetAvailSize(100);
  EXPECT_EQ(buffer.GetAvailSize(), 4);
  buffer.SetAvailSize(-3);
  EXPECT_EQ(buffer.GetAvailSize(), 0);
}

TEST(CBaseBufferTest, SetAndAppendCopyAfterTheValidBytes) {
  CBaseBuffer buffer;
  ASSERT_TRUE(buffer.SetBufferSize(16));
  ASSERT_TRUE(buffer.SetBuffer("abc", 3));
  ASSERT_TRUE(buffer.AppendBuffer("de", 2));
  EXPECT_EQ(buffer.GetAvailSize(), 5);
  EXPECT_EQ(buffer.GetBufferSize(), 16);
  // Appending the buffer to itself grows it while the source moves.
  ASSERT_TRUE(buffer.AppendBuffer(buffer.GetBuffer(), 5));
  // The call before needed 5 + 5 = 10 bytes and fit in 16. This one needs 10 + 10 = 20, so the
  // storage must grow while the source pointer leads into the old block.
  ASSERT_TRUE(buffer.AppendBuffer(buffer.GetBuffer(), 10));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetBuffer()), 20),
            "abcdeabcdeabcdeabcde");
  ASSERT_TRUE(buffer.SetBuffer("xy", 2));
  EXPECT_EQ(buffer.GetAvailSize(), 2);
  EXPECT_EQ(std::memcmp(buffer.GetBuffer(), "xy", 2), 0);
  // A refused append must leave the 2 valid bytes as they were, which the last check confirms.
  EXPECT_FALSE(buffer.AppendBuffer(nullptr, 1));
  EXPECT_FALSE(buffer.AppendBuffer("z", -1));
  EXPECT_EQ(buffer.GetAvailSize(), 2);
}

TEST(CPtrListCtrlTest, IndexesWithinTheCountOnly) {
  CPtrListCtrl list;
  int a = 0, b = 0;
  list.Add(&a);
  list.Add(&b);
  EXPECT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetAt(0), &a);
  EXPECT_EQ(list.GetAt(1), &b);
  EXPECT_EQ(list.GetAt(2), nullptr);
  EXPECT_EQ(list.GetAt(-1), nullptr);
  // The entries are addresses of local variables, so clearing the list must drop the pointers
  // without freeing what they point to.
  list.RemoveAll();
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(ReadFileDataWTest, WholeRegularFilesOnly) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // The length is given because of the zero byte at index 2; built from the literal alone, the
  // string would end after "fw".
  const std::string small("fw\0\x01\xff image", 11);
  struct Case {
    const char* what;
    std::function<std::string()> make;
    std::string expected;  // "" = refused
  } cases[] = {
      {"missing", [&] { return dir.path() + "/none.bin"; }, ""},
      {"directory", [&] { return dir.path(); }, ""},
      {"empty", [&] { return dir.Write("empty.bin", ""); }, ""},
      {"small", [&] { return dir.Write("small.bin", small); }, small},
      {"larger than INT32_MAX",
       [&] {
         const std::string path = dir.Write("huge.bin", "");
         const int fd = open(path.c_str(), O_WRONLY);
         // The sum is done in off_t, not int, and gives 2147483648, one more than the int result
         // of the read could express. ftruncate extends the file without any data being written by
         // the test.
         EXPECT_EQ(ftruncate(fd, off_t{INT32_MAX} + 1), 0);
         close(fd);
         return path;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint8_t sentinel = 0;
    // Starts at a real address, so a null afterwards proves that the refusal itself cleared the
    // output.
    std::uint8_t* data = &sentinel;
    const int n = ReadFileDataW(W(c.make()).c_str(), &data);
    if (c.expected.empty()) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(data, nullptr);
    } else {
      ASSERT_EQ(n, static_cast<int>(c.expected.size()));
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(n)),
                c.expected);
    }
    // Also reached after a refusal, so releasing a null pointer has to work.
    ReleaseFileData(data);
  }
}

TEST(ReadFileDataWTest, FifoIsRefusedWithoutBlocking) {
  TempDir dir;
  const std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Should the read block in open(), a writer showing up after 3 s releases it.
  std::atomic<bool> returned{false};
  std::thread rescue([&] {
    if (WaitFor([&] { return returned.load(); }, 3s)) return;
    while (!returned.load()) {
      // A non-blocking open for writing fails while no one has the FIFO open for reading, and
      // succeeds once a reader waits in open(), which lets that reader go on. Hence the loop.
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto start = Clock::now();
  std::uint8_t* data = nullptr;
  const int n = ReadFileDataW(W(fifo).c_str(), &data);
  // Must come before the join, since the rescue thread loops until it sees this flag.
  returned.store(true);
  rescue.join();
  EXPECT_EQ(n, 0);
  EXPECT_EQ(data, nullptr);
  // Below the 3 s after which the rescue steps in, so a read that had to be rescued fails here.
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(IsFileExistWTest, RegularFilesAndLinksToThem) {
  TempDir dir;
  const std::string file = dir.Write("a.bin", "x");
  ASSERT_EQ(symlink(file.c_str(), (dir.path() + "/link").c_str()), 0);
  ASSERT_EQ(symlink((dir.path() + "/gone").c_str(), (dir.path() + "/dangling").c_str()), 0);
  const struct {
    std::string path;
    int expected;
  } cases[] = {
      {file, 1},
      {dir.path() + "/link", 1},
      {dir.path(), 0},
      {dir.path() + "/dangling", 0},
      {dir.path() + "/missing", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    // Both sides are reduced to a yes or no, so any nonzero result counts as existing. Links are
    // judged by their target: the dangling one counts as missing.
    EXPECT_EQ(IsFileExistW(W(c.path).c_str()) != 0, c.expected != 0) << c.path;
  }
}

TEST(CombinePathNameWTest, JoinsWithOneSlashAndRefusesTooLong) {
  const struct {
    std::string folder, name, expected;
  } cases[] = {
      {"/opt/vid", "config.xml", "/opt/vid/config.xml"},
      {"/opt/vid/", "config.xml", "/opt/vid/config.xml"},
      {"/opt/vid//", "/config.xml", "/opt/vid/config.xml"},
      {"/", "config.xml", "/config.xml"},
      {"", "config.xml", "config.xml"},
  };
  // Slashes on both sides of the joint collapse into one, the root keeps its slash, and an empty
  // folder adds none, so the name stays relative.
  for (const auto& c : cases) {
    char16_t out[vid::kMaxPath];
    ASSERT_NE(CombinePathNameW(out, W(c.folder).c_str(), W(c.name).c_str()), 0) << c.folder;
    EXPECT_EQ(vid::Narrow(out), c.expected);
  }

  // 250 + '/' + 8 = 259 characters fit with the terminator; one more does not.
  const std::u16string folder = u"/" + std::u16string(249, u'd');
  char16_t out[vid::kMaxPath];
  ASSERT_NE(CombinePathNameW(out, folder.c_str(), u"12345678"), 0);
  EXPECT_EQ(vid::WideLength(out), 259u);
  // Planted so that the check after the refused call can tell a cleared output from an untouched
  // one.
  out[0] = u'x';
  EXPECT_EQ(CombinePathNameW(out, folder.c_str(), u"123456789"), 0);
  EXPECT_EQ(out[0], u'\0');

  // The output may be the folder's own buffer.
  char16_t inPlace[vid::kMaxPath] = u"/opt/vid";
  ASSERT_NE(CombinePathNameW(inPlace, inPlace, u"Skin"), 0);
  EXPECT_EQ(vid::Narrow(inPlace), "/opt/vid/Skin");
}

std::string FolderOfThisExecutable() {
  // The kernel stores the path the program was launched with here, which gives an expected value
  // that does not come from the function under test. A relative path is resolved against the
  // current directory, so that must not have changed since the launch.
  const char* launched = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
  const std::filesystem::path exe = std::filesystem::canonical(launched);
  return exe.parent_path().string();
}

TEST(GetProgramPathTest, FolderOfTheExecutableOfAProcess) {
  const std::string expected = FolderOfThisExecutable();
  char16_t wide[vid::kMaxPath];
  char narrow[vid::kMaxPath];
  ASSERT_NE(GetProgramPathW(static_cast<std::uint32_t>(getpid()), wide), 0);
  EXPECT_EQ(vid::Narrow(wide), expected);
  ASSERT_NE(GetProgramPathA(static_cast<std::uint32_t>(getpid()), narrow), 0);
  EXPECT_EQ(std::string(narrow), expected);

  // Another process, found through its own /proc entry.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Without this the child would hold a write end of its own pipe, and its read would not see
    // the end when the parent closes the other one.
    close(gate[1]);
    // Ends the child by signal if the gate is not released within 10 s.
    alarm(10);
    char byte;
    (void)!read(gate[0], &byte, 1);
    // Leaves without gtest's or the parent's exit handlers running a second time in the child.
    _exit(0);
  }
  close(gate[0]);
  // The child was forked without exec, so it runs the same executable and must report the same
  // folder.
  EXPECT_NE(GetProgramPathW(static_cast<std::uint32_t>(child), wide), 0);
  EXPECT_EQ(vid::Narrow(wide), expected);
  close(gate[1]);
  int status = 0;
  waitpid(child, &status, 0);

  wide[0] = u'x';
  // Far above the largest process id Linux hands out, so no such process can exist.
  EXPECT_EQ(GetProgramPathW(static_cast<std::uint32_t>(INT_MAX), wide), 0);
  EXPECT_EQ(wide[0], u'\0');
}

TEST(GetFileVersionWTest, VersionTextWithinTheCapacity) {
  char16_t out[vid::kMaxPath] = {};
  ASSERT_NE(GetFileVersionW(u"/any/vid-arer", out, vid::kMaxPath), 0);
  const std::string text = vid::Narrow(out);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(V\d+\.\d+\.\d+)"))) << text;

  // Counts the terminator: a text of six characters such as V1.2.3 needs a capacity of 7.
  const int exact = static_cast<int>(text.size()) + 1;
  char16_t fit[vid::kMaxPath] = {};
  // The empty path must give the same text as the made-up one above, so the version does not
  // depend on the file named.
  EXPECT_NE(GetFileVersionW(u"", fit, exact), 0);
  EXPECT_EQ(vid::Narrow(fit), text);
  char16_t small[vid::kMaxPath];
  // Filled with x to show what the refused call touched: index 0 is cleared, while index exact -
  // 1, the first one outside the stated capacity, keeps its x.
  std::fill(std::begin(small), std::end(small), u'x');
  EXPECT_EQ(GetFileVersionW(u"", small, exact - 1), 0);
  EXPECT_EQ(small[0], u'\0');
  EXPECT_EQ(small[exact - 1], u'x');  // nothing written past the capacity
}

TEST(MsSleepTest, BlocksForTheGivenTime) {
  auto start = Clock::now();
  MS_Sleep(50);
  EXPECT_GE(Clock::now() - start, 50ms);
  start = Clock::now();
  MS_Sleep(0);
  // Zero and negative times must return at once rather than wrap into a huge wait.
  MS_Sleep(-5);
  EXPECT_LT(Clock::now() - start, 20ms);
}

}  // namespace
