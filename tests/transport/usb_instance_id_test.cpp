// The USB identity in Windows device instance ids, as SetupAPI and the configuration manager give
// them for the adapters in use: the serial where the id holds one, never a generated location.
#include "transport/usb_instance_id.h"

#include <gtest/gtest.h>

namespace {

TEST(UsbInstanceId, VendorProductAndSerialOfEachKindOfId) {
  struct Case {
    const char* id;
    const char* parent;
    const char* vendor;  // nullptr: not a USB id
    const char* product;
    const char* serial;
  } cases[] = {
      // The hub driver's own child, with the device's serial.
      {R"(USB\VID_0403&PID_6001\A12345)", "", "0403", "6001", "A12345"},
      {R"(usb\vid_10c4&pid_ea60\0001)", "", "10c4", "ea60", "0001"},
      // No serial reported: the instance part is a location Windows generated.
      {R"(USB\VID_1A86&PID_7523\5&2b3a9c1&0&2)", "", "1a86", "7523", ""},
      // The vendor driver's bus: serial then the port letter.
      {R"(FTDIBUS\VID_0403+PID_6015+B7777A\0000)", "", "0403", "6015", "B7777"},
      {R"(FTDIBUS\VID_0403+PID_6010+FT4XYZB\0000)", "", "0403", "6010", "FT4XYZ"},
      {R"(FTDIBUS\VID_0403+PID_6001+5&1c2d3e&0&1A\0000)", "", "0403", "6001", ""},
      {R"(FTDIBUS\VID_0403+PID_6001+A\0000)", "", "0403", "6001", ""},
      // One interface of a composite device: the serial is its parent's.
      {R"(USB\VID_2341&PID_8036&MI_00\6&1a2b3c4d&0&0000)", R"(USB\VID_2341&PID_8036\HIDPC0001)",
       "2341", "8036", "HIDPC0001"},
      {R"(USB\VID_2341&PID_8036&MI_00\6&1a2b3c4d&0&0000)", "", "2341", "8036", ""},
      // A parent of another vendor or product is a hub, not the device: its serial is not ours.
      {R"(USB\VID_2341&PID_8036&MI_00\6&1a2b3c4d&0&0000)", R"(USB\VID_05E3&PID_0610\HUB77)",
       "2341", "8036", ""},
      {R"(FTDIBUS\VID_0403+PID_6001+5&1c2d3e&0&1A\0000)", R"(USB\VID_0403&PID_6001\A9XYZ)",
       "0403", "6001", "A9XYZ"},
      // A device that is no child keeps its own (missing) serial whatever the parent says.
      {R"(USB\VID_1A86&PID_7523\5&2b3a9c1&0&2)", R"(USB\VID_1A86&PID_7523\OTHER)", "1a86", "7523",
       ""},
      // Not USB, or ids that are not four hex digits.
      {R"(ACPI\PNP0501\1)", "", nullptr, nullptr, nullptr},
      {R"(USB\VID_0403\A12345)", "", nullptr, nullptr, nullptr},
      {R"(USB\VID_04G3&PID_6001\A12345)", "", nullptr, nullptr, nullptr},
      {R"(USB\VID_04031&PID_6001\A12345)", "", nullptr, nullptr, nullptr},
      {"", "", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " / " + c.parent);
    const std::optional<vid::UsbIdentity> identity = vid::UsbIdentityOfInstanceId(c.id, c.parent);
    if (c.vendor == nullptr) {
      EXPECT_FALSE(identity.has_value());
      continue;
    }
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->vendor, c.vendor);
    EXPECT_EQ(identity->product, c.product);
    EXPECT_EQ(identity->serial, c.serial);
  }
}

}  // namespace
