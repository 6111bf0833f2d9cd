// The Windows COM link's decisions from what the system answered, table-tested on every system:
// the errors after which the port is gone (a pulled USB adapter), why an open fails, and what the
// rate read back after SetCommState says.
#include "transport/com_port_rules.h"

#include <gtest/gtest.h>

namespace vid::com {
namespace {

TEST(ComPortRules, ErrorsOfAPulledAdapterMeanThePortIsGone) {
  struct Row {
    std::uint32_t error;
    bool gone;
  };
  const Row rows[] = {
      {kErrorOperationAborted, true},    // 995: the driver aborted the pending I/O
      {kErrorSemTimeout, true},          // 121
      {kErrorNoSuchDevice, true},        // 433
      {kErrorDeviceNotConnected, true},  // 1167
      {kErrorBadCommand, true},          // 22
      {kErrorDeviceRemoved, true},
      {kErrorGenFailure, true},
      {kErrorAccessDenied, true},
      {kErrorNotReady, true},  // Wine, the other side of its tty closed
      {kErrorInvalidParameter, false},
      {kErrorBusy, false},
      {0, false},
      {1117, false},  // an I/O device error: ends the wait, named as it is
  };
  for (const Row& row : rows) EXPECT_EQ(MeansPortGone(row.error), row.gone) << row.error;
}

TEST(ComPortRules, OpenErrorsSayWhyThePortDoesNotOpen) {
  struct Row {
    std::uint32_t error;
    LinkError link;
  };
  const Row rows[] = {
      {kErrorFileNotFound, LinkError::kNoSuchPort},
      {kErrorNoSuchDevice, LinkError::kNoSuchPort},
      {kErrorDeviceNotConnected, LinkError::kNoSuchPort},
      {kErrorAccessDenied, LinkError::kPortBusy},  // no sharing: a second open is refused so
      {kErrorSharingViolation, LinkError::kPortBusy},
      {kErrorPrivilegeNotHeld, LinkError::kPermissionDenied},
      {kErrorGenFailure, LinkError::kIoError},
  };
  for (const Row& row : rows) EXPECT_EQ(OpenError(row.error), row.link) << row.error;
}

TEST(ComPortRules, TheRateReadBackDecides) {
  struct Row {
    const char* name;
    std::uint32_t asked;
    RateAnswer answer;
    LinkError error;
    const char* why;
  };
  const Row rows[] = {
      {"Set", 115200, {true, 0, "", true, 115200}, LinkError::kNone, ""},
      {"DivisorRate", 256000, {true, 0, "", true, 255999}, LinkError::kNone, ""},
      // What Wine does with 256000: accepts it and sets 38400.
      {"OtherRate",
       256000,
       {true, 0, "", true, 38400},
       LinkError::kUnsupportedBaud,
       "the driver set 38400 baud for 256000 baud"},
      {"Refused",
       921600,
       {false, kErrorInvalidParameter, "The parameter is incorrect", false, 0},
       LinkError::kUnsupportedBaud,
       "the driver refuses 921600 baud"},
      {"OtherFailure",
       9600,
       {false, kErrorGenFailure,
        "A device attached to the system is not "
        "functioning",
        false, 0},
       LinkError::kIoError,
       "setting 9600 baud failed: A device attached to the system is not functioning"},
      {"NoReadBack",
       9600,
       {true, 0, "The handle is invalid", false, 0},
       LinkError::kIoError,
       "reading 9600 baud back failed: The handle is invalid"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RateVerdict verdict = CheckRate(row.asked, row.answer);
    EXPECT_EQ(verdict.error, row.error);
    EXPECT_EQ(verdict.why, row.why);
  }
}

}  // namespace
}  // namespace vid::com
