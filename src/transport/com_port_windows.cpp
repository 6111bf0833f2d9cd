// The system's side of the COM link's seam: each call the Win32 function of its name, the steady
// clock, and the device path of a COM name.
#include "transport/com_port_windows.h"

#include <algorithm>
#include <thread>

#include "transport/com_port_rules.h"
#include "transport/win32_text.h"

namespace vid::win {
namespace {

// The rules name Win32's errors by number so that Linux can test them; they must be the system's
// (433, no such device, is missing from the MinGW headers).
static_assert(com::kErrorFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(com::kErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(com::kErrorAccessDenied == ERROR_ACCESS_DENIED);
static_assert(com::kErrorInvalidHandle == ERROR_INVALID_HANDLE);
static_assert(com::kErrorBadUnit == ERROR_BAD_UNIT);
static_assert(com::kErrorNotReady == ERROR_NOT_READY);
static_assert(com::kErrorBadCommand == ERROR_BAD_COMMAND);
static_assert(com::kErrorGenFailure == ERROR_GEN_FAILURE);
static_assert(com::kErrorSharingViolation == ERROR_SHARING_VIOLATION);
static_assert(com::kErrorDevNotExist == ERROR_DEV_NOT_EXIST);
static_assert(com::kErrorInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(com::kErrorSemTimeout == ERROR_SEM_TIMEOUT);
static_assert(com::kErrorInvalidName == ERROR_INVALID_NAME);
static_assert(com::kErrorBusy == ERROR_BUSY);
static_assert(com::kErrorOperationAborted == ERROR_OPERATION_ABORTED);
static_assert(com::kErrorDeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED);
static_assert(com::kErrorPrivilegeNotHeld == ERROR_PRIVILEGE_NOT_HELD);
static_assert(com::kErrorDeviceRemoved == ERROR_DEVICE_REMOVED);

// Holds no state of its own, so one object can serve several links. A failed call returns FALSE or
// INVALID_HANDLE_VALUE, and its cause must be fetched with LastError before another Win32 call can
// overwrite it.
class SystemApi final : public ComApi {
 public:
  HANDLE Create(const std::wstring& device) override {
    // Share mode 0 makes the open exclusive, and OPEN_EXISTING is required for a device. Without
    // FILE_FLAG_OVERLAPPED the handle is synchronous, so reads and writes block for as long as the
    // time-outs set on the port allow.
    return CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  BOOL GetState(HANDLE handle, DCB* dcb) override { return GetCommState(handle, dcb); }
  BOOL SetState(HANDLE handle, DCB* dcb) override { return SetCommState(handle, dcb); }
  BOOL SetTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) override {
    return SetCommTimeouts(handle, timeouts);
  }
  BOOL Read(HANDLE handle, void* buffer, DWORD count, DWORD* done) override {
    // The null OVERLAPPED fits the synchronous handle. A time-out is no failure: ReadFile returns
    // TRUE with fewer bytes in done, perhaps 0, so callers must look at the count as well as the
    // result.
    return ReadFile(handle, buffer, count, done, nullptr);
  }
  BOOL Write(HANDLE handle, const void* buffer, DWORD count, DWORD* done) override {
    return WriteFile(handle, buffer, count, done, nullptr);
  }
  BOOL ClearError(HANDLE handle, DWORD* errors, COMSTAT* status) override {
    // Besides filling status, whose cbOutQue tells Drain how many bytes still wait, this clears
    // the port's error condition.
    return ClearCommError(handle, errors, status);
  }
  BOOL Purge(HANDLE handle, DWORD flags) override { return PurgeComm(handle, flags); }
  BOOL Escape(HANDLE handle, DWORD function) override {
    return EscapeCommFunction(handle, function);
  }
  BOOL Flush(HANDLE handle) override { return FlushFileBuffers(handle); }
  void Setup(HANDLE handle, DWORD in, DWORD out) override { SetupComm(handle, in, out); }
  void Close(HANDLE handle) override { CloseHandle(handle); }
  // The value belongs to the calling thread, so it must be read on the thread whose call failed.
  DWORD LastError() override { return GetLastError(); }
  std::string ErrorText(DWORD error) override { return Win32ErrorText(error); }
  Clock::time_point Now() override { return Clock::now(); }
  void SleepFor(Clock::duration pause) override { std::this_thread::sleep_for(pause); }
};

}  // namespace

// The object is built on the first call, once even if threads race for it, and lasts until the
// program exits. Links keep a reference to it, so it must outlive them.
ComApi& SystemComApi() {
  static SystemApi api;
  return api;
}

std::wstring ComDevicePath(const std::string& path) {
  // The length test comes first: it guards the three indexed characters and demands at least one
  // digit, so "COM" alone is not a match.
  const bool bareCom =
      path.size() > 3 && (path[0] == 'C' || path[0] == 'c') && (path[1] == 'O' || path[1] == 'o') &&
      (path[2] == 'M' || path[2] == 'm') &&
      std::all_of(path.begin() + 3, path.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Win32 knows only COM1 to COM9 as plain names, so higher ports need the device prefix, which
  // works for the low ones too: "com12" becomes \\.\COM12. Anything else, such as a path that
  // already has the prefix, is only converted to wide characters.
  return bareCom ? L"\\\\.\\COM" + WideFromUtf8(path.substr(3)) : WideFromUtf8(path);
}

}  // namespace vid::win
