// The live view's address, token and secret comparison: the parts that do not depend on the server.
#include "cli/station_http.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace vid::cli {

std::optional<HttpAddress> ParseHttpAddress(const std::string& text, std::string* error) {
  HttpAddress address;
  std::string port = text;
  if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
    std::string host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) {
      if (error != nullptr) *error = "'" + text + "': an address before ':', or the port alone";
      return std::nullopt;
    }
    address.host = host;
  }
  bool digits = !port.empty() && port.size() <= 5;
  for (const char c : port) digits = digits && std::isdigit(static_cast<unsigned char>(c)) != 0;
  if (!digits || std::stoi(port) > 65535) {
    if (error != nullptr) *error = "'" + text + "': the port is a number from 0 to 65535";
    return std::nullopt;
  }
  address.port = std::stoi(port);
  return address;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.a.b.c written as four numbers: a name that merely starts with "127." may be anywhere.
  int parts = 0, value = -1;
  for (const char c : host + ".") {
    if (c == '.') {
      if (value < 0 || value > 255 || (parts == 0 && value != 127)) return false;
      ++parts;
      value = -1;
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0 && value < 1000) {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
    } else {
      return false;
    }
  }
  return parts == 4;
}

std::optional<std::string> ReadTokenFile(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  if (!file || !std::getline(file, line)) {
    if (error != nullptr) *error = path + ": cannot be read";
    return std::nullopt;
  }
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!line.empty() && blank(line.back())) line.pop_back();
  std::size_t start = 0;
  while (start < line.size() && blank(line[start])) ++start;
  line.erase(0, start);
  if (line.empty()) {
    if (error != nullptr) *error = path + ": holds no token on its first line";
    return std::nullopt;
  }
  return line;
}

bool SameSecret(const std::string& a, const std::string& b) {
  // Every byte of the longer one is looked at, whatever differs first.
  const std::size_t n = std::max(a.size(), b.size());
  unsigned char differ = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    differ |= static_cast<unsigned char>(x ^ y);
  }
  return differ == 0;
}

}  // namespace vid::cli
