// Option texts of the command line (--fault drop@2, delay=300@1-3, hangup=40, number lists, the
// loader's extra frames) and personality names.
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
      {"stall", FaultKind::kStallReading},
      {"split", FaultKind::kSplitReply},
      {"lose", FaultKind::kLoseBytes},
      {"repeat", FaultKind::kRepeatReply},
  };
  for (const auto& [text, kind] : kNames) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

// K, K-M or K+ as an inclusive range.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseWhich(std::string_view which) {
  if (!which.empty() && which.back() == '+') {
    const auto first = ParseNumber<std::uint64_t>(which.substr(0, which.size() - 1));
    if (!first) return std::nullopt;
    return std::pair{*first, kEveryMessage};
  }
  if (const auto dash = which.find('-'); dash != std::string_view::npos) {
    const auto first = ParseNumber<std::uint64_t>(which.substr(0, dash));
    const auto last = ParseNumber<std::uint64_t>(which.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    return std::pair{*first, *last};
  }
  const auto k = ParseNumber<std::uint64_t>(which);
  if (!k) return std::nullopt;
  return std::pair{*k, *k};
}

}  // namespace

const char* PersonalityName(PersonalityKind kind) {
  switch (kind) {
    case PersonalityKind::kCommandChannel:
      return "command-channel";
    case PersonalityKind::kPullLoader:
      return "pull-loader";
    case PersonalityKind::kPushLoader:
      return "push-loader";
  }
  return "unknown";
}

std::optional<PersonalityKind> ParsePersonality(std::string_view text) {
  static const std::pair<std::string_view, PersonalityKind> kShort[] = {
      {"command", PersonalityKind::kCommandChannel},
      {"pull", PersonalityKind::kPullLoader},
      {"push", PersonalityKind::kPushLoader},
  };
  for (const auto& [name, kind] : kShort) {
    if (text == name || text == PersonalityName(kind)) return kind;
  }
  return std::nullopt;
}

std::optional<NumberSet> ParseNumberSet(std::string_view text) {
  NumberSet set;
  for (;;) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const auto range = ParseWhich(item);
    if (!range || range->first == 0) return std::nullopt;
    set.ranges.push_back(*range);
    if (comma == std::string_view::npos) return set;
    text = text.substr(comma + 1);
  }
}

std::optional<PullExtra> ParsePullExtra(std::string_view text) {
  const auto at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const auto before = ParseNumber<std::uint64_t>(text.substr(at + 1));
  if (!before || *before == 0) return std::nullopt;
  text = text.substr(0, at);
  std::optional<std::uint8_t> code;
  if (const auto eq = text.find('='); eq != std::string_view::npos) {
    code = ParseNumber<std::uint8_t>(text.substr(eq + 1));
    if (!code) return std::nullopt;
    text = text.substr(0, eq);
  }
  PullExtra extra;
  extra.beforeRequest = *before;
  if (text == "unknown") {
    extra.kind = PullExtraKind::kUnknownCode;
    extra.code = code.value_or(7);
    if (extra.code >= 2 && extra.code <= 5) return std::nullopt;
  } else if (text == "short") {
    extra.kind = PullExtraKind::kOddLength;
    extra.code = code.value_or(2);
    if (extra.code < 2 || extra.code > 4) return std::nullopt;
  } else if ((text == "code4" || text == "code5") && !code) {
    extra.kind = text == "code4" ? PullExtraKind::kCode4 : PullExtraKind::kCode5;
    extra.code = text == "code4" ? 4 : 5;
  } else {
    return std::nullopt;
  }
  return extra;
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
  const bool needsValue = *kind == FaultKind::kDelayReply || *kind == FaultKind::kHangUp ||
                          *kind == FaultKind::kStallReading || *kind == FaultKind::kSplitReply;
  const bool takesValue = needsValue || *kind == FaultKind::kCorruptReply ||
                          *kind == FaultKind::kGarbageBeforeReply ||
                          *kind == FaultKind::kRepeatReply || *kind == FaultKind::kLoseBytes;
  if ((needsValue && !hasValue) || (hasValue && !takesValue)) return std::nullopt;
  // The hang-up counts bytes, not messages.
  if (*kind == FaultKind::kHangUp && !which.empty()) return std::nullopt;

  if (!which.empty()) {
    const auto range = ParseWhich(which);
    if (!range || range->first == 0) return std::nullopt;
    fault.first = range->first;
    // silence@K: from K on.
    const bool single = which.back() != '+' && which.find('-') == std::string_view::npos;
    fault.last = *kind == FaultKind::kSilence && single ? kEveryMessage : range->second;
  }
  return fault;
}

}  // namespace vid::sim
