// The port list: serial-port names and numbers. A port is named "COM<n>"; n is the number the
// device library opens.
//
// Sources, highest priority first when two claim the same number:
//   1. aliases registered by this process (RegisterSerialPortAlias), numbered from 1000 up;
//   2. symbolic links named COM<n> in the ports folder (default: "ports" beside the executable),
//      pointing at any tty or pseudo-terminal;
//   3. the kernel's serial devices (/sys/class/tty entries with a device driver), numbered by
//      KernelPortNumber: a fixed base per device family plus the kernel's index, so a number keeps
//      its device for as long as that device stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vid {

struct SerialPortInfo {
  int number = 0;
  std::string name;         // "COM<n>"
  std::string devicePath;   // the tty it opens, links resolved ("/dev/ttyUSB0", "/dev/pts/3")
  std::string description;  // for tooltips and listings: USB vendor/product, driver, or the link
  // A USB adapter's vendor and product id (four lower-case hex digits, as the kernel shows them)
  // and its serial; all empty for a port that is not on USB or whose ids the system does not tell.
  std::string usbVendor;
  std::string usbProduct;
  std::string usbSerial;
  // Empty when this process may open the port for reading and writing; otherwise why not and the
  // fix, in one sentence: PortAccessProblem (port_access.h).
  std::string accessProblem;
};

// Every port of the three sources, ascending by number, one entry per number.
std::vector<SerialPortInfo> EnumerateSerialPorts();

// The port with that number, if any source has it: the entry EnumerateSerialPorts holds for it.
// The device library calls this on every open (on Linux each source is asked for that number
// alone); nothing is kept between calls, so a COM<n> link that now points elsewhere is followed.
std::optional<SerialPortInfo> FindSerialPort(int number);

// The number of a port whose device path (after resolving links) equals devicePath, if listed.
std::optional<int> FindSerialPortNumber(const std::string& devicePath);

// The ports folder; SetSerialPortFolder replaces the default for this process ("" restores it).
std::string SerialPortFolder();
void SetSerialPortFolder(const std::string& folder);

// Makes devicePath reachable by number for this process and returns that number: the number it
// already has when listed (the lowest, when several), otherwise a new alias number >= 1000. Returns
// 0 when devicePath does not exist.
int RegisterSerialPortAlias(const std::string& devicePath);
void UnregisterSerialPortAlias(int number);

// The number a kernel tty name gets, or nullopt for a name outside the table:
//   ttyS<k> -> 1 + k, ttyUSB<k> -> 100 + k, ttyACM<k> -> 200 + k, ttyAMA<k> -> 300 + k,
//   ttyXRUSB<k> -> 400 + k, ttymxc<k> -> 500 + k, ttySAC<k> -> 600 + k, ttyO<k> -> 700 + k,
//   ttyTHS<k> -> 800 + k (k < 99 in each family).
std::optional<int> KernelPortNumber(std::string_view ttyName);

// Who holds a port (port_holders_<system>.cpp; Windows tells neither). The ids of the processes
// other than this one that hold devicePath open, where /proc tells, ascending; and the same as text,
// "process 1234 (minicom), process 99", "" when none is found.
std::vector<int> FindProcessesUsing(const std::string& devicePath);
std::string DescribePortHolders(const std::string& devicePath);

}  // namespace vid
