// One JSON object per output line: the machine-readable form of the command line's events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vid::cli {

// A JSON string literal, quotes included. Invalid UTF-8 becomes U+FFFD; control characters are
// escaped (\r, \n, \t by name, the others as \u00XX), so a value never breaks the line.
std::string JsonQuote(std::string_view utf8);

// Builds {"key":value,...} in the order the members are added.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view text);
  JsonObject& Add(std::string_view key, const char* text) {
    return Add(key, std::string_view(text));
  }
  JsonObject& Add(std::string_view key, std::int64_t number);
  JsonObject& Add(std::string_view key, std::uint64_t number);
  JsonObject& Add(std::string_view key, int number) { return Add(key, std::int64_t{number}); }
  JsonObject& Add(std::string_view key, bool on);
  // A value that is JSON text already (an array or object built by the caller).
  JsonObject& AddJson(std::string_view key, std::string_view json);
  std::string Text() const { return body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_ = "{";
};

}  // namespace vid::cli
