// The common utility library: threads, byte buffers, pointer lists, whole-file reads, the program's
// own path, path joining, file tests, serial-port names, the version text and sleeping.
// Wide texts are UTF-16 (char16_t); narrow texts are UTF-8. Path buffers hold vid::kMaxPath (260)
// characters, terminator included.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <vector>

// The body a CBaseThread runs.
class IThreadFuncInterface {
 public:
  virtual ~IThreadFuncInterface() = default;
  // Runs on the worker thread with the parameter given to StartThread; returns 0.
  virtual int ThreadFunc(std::uint64_t param) = 0;
};

// One worker thread that runs one body at a time.
class CBaseThread {
 public:
  CBaseThread();
  CBaseThread(const CBaseThread&) = delete;
  CBaseThread& operator=(const CBaseThread&) = delete;
  // Waits for a running body, as StopThread does.
  virtual ~CBaseThread();

  // Runs body->ThreadFunc(param) on a new thread and returns at once. name names the thread (the
  // first 15 bytes reach the kernel); priority is reserved (0); stackSize is the thread's stack in
  // bytes (0 = the system default); flags is reserved (0).
  // Returns 1 when the thread was started, 0 when it was refused: a body still runs, body is null,
  // or the system could not create the thread.
  int StartThread(const char* name, IThreadFuncInterface* body, std::uint64_t param, int priority,
                  int stackSize, int flags);

  // Returns only after the running body (if any) has returned. It does not ask the body to stop;
  // the owner sets its own stop flag first. Safe to call when nothing runs, and more than once.
  void StopThread();

  // True from a successful StartThread until the body has returned.
  bool IsRunning() const;

 private:
  void JoinLocked();

  mutable std::mutex mutex_;
  pthread_t thread_{};
  bool joinable_ = false;
  std::atomic<bool> running_{false};
};

// A growable byte buffer with a count of valid bytes.
class CBaseBuffer {
 public:
  CBaseBuffer() = default;
  virtual ~CBaseBuffer() = default;

  // Makes room for n bytes; keeps the valid bytes that still fit. Returns false on n < 0.
  bool SetBufferSize(int n);
  // Marks the first n bytes valid (clamped to the buffer size).
  void SetAvailSize(int n);
  // The first byte; callers write through it after SetBufferSize. Null while the buffer is empty.
  std::uint8_t* GetBuffer();
  const std::uint8_t* GetBuffer() const;
  int GetBufferSize() const;
  int GetAvailSize() const;
  // Contents := a copy of n bytes from p.
  bool SetBuffer(const void* p, int n);
  // Copies n bytes from p right after the valid bytes, growing the buffer as needed.
  bool AppendBuffer(const void* p, int n);

 private:
  std::vector<std::uint8_t> bytes_;
  int avail_ = 0;
};

// A list of untyped pointers; its owner decides what they point to and frees them.
class CPtrListCtrl {
 public:
  CPtrListCtrl() = default;
  virtual ~CPtrListCtrl() = default;

  int GetCount() const;
  // Entry i, 0 <= i < GetCount(); null outside that range.
  void* GetAt(int i) const;
  void Add(void* p);
  // Forgets every entry without freeing it.
  void RemoveAll();

 private:
  std::vector<void*> items_;
};

// Folder of the executable of process pid (no trailing separator) into out (260 characters).
// Returns non-zero on success; on failure out holds the empty text.
int GetProgramPathW(std::uint32_t pid, char16_t* out);
int GetProgramPathA(std::uint32_t pid, char* out);

// out (260 characters) := folder and name joined by one '/'. Returns 0, with out empty, when the
// result would not fit.
int CombinePathNameW(char16_t* out, const char16_t* folder, const char16_t* name);

// Reads the whole file. Returns its size and *data := a new buffer; returns 0 with *data := null
// when the file cannot be read, is not a regular file, is empty, or is larger than INT32_MAX bytes.
int ReadFileDataW(const char16_t* path, std::uint8_t** data);
void ReleaseFileData(std::uint8_t* data);

// Non-zero when path names an existing regular file (a link to one counts).
int IsFileExistW(const char16_t* path);

// Appends one new wide text per serial port, "COM" and its number, in ascending number order
// (see transport/port_list.h for the numbering). Returns the count added.
int EnumSerialPortNameW(CPtrListCtrl& list);
// Frees the entries EnumSerialPortNameW added and empties the list; fine for an empty list.
void FreeSerialPortNameA(CPtrListCtrl& list);

// out (capacity characters, zero-filled by the caller) := the program's version text, "V" and the
// project version (e.g. "V0.1.0"), compiled in. Returns non-zero on success.
int GetFileVersionW(const char16_t* file, char16_t* out, int capacity);

// Blocks the calling thread for ms milliseconds (nothing for ms <= 0).
void MS_Sleep(int ms);
