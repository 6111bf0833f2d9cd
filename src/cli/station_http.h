// The station's live view over HTTP (station --http): a read-only page that updates itself from
// server-sent events, and the same picture as JSON at /api/station. Bound to the loopback address
// unless told otherwise; any other address needs a bearer token, which every request must carry.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/station_board.h"

namespace vid::cli {

struct HttpAddress {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: one the system picks
};

// "[ADDR:]PORT" ("8080", "0.0.0.0:8080", "[::1]:8080"); nullopt with *error otherwise.
std::optional<HttpAddress> ParseHttpAddress(const std::string& text, std::string* error);
// 127.0.0.0/8, ::1 and "localhost": reachable from this machine only.
bool IsLoopbackHost(const std::string& host);
// The token in a token file: its first line without surrounding blanks; nullopt with *error when
// the file cannot be read or holds none.
std::optional<std::string> ReadTokenFile(const std::string& path, std::string* error);
// Whether two strings are equal, in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b);

class StationHttp {
 public:
  // Binds at once and serves on a thread of its own until destroyed; nullptr with *error when the
  // address cannot be bound (or this build has no HTTP server). token: empty for none.
  static std::unique_ptr<StationHttp> Start(StationBoard& board, const HttpAddress& address,
                                            const std::string& token, std::string* error);
  virtual ~StationHttp() = default;
  // "http://127.0.0.1:8080/"
  virtual std::string url() const = 0;
};

}  // namespace vid::cli
