// The common utility library, the parts every OS shares: the worker thread on a pthread (MinGW's
// winpthreads on Windows), buffers, the program's folder (transport/program_folder.h), path joining,
// port names, the version text and sleeping. File reads are in common_utility_posix.cpp and
// _windows.cpp.
#include "platform/common_utility.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "platform/common_utility_os.h"
#include "platform/text.h"
#include "transport/port_list.h"
#include "transport/program_folder.h"

namespace {

struct ThreadStart {
  std::atomic<bool>* running;
  IThreadFuncInterface* body;
  std::uint64_t param;
  char name[16];
};

// The kernel keeps 15 bytes of a thread name; cut at a UTF-8 boundary so it stays readable.
void CopyThreadName(char (&out)[16], const char* name) {
  out[0] = '\0';
  if (name == nullptr) return;
  std::size_t n = std::strlen(name);
  if (n > 15) {
    n = 15;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, name, n);
  out[n] = '\0';
}

void* ThreadMain(void* arg) {
  ThreadStart* start = static_cast<ThreadStart*>(arg);
  if (start->name[0] != '\0') pthread_setname_np(pthread_self(), start->name);
  start->body->ThreadFunc(start->param);
  std::atomic<bool>* running = start->running;
  delete start;
  running->store(false, std::memory_order_release);
  return nullptr;
}

}  // namespace

// ---- CBaseThread ----

CBaseThread::CBaseThread() = default;

CBaseThread::~CBaseThread() {
  StopThread();
}

int CBaseThread::StartThread(const char* name, IThreadFuncInterface* body, std::uint64_t param,
                             int /*priority*/, int stackSize, int /*flags*/) {
  if (body == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_.load(std::memory_order_acquire)) return 0;
  // An earlier body has returned but its thread was never joined.
  if (joinable_) JoinLocked();

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 0;
  if (stackSize > 0) pthread_attr_setstacksize(&attr, vid::detail::ThreadStackBytes(stackSize));

  auto* start = new (std::nothrow) ThreadStart{&running_, body, param, {}};
  if (start == nullptr) {
    pthread_attr_destroy(&attr);
    return 0;
  }
  CopyThreadName(start->name, name);

  running_.store(true, std::memory_order_release);
  const int rc = pthread_create(&thread_, &attr, ThreadMain, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    running_.store(false, std::memory_order_release);
    delete start;
    return 0;
  }
  joinable_ = true;
  return 1;
}

void CBaseThread::StopThread() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (joinable_) JoinLocked();
}

bool CBaseThread::IsRunning() const {
  return running_.load(std::memory_order_acquire);
}

void CBaseThread::JoinLocked() {
  // A body that stops its own thread cannot wait for itself; its owner joins it later.
  if (pthread_equal(thread_, pthread_self())) return;
  pthread_join(thread_, nullptr);
  joinable_ = false;
}

// ---- CBaseBuffer ----

bool CBaseBuffer::SetBufferSize(int n) {
  if (n < 0) return false;
  try {
    bytes_.resize(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (avail_ > n) avail_ = n;
  return true;
}

void CBaseBuffer::SetAvailSize(int n) {
  const int size = GetBufferSize();
  avail_ = n < 0 ? 0 : (n > size ? size : n);
}

std::uint8_t* CBaseBuffer::GetBuffer() {
  return bytes_.empty() ? nullptr : bytes_.data();
}

const std::uint8_t* CBaseBuffer::GetBuffer() const {
  return bytes_.empty() ? nullptr : bytes_.data();
}

int CBaseBuffer::GetBufferSize() const {
  return static_cast<int>(bytes_.size());
}

int CBaseBuffer::GetAvailSize() const {
  return avail_;
}

bool CBaseBuffer::SetBuffer(const void* p, int n) {
  if (n < 0 || (p == nullptr && n > 0)) return false;
  avail_ = 0;
  return AppendBuffer(p, n);
}

bool CBaseBuffer::AppendBuffer(const void* p, int n) {
  if (n < 0 || (p == nullptr && n > 0)) return false;
  if (n == 0) return true;
  const long long needed = static_cast<long long>(avail_) + n;
  if (needed > std::numeric_limits<int>::max()) return false;
  // p may point into this buffer, which growing moves.
  const auto* src = static_cast<const std::uint8_t*>(p);
  const bool inside =
      !bytes_.empty() && src >= bytes_.data() && src < bytes_.data() + bytes_.size();
  const std::size_t offset = inside ? static_cast<std::size_t>(src - bytes_.data()) : 0;
  if (needed > GetBufferSize()) {
    try {
      bytes_.resize(static_cast<std::size_t>(needed));
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (inside) src = bytes_.data() + offset;
  }
  std::memmove(bytes_.data() + avail_, src, static_cast<std::size_t>(n));
  avail_ = static_cast<int>(needed);
  return true;
}

// ---- CPtrListCtrl ----

int CPtrListCtrl::GetCount() const {
  return static_cast<int>(items_.size());
}

void* CPtrListCtrl::GetAt(int i) const {
  return i >= 0 && i < GetCount() ? items_[static_cast<std::size_t>(i)] : nullptr;
}

void CPtrListCtrl::Add(void* p) {
  items_.push_back(p);
}

void CPtrListCtrl::RemoveAll() {
  items_.clear();
}

// ---- paths and files ----

int GetProgramPathW(std::uint32_t pid, char16_t* out) {
  if (out == nullptr) return 0;
  out[0] = u'\0';
  const std::optional<std::u16string> folder = vid::Utf8ToUtf16(vid::ProgramFolderOf(pid));
  if (!folder || folder->empty() || folder->size() >= vid::kMaxPath) return 0;
  vid::CopyWide(out, vid::kMaxPath, *folder);
  return 1;
}

int GetProgramPathA(std::uint32_t pid, char* out) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  const std::string folder = vid::ProgramFolderOf(pid);
  if (folder.empty() || folder.size() >= vid::kMaxPath) return 0;
  std::memcpy(out, folder.c_str(), folder.size() + 1);
  return 1;
}

int CombinePathNameW(char16_t* out, const char16_t* folder, const char16_t* name) {
  if (out == nullptr) return 0;
  std::u16string_view dir = folder ? std::u16string_view(folder, vid::WideLength(folder)) : u"";
  std::u16string_view file = name ? std::u16string_view(name, vid::WideLength(name)) : u"";
  while (!dir.empty() && dir.back() == u'/') dir.remove_suffix(1);
  while (!file.empty() && file.front() == u'/') file.remove_prefix(1);
  const bool hadFolder = folder != nullptr && folder[0] != u'\0';
  // Built aside first: out may be the folder's own buffer.
  std::u16string joined(dir);
  if (hadFolder) joined.push_back(u'/');
  joined.append(file);
  if (joined.size() + 1 > vid::kMaxPath) {
    out[0] = u'\0';
    return 0;
  }
  vid::CopyWide(out, vid::kMaxPath, joined);
  return 1;
}

// ---- files ----

void ReleaseFileData(std::uint8_t* data) {
  delete[] data;
}

// ---- serial-port names ----

int EnumSerialPortNameW(CPtrListCtrl& list) {
  int added = 0;
  for (const vid::SerialPortInfo& port : vid::EnumerateSerialPorts()) {
    const std::u16string name = vid::Widen(port.name);
    auto* entry = new (std::nothrow) char16_t[name.size() + 1];
    if (entry == nullptr) break;
    vid::CopyWide(entry, name.size() + 1, name);
    list.Add(entry);
    ++added;
  }
  return added;
}

void FreeSerialPortNameA(CPtrListCtrl& list) {
  for (int i = 0; i < list.GetCount(); ++i) delete[] static_cast<char16_t*>(list.GetAt(i));
  list.RemoveAll();
}

// ---- version and sleep ----

int GetFileVersionW(const char16_t* /*file*/, char16_t* out, int capacity) {
  if (out == nullptr || capacity <= 0) return 0;
  static constexpr char16_t kVersion[] = u"V" VID_ARER_VERSION;
  constexpr std::size_t kLength = sizeof kVersion / sizeof kVersion[0] - 1;
  if (kLength + 1 > static_cast<std::size_t>(capacity)) {
    out[0] = u'\0';
    return 0;
  }
  vid::CopyWide(out, static_cast<std::size_t>(capacity), std::u16string_view(kVersion, kLength));
  return 1;
}

void MS_Sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
