// The Win32 COM port under the Windows link: the system calls it makes, behind a seam a test fills
// with a model of a driver (what real Windows does where Wine does otherwise), and the link on it.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "transport/link.h"

namespace vid::win {

// The calls and the clock of one COM link. Each call is the Win32 function of its name; a failing
// one leaves its error for LastError.
class ComApi {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~ComApi() = default;
  // CreateFileW for reading and writing, no sharing.
  virtual HANDLE Create(const std::wstring& device) = 0;
  virtual BOOL GetState(HANDLE handle, DCB* dcb) = 0;
  virtual BOOL SetState(HANDLE handle, DCB* dcb) = 0;
  virtual BOOL SetTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) = 0;
  virtual BOOL Read(HANDLE handle, void* buffer, DWORD count, DWORD* done) = 0;
  virtual BOOL Write(HANDLE handle, const void* buffer, DWORD count, DWORD* done) = 0;
  virtual BOOL ClearError(HANDLE handle, DWORD* errors, COMSTAT* status) = 0;
  virtual BOOL Purge(HANDLE handle, DWORD flags) = 0;
  virtual BOOL Escape(HANDLE handle, DWORD function) = 0;      // EscapeCommFunction
  virtual BOOL Flush(HANDLE handle) = 0;                       // FlushFileBuffers
  virtual void Setup(HANDLE handle, DWORD in, DWORD out) = 0;  // SetupComm
  virtual void Close(HANDLE handle) = 0;
  virtual DWORD LastError() = 0;
  virtual std::string ErrorText(DWORD error) = 0;
  virtual Clock::time_point Now() = 0;
  virtual void SleepFor(Clock::duration pause) = 0;
};

// The system's calls and its steady clock.
ComApi& SystemComApi();

// "COM7" or "com7" -> "\\.\COM7" (numbers past 9 need the device namespace); anything else as is.
std::wstring ComDevicePath(const std::string& path);

// A link over api, whose waits run on api's clock; api must outlive it. CreateSystemLink() is this
// over SystemComApi().
std::unique_ptr<ILink> CreateComLink(ComApi& api);

}  // namespace vid::win
