// What every build knows of the record stores: their names and how a URL is shown.
#include "cli/record_store.h"

#include <cstdlib>
#include <filesystem>

namespace vid::cli {

// Tells from its first characters what kind of store a target names, hides passwords before a
// target is shown, and works out where the spool lies and how a report file is keyed in it. The
// prefixes are compared with case and only at position 0, so a target without one of them, even an
// empty one, counts as a report file. Scrubbed relies on MaskedTarget's result. No state is kept
// here; only the environment and the file system are asked.
StoreKind KindOfStore(std::string_view target) {
  if (target.rfind("sqlite:", 0) == 0) return StoreKind::kSqlite;
  if (target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0) {
    return StoreKind::kPostgres;
  }
  return StoreKind::kFile;
}

std::string MaskedTarget(std::string_view target) {
  std::string out(target);
  const std::size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const std::size_t start = scheme + 3;
    // The user part ends at the first of / ? or #; min turns "not found" into the end of the text.
    const std::size_t end = std::min(out.find_first_of("/?#", start), out.size());
    const std::size_t at = out.rfind('@', end);
    if (at != std::string::npos && at >= start) {
      const std::size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // password=... among the parameters, wherever it stands.
  for (std::size_t at = 0; (at = out.find("password=", at)) != std::string::npos;) {
    const bool starts = at == 0 || out[at - 1] == '?' || out[at - 1] == '&' || out[at - 1] == ' ';
    // Stepping over the nine characters of "password=" before the check keeps the loop from
    // finding the same place again.
    at += 9;
    if (!starts) continue;
    const std::size_t end = std::min(out.find_first_of("& ", at), out.size());
    out.replace(at, end - at, "***");
  }
  return out;
}

std::string Scrubbed(std::string text, std::string_view target) {
  // The masked target differs from the target exactly where the passwords stand.
  const std::string masked = MaskedTarget(target);
  std::size_t a = 0, b = 0;
  while (a < target.size() && b < masked.size()) {
    if (target[a] == masked[b]) {
      ++a, ++b;
      continue;
    }
    // masked holds *** where target holds a password ending where the two agree again.
    b += 3;
    const char next = b < masked.size() ? masked[b] : '\0';
    std::size_t end = a;
    while (end < target.size() && target[end] != next) ++end;
    const std::string secret(target.substr(a, end - a));
    for (std::size_t at; !secret.empty() && (at = text.find(secret)) != std::string::npos;) {
      text.replace(at, secret.size(), "***");
    }
    a = end;
  }
  return text;
}

std::string SpoolKeyOfFile(const std::string& path, ReportFormat format) {
  namespace fs = std::filesystem;
  const fs::path name(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::error_code ec;
  // Resolving links gives one key to a file reached under several names. canonical fails for a
  // file that does not exist yet, hence the plain absolute path after it.
  fs::path absolute = fs::canonical(name, ec);
  if (ec) absolute = fs::absolute(name, ec).lexically_normal();
  const std::u8string text = absolute.u8string();
  return std::string(format == ReportFormat::kCsv ? "csv:" : "json:") +
         std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string SpoolPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string folder;
  // A relative or empty XDG_STATE_HOME is passed over, so the spool does not depend on the current
  // folder through it.
  if (state != nullptr && state[0] == '/') {
    folder = state;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home != nullptr ? home : ".") + "/.local/state";
  }
  return folder + "/vid-arer/spool.sqlite";
}

}  // namespace vid::cli
