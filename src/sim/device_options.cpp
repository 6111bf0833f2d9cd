// Fault texts of the command line (--fault drop@2, delay=300@1-3, hangup=40, ...) and kind names.
#include "sim/device_options.h"

#include <charconv>

namespace vid::sim {
namespace {

template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<FaultKind> ParseKind(std::string_view name) {
  static const std::pair<std::string_view, FaultKind> kNames[] = {
      {"drop", FaultKind::kDropReply},
      {"corrupt", FaultKind::kCorruptReply},
      {"garbage", FaultKind::kGarbageBeforeReply},
      {"delay", FaultKind::kDelayReply},
      {"silence", FaultKind::kSilence},
      {"ignore", FaultKind::kIgnoreCommand},
      {"hangup", FaultKind::kHangUp},
  };
  for (const auto& [text, kind] : kNames) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

}  // namespace

const char* PersonalityName(PersonalityKind kind) {
  switch (kind) {
    case PersonalityKind::kCommandChannel:
      return "command-channel";
    case PersonalityKind::kPullLoader:
      return "pull-loader";
  }
  return "unknown";
}

std::optional<Fault> ParseFault(std::string_view text) {
  std::string_view which;
  if (const auto at = text.find('@'); at != std::string_view::npos) {
    which = text.substr(at + 1);
    text = text.substr(0, at);
    if (which.empty()) return std::nullopt;
  }
  std::string_view valueText;
  bool hasValue = false;
  if (const auto eq = text.find('='); eq != std::string_view::npos) {
    valueText = text.substr(eq + 1);
    text = text.substr(0, eq);
    hasValue = true;
  }
  const auto kind = ParseKind(text);
  if (!kind) return std::nullopt;

  Fault fault;
  fault.kind = *kind;
  if (hasValue) {
    const auto value = ParseNumber<std::uint32_t>(valueText);
    if (!value) return std::nullopt;
    fault.value = *value;
  }
  const bool needsValue = *kind == FaultKind::kDelayReply || *kind == FaultKind::kHangUp;
  const bool takesValue =
      needsValue || *kind == FaultKind::kCorruptReply || *kind == FaultKind::kGarbageBeforeReply;
  if ((needsValue && !hasValue) || (hasValue && !takesValue)) return std::nullopt;
  // The hang-up counts bytes, not messages.
  if (*kind == FaultKind::kHangUp && !which.empty()) return std::nullopt;

  if (!which.empty()) {
    if (which.back() == '+') {
      const auto first = ParseNumber<std::uint64_t>(which.substr(0, which.size() - 1));
      if (!first) return std::nullopt;
      fault.first = *first;
      fault.last = kEveryMessage;
    } else if (const auto dash = which.find('-'); dash != std::string_view::npos) {
      const auto first = ParseNumber<std::uint64_t>(which.substr(0, dash));
      const auto last = ParseNumber<std::uint64_t>(which.substr(dash + 1));
      if (!first || !last || *last < *first) return std::nullopt;
      fault.first = *first;
      fault.last = *last;
    } else {
      const auto k = ParseNumber<std::uint64_t>(which);
      if (!k) return std::nullopt;
      fault.first = *k;
      fault.last = *kind == FaultKind::kSilence ? kEveryMessage : *k;
    }
    if (fault.first == 0) return std::nullopt;
  }
  return fault;
}

}  // namespace vid::sim
