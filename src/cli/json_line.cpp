// JSON text for the --json output.
#include "cli/json_line.h"

#include <cstdio>

#include "platform/text.h"

namespace vid::cli {

// Works byte by byte on the repaired text. Bytes from 0x80 up belong to multi-byte characters and
// pass through unchanged.
std::string JsonQuote(std::string_view utf8) {
  // Widen/Narrow replace invalid sequences, so the literal is always valid UTF-8.
  const std::string valid = Narrow(Widen(utf8));
  std::string out;
  out.reserve(valid.size() + 2);
  out += '"';
  for (const char ch : valid) {
    // Where char is signed, such bytes would be negative and fall under the c < 0x20 test below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

void JsonObject::Key(std::string_view key) {
  // body_ starts as "{", so a longer text means a member is there already. Keys are not checked
  // for repeats.
  if (body_.size() > 1) body_ += ',';
  body_ += JsonQuote(key);
  body_ += ':';
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
  Key(key);
  body_ += JsonQuote(text);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::int64_t number) {
  Key(key);
  body_ += std::to_string(number);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::uint64_t number) {
  Key(key);
  body_ += std::to_string(number);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool on) {
  Key(key);
  body_ += on ? "true" : "false";
  return *this;
}

// json goes in without quoting or checking: the caller must pass one complete JSON value, or the
// whole line stops being JSON.
JsonObject& JsonObject::AddJson(std::string_view key, std::string_view json) {
  Key(key);
  body_ += json;
  return *this;
}

}  // namespace vid::cli
