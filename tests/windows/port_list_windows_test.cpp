// The Windows port list: COM names numbered as Windows numbers them, aliases for other paths, and
// the virtual device's port (VID_ARER_TEST_PORT) found by every lookup.
#include <gtest/gtest.h>

#include <algorithm>

#include "transport/port_list.h"
#include "windows_test_support.h"

namespace {

TEST(WindowsPortList, AscendingUniqueComNumbersWithDevicePaths) {
  const std::vector<vid::SerialPortInfo> ports = vid::EnumerateSerialPorts();
  for (std::size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(ports[i].name);
    EXPECT_EQ(ports[i].name, "COM" + std::to_string(ports[i].number));
    EXPECT_EQ(ports[i].devicePath, "\\\\.\\" + ports[i].name);
    // Strictly rising neighbours prove both the order and that no number comes twice. The first
    // entry has no neighbour to compare with, and an empty list passes.
    if (i > 0) {
      EXPECT_LT(ports[i - 1].number, ports[i].number);
    }
  }
  EXPECT_FALSE(vid::FindSerialPort(250).has_value());
  EXPECT_FALSE(vid::KernelPortNumber("ttyS0").has_value());
}

TEST(WindowsPortList, AliasesOnlyForPathsThatExist) {
  vid::test::ScratchFolder scratch;
  EXPECT_EQ(vid::RegisterSerialPortAlias("\\\\.\\COM250"), 0);
  EXPECT_EQ(vid::RegisterSerialPortAlias("C:\\no such folder\\port"), 0);
  // Something that exists but has no COM number gets an alias number of 1000 or more.
  const std::wstring file = scratch.Write(L"port", {0});
  // Narrowing letter by letter is right for ASCII only. The scratch folder's name always holds
  // other letters, so the conversion below replaces this text.
  std::string narrow(file.begin(), file.end());
  if (std::any_of(file.begin(), file.end(), [](wchar_t c) { return c > 0x7F; })) {
    // With a length of -1 the count includes the closing null, hence n - 1 characters in the
    // string. The second call writes that null over the string's own terminator.
    const int n = WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, nullptr, 0, nullptr, nullptr);
    narrow.assign(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, narrow.data(), n, nullptr, nullptr);
  }
  const int alias = vid::RegisterSerialPortAlias(narrow);
  ASSERT_GE(alias, 1000);
  // Registering the same path again must return the number it already has, not use up a new one.
  EXPECT_EQ(vid::RegisterSerialPortAlias(narrow), alias);
  const std::optional<vid::SerialPortInfo> found = vid::FindSerialPort(alias);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->devicePath, narrow);
  // Takes the alias out again, after which its number must lead nowhere.
  vid::UnregisterSerialPortAlias(alias);
  EXPECT_FALSE(vid::FindSerialPort(alias).has_value());
}

TEST(WindowsPortList, FindsTheVirtualDevicesPortEveryWay) {
  const std::optional<int> number = vid::test::ExternalDevicePort();
  if (!number) GTEST_SKIP() << "no virtual device: VID_ARER_TEST_PORT is not set";
  const std::string name = "COM" + std::to_string(*number);
  const std::vector<vid::SerialPortInfo> ports = vid::EnumerateSerialPorts();
  EXPECT_TRUE(std::any_of(ports.begin(), ports.end(),
                          [&](const vid::SerialPortInfo& p) { return p.number == *number; }));
  const std::optional<vid::SerialPortInfo> port = vid::FindSerialPort(*number);
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->devicePath, "\\\\.\\" + name);
  // A port can be looked up by its device path as well as by its bare name, and the name in any
  // letter case: for COM5 both \\.\COM5 and com5 must give 5.
  EXPECT_EQ(vid::FindSerialPortNumber("\\\\.\\" + name), *number);
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return std::tolower(c); });
  EXPECT_EQ(vid::FindSerialPortNumber(lower), *number);
  // A real COM port keeps its own number when registered; the numbers from 1000 up are for paths
  // without one.
  EXPECT_EQ(vid::RegisterSerialPortAlias(name), *number);
}

}  // namespace
