// The retry policy and the reading of how an attempt ended.
#include "cli/retry_policy.h"

#include <optional>
#include <string>
#include <vector>

#include "resources/message_table.h"

namespace vid::cli {
namespace {

std::u16string_view TrimEnd(std::u16string_view text) {
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
    text.remove_suffix(1);
  }
  return text;
}

// The %d arguments of line when it is format with each %d filled in; nullopt when it is not.
std::optional<std::vector<long long>> MatchFormat(std::u16string_view format,
                                                  std::u16string_view line) {
  format = TrimEnd(format);
  line = TrimEnd(line);
  std::vector<long long> numbers;
  std::size_t l = 0;
  for (std::size_t f = 0; f < format.size();) {
    if (format[f] == u'%' && f + 1 < format.size() && format[f + 1] == u'd') {
      const bool negative = l < line.size() && line[l] == u'-';
      if (negative) ++l;
      const std::size_t digits = l;
      long long value = 0;
      for (; l < line.size() && line[l] >= u'0' && line[l] <= u'9' && l - digits < 12; ++l) {
        value = value * 10 + (line[l] - u'0');
      }
      if (l == digits) return std::nullopt;
      numbers.push_back(negative ? -value : value);
      f += 2;
      continue;
    }
    if (l >= line.size() || line[l] != format[f]) return std::nullopt;
    ++f, ++l;
  }
  if (l != line.size()) return std::nullopt;
  return numbers;
}

std::optional<std::vector<long long>> Match(std::uint16_t id, std::u16string_view line) {
  std::u16string format;
  if (!LoadMessageText(id, format)) return std::nullopt;
  return MatchFormat(format, line);
}

}  // namespace

bool MayRetry(AttemptEnd end) {
  switch (end) {
    case AttemptEnd::kConversationFailed:
    case AttemptEnd::kPortLost:
      return true;
    case AttemptEnd::kSucceeded:
    case AttemptEnd::kImageRefused:
    case AttemptEnd::kVerifyFailed:
    case AttemptEnd::kInputError:
    case AttemptEnd::kUsageError:
    case AttemptEnd::kInterrupted:
      return false;
  }
  return false;
}

const char* AttemptEndName(AttemptEnd end) {
  switch (end) {
    case AttemptEnd::kSucceeded:
      return "ok";
    case AttemptEnd::kConversationFailed:
      return "failed";
    case AttemptEnd::kPortLost:
      return "port-lost";
    case AttemptEnd::kImageRefused:
      return "refused";
    case AttemptEnd::kVerifyFailed:
      return "verify-failed";
    case AttemptEnd::kInputError:
      return "input-error";
    case AttemptEnd::kUsageError:
      return "usage-error";
    case AttemptEnd::kInterrupted:
      return "interrupted";
  }
  return "failed";
}

AttemptEnd ClassifyAttempt(const AttemptFacts& facts) {
  switch (facts.outcome) {
    case OperationOutcome::kSucceeded:
      return AttemptEnd::kSucceeded;
    case OperationOutcome::kStopped:
      return AttemptEnd::kInterrupted;
    case OperationOutcome::kInputError:
      return AttemptEnd::kInputError;
    case OperationOutcome::kNothingRun:
      return AttemptEnd::kUsageError;
    case OperationOutcome::kNoPort:
    case OperationOutcome::kPortOpenFailed:
      return AttemptEnd::kPortLost;
    case OperationOutcome::kFailed:
      break;
  }
  const bool lineBroke = facts.lastError == TeskDeviceError::kLinkLost ||
                         facts.lastError == TeskDeviceError::kNoSuchPort;
  if (facts.portVanished || lineBroke) return AttemptEnd::kPortLost;
  // A refusal line after a time-out carries a stale value, not the device's verdict.
  const bool answered = facts.lastError != TeskDeviceError::kNoAnswer &&
                        facts.lastError != TeskDeviceError::kIoError &&
                        facts.lastError != TeskDeviceError::kPortFailed;
  if (facts.refusalLogged && answered) return AttemptEnd::kImageRefused;
  return AttemptEnd::kConversationFailed;
}

bool IsRefusalLine(std::u16string_view line) {
  if (const auto info = Match(10413, line)) return info->size() == 1 && (*info)[0] != 0;
  if (const auto packet = Match(10414, line)) return packet->size() == 2 && (*packet)[1] != 0;
  return Match(10420, line).has_value();
}

}  // namespace vid::cli
