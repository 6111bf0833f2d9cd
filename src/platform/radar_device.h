// The device interface library: the serial link to the radar device, its command channel (framing,
// acknowledgement by answer, transparent retries; wire format in docs/protocol.md), and raw byte
// I/O for the loaders that speak their own protocol.
//
// Results of the command functions are 16-bit: 0 success, a callback's own non-zero status, or
//   kTeskNoAnswer  (0xA001) no valid answer within the time-out,
//   kTeskLinkError (0xA005) no handle, port not open, a write that fell short, or a bad argument.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr std::uint16_t kTeskNoAnswer = 0xA001;
inline constexpr std::uint16_t kTeskLinkError = 0xA005;

// The handle is an object with three virtual operations, in this order.
class IRadarDevice {
 public:
  // Reads into buffer. flag 1: until count bytes arrived or the time-out passed; any other flag:
  // returns once at least one byte arrived. Returns the count read (short = the time passed).
  virtual int ReadBytes(std::uint8_t* buffer, int count, int milliseconds, int flag) = 0;
  // Writes count bytes within the time-out; returns the count written.
  virtual int WriteBytes(const std::uint8_t* buffer, int count, int milliseconds) = 0;
  // Lets the line settle after a burst of output: waits until the output has left, then drops
  // what the device sends until milliseconds have passed, always the whole time. Returns 0.
  virtual int Settle(int milliseconds) = 0;

 protected:
  virtual ~IRadarDevice() = default;
};

using TESK_DEVICE_HANDLE = IRadarDevice*;

// Called with the answer body of a command. reserved is null. A non-zero result fails the call
// and becomes its result.
using TeskResponseCallback = std::uint16_t (*)(void* reserved, const std::uint8_t* data, int count,
                                               void* user);

// Why the last call on a handle failed, for front ends that tell the user what to do.
enum class TeskDeviceError {
  kNone,
  kNoSuchPort,        // no port has that number, or its device is gone
  kPermissionDenied,  // the user may not open the device
  kPortBusy,          // another program holds it
  kUnsupportedBaud,
  kNotOpen,
  kNoAnswer,    // the device did not answer within the time-out
  kLinkLost,    // the other side hung up
  kPortFailed,  // the system failed a read or write on the open port (the text says how)
  kIoError,
};

TESK_DEVICE_HANDLE Tesk_Interface_RadarDevice_Serial_Create();
// Closes the port if open and frees the handle. Harmless on null.
void Tesk_Interface_RadarDevice_Serial_Destroy(TESK_DEVICE_HANDLE handle);

// Opens port COM<portNumber> at baudRate, raw 8N1. dataFormat (2), flowControl (0) and reserved (0)
// are accepted as the callers pass them; answerMs (150) is the least time one attempt of a command
// waits for its answer before it is sent again. An open handle is closed and opened again. Returns
// non-zero when the port is open; 0 (nothing left open) when the number names no port, the port
// is busy or forbidden, or the baud rate is 0, negative or refused.
int Tesk_Interface_RadarDevice_Serial_OpenByPortNum(TESK_DEVICE_HANDLE handle, int portNumber,
                                                    int baudRate, int dataFormat, int flowControl,
                                                    int reserved, int answerMs);
void Tesk_Interface_RadarDevice_Serial_Close(TESK_DEVICE_HANDLE handle);

// Asks the device to enter command mode: up to attempts tries, each waiting attemptMs for the
// answer. Non-zero when the device confirmed.
int Tesk_Interface_RadarDevice_StartCmdMode(TESK_DEVICE_HANDLE handle, int attempts, int attemptMs);
// Asks the device to leave command mode. Non-zero when it confirmed.
int Tesk_Interface_RadarDevice_StopCmdMode(TESK_DEVICE_HANDLE handle);

// Sends command code with its payload and waits at most timeoutMs for the answer, sending again
// when a frame is lost or damaged. The answer body goes to callback(nullptr, body, count, user);
// with no callback a received answer counts as success. Returns 0 only after the callback got the
// answer and returned 0.
std::uint16_t Tesk_Interface_RadarDevice_Protocol_SendCommand(TESK_DEVICE_HANDLE handle,
                                                              std::uint16_t code,
                                                              const std::uint8_t* payload,
                                                              int length,
                                                              TeskResponseCallback callback,
                                                              void* user, int timeoutMs);
// Sends command code once and does not wait for an answer (the device sends none). 0 when the
// frame was written whole.
std::uint16_t Tesk_Interface_RadarDevice_Protocol_SendCommand_NoCheckAck(
    TESK_DEVICE_HANDLE handle, std::uint16_t code, const std::uint8_t* payload, int length);

// Writes raw bytes (no framing) within timeoutMs; returns the count written.
int Tesk_Interface_RadarDevice_WriteCmdData(TESK_DEVICE_HANDLE handle, const std::uint8_t* data,
                                            int length, int timeoutMs);

// Why the last failing call on this handle failed (kNone after a success), and an English text
// naming the port and the reason, e.g. "/dev/ttyUSB0: no such port". A refused open tells its cause
// as far as the system does: "/dev/ttyUSB0: port is in use by another program, held by process
// 1234 (minicom)"; for a port this user may not open, the access diagnosis with its fix
// (PortAccessProblem, transport/port_access.h).
TeskDeviceError Tesk_Interface_RadarDevice_GetLastError(TESK_DEVICE_HANDLE handle);
const char* Tesk_Interface_RadarDevice_GetLastErrorText(TESK_DEVICE_HANDLE handle);
// The device path of the open port ("" when none).
const char* Tesk_Interface_RadarDevice_GetPortPath(TESK_DEVICE_HANDLE handle);

// Blocks for milliseconds on the handle's own clock, open or not: for a pause an operation owes the
// device between calls (a port coming back after a restart). Over an in-memory line it costs no
// wall time.
void Tesk_Interface_RadarDevice_Pause(TESK_DEVICE_HANDLE handle, int milliseconds);
// The same pause, ended early once *stop is non-zero (looked at every 50 ms of it at most): the
// user's stop request during a wait the device is owed. Non-zero when the whole pause passed.
int Tesk_Interface_RadarDevice_PauseUnlessStopped(TESK_DEVICE_HANDLE handle, int milliseconds,
                                                  const std::atomic<std::int32_t>* stop);
