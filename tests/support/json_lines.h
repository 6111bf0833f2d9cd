// The tool's JSON lines as the tests read them: each line parsed by a real JSON parser, so that a
// line a script could not read fails the test, and members are compared as values, not as text.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vid::test {

using Json = nlohmann::json;

// line as one JSON object; a line that is not one fails the calling test and gives null.
inline Json ParseJsonObject(const std::string& line) {
  Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << line;
    return Json();
  }
  return value;
}

// Every line of text (line ends LF) as a JSON object, in order.
inline std::vector<Json> ParseJsonLines(const std::string& text) {
  std::vector<Json> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(ParseJsonObject(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// Expected objects written as JSON text, one per element.
inline std::vector<Json> JsonList(std::initializer_list<const char*> texts) {
  std::vector<Json> list;
  for (const char* text : texts) list.push_back(Json::parse(text));
  return list;
}

// A member's string value, "" when absent or not a string.
inline std::string TextOf(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace vid::test
