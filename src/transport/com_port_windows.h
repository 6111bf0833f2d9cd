// Win32 COM-port primitives on a HANDLE: open exclusively at any rate, reads and writes bounded by
// a deadline, drain, discard. The Windows link (com_link_windows.cpp) is built on them, and so is
// the device library's serial link until it holds an ILink.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "transport/link.h"

namespace vid::win {

// "COM7" or "com7" -> "\\.\COM7" (numbers past 9 need the device namespace); anything else as is.
std::wstring ComDevicePath(const std::string& path);

// Opens path at baud, raw 8N1, no flow control, DTR and RTS on, pending input and output purged.
// *handle := the port on kNone, INVALID_HANDLE_VALUE otherwise.
LinkError OpenComPort(const std::string& path, std::uint32_t baud, HANDLE* handle);

// Reads until count bytes (or, with some, at least one) arrived or timeoutMs passed. *hungUp
// becomes true when the driver reported the port gone.
int ReadComPort(HANDLE handle, std::uint8_t* buffer, int count, int timeoutMs, bool some,
                bool* hungUp);
int WriteComPort(HANDLE handle, const std::uint8_t* buffer, int count, int timeoutMs, bool* hungUp);
// True once the driver's output queue is empty, at most timeoutMs from now.
bool DrainComPort(HANDLE handle, std::uint32_t baud, int timeoutMs);
void DiscardComInput(HANDLE handle);

}  // namespace vid::win
