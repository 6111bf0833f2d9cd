// The texts of the message table, one entry per id, for message_table.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vid::detail {

struct MessageEntry {
  std::uint16_t id;
  std::u16string_view english;
  std::u16string_view chinese;
};

// Every entry, in ascending id order.
std::span<const MessageEntry> MessageEntries();

}  // namespace vid::detail
