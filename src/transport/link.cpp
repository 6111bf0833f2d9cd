// What every backend shares: the texts of the link errors.
#include "transport/link.h"

namespace vid {

const char* LinkErrorText(LinkError error) {
  switch (error) {
    case LinkError::kNone:
      return "no error";
    case LinkError::kNoSuchPort:
      return "no such port";
    case LinkError::kPermissionDenied:
      return "permission denied";
    case LinkError::kPortBusy:
      return "port is in use by another program";
    case LinkError::kUnsupportedBaud:
      return "baud rate not supported";
    case LinkError::kNotATerminal:
      return "not a serial port";
    case LinkError::kTooManyOpenFiles:
      return "too many open files: the process may hold no more descriptors (ulimit -n)";
    case LinkError::kIoError:
      return "input/output error";
    case LinkError::kNotOpen:
      return "port not open";
  }
  return "unknown error";
}

}  // namespace vid
