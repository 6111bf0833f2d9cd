// The retry policy: how an attempt's end is read, which ends are retried, and the refusal lines of
// the message table in both languages.
#include "cli/retry_policy.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "platform/ui_language.h"
#include "resources/message_table.h"

namespace vid::cli {
namespace {

using E = TeskDeviceError;
using O = OperationOutcome;

// Each row runs both steps in turn: the facts are read into an end, and that end is put to the
// retry rule.
TEST(RetryPolicy, RetriesOnlyWhatAnotherTryCanChange) {
  const struct {
    // Filled by position: outcome, last error, whether a refusal line was logged, then a flag that
    // by itself turns a kFailed into kPortLost. Members left out keep their defaults, so {kFailed,
    // kNone, true} is a refusal and {kFailed, kNone, false, true} a lost port.
    AttemptFacts facts;
    AttemptEnd end;
    bool retried;
  } cases[] = {
      {{O::kSucceeded}, AttemptEnd::kSucceeded, false},
      {{O::kFailed, E::kNoAnswer}, AttemptEnd::kConversationFailed, true},
      {{O::kFailed, E::kNone}, AttemptEnd::kConversationFailed, true},  // a wrong answer
      {{O::kFailed, E::kLinkLost}, AttemptEnd::kPortLost, true},
      {{O::kFailed, E::kNone, false, true}, AttemptEnd::kPortLost, true},
      {{O::kNoPort}, AttemptEnd::kPortLost, true},
      {{O::kPortOpenFailed, E::kPortBusy}, AttemptEnd::kPortLost, true},
      {{O::kFailed, E::kNone, true}, AttemptEnd::kImageRefused, false},
      // The refusal line of a packet that got no answer at all holds no verdict of the device.
      {{O::kFailed, E::kNoAnswer, true}, AttemptEnd::kConversationFailed, true},
      {{O::kFailed, E::kLinkLost, true}, AttemptEnd::kPortLost, true},
      {{O::kInputError}, AttemptEnd::kInputError, false},
      {{O::kNothingRun}, AttemptEnd::kUsageError, false},
      {{O::kStopped}, AttemptEnd::kInterrupted, false},
  };
  for (const auto& c : cases) {
    const AttemptEnd end = ClassifyAttempt(c.facts);
    // Compared by name, so a mismatch prints readable words instead of enum numbers.
    EXPECT_EQ(AttemptEndName(end), std::string(AttemptEndName(c.end)))
        << "outcome " << static_cast<int>(c.facts.outcome) << ", error "
        << static_cast<int>(c.facts.lastError) << ", refusal " << c.facts.refusalLogged;
    EXPECT_EQ(MayRetry(end), c.retried) << AttemptEndName(end);
  }
  // No row above ends in kVerifyFailed, so its rule is asked for directly.
  EXPECT_FALSE(MayRetry(AttemptEnd::kVerifyFailed));
  EXPECT_FALSE(MayRetry(AttemptEnd::kUsageError));
}

TEST(RetryPolicy, RetriesAsManyTimesAsAllowed) {
  // The arguments are the end, the number of the attempt just ended (from 1) and the retries
  // allowed. With 2 retries, attempts 1 and 2 may be followed by another and attempt 3 may not:
  // three attempts in all.
  EXPECT_FALSE(ShouldRetry(AttemptEnd::kConversationFailed, 1, 0));
  EXPECT_TRUE(ShouldRetry(AttemptEnd::kConversationFailed, 1, 2));
  EXPECT_TRUE(ShouldRetry(AttemptEnd::kPortLost, 2, 2));
  EXPECT_FALSE(ShouldRetry(AttemptEnd::kConversationFailed, 3, 2));
  // Retries left over don't help when the end itself rules out another try.
  EXPECT_FALSE(ShouldRetry(AttemptEnd::kImageRefused, 1, 5));
}

class RefusalLines : public ::testing::TestWithParam<const char16_t*> {};

TEST_P(RefusalLines, TheDevicesVerdictNotOtherFailures) {
  // Has to come before the table below, whose initialisers format their lines at once. The setting
  // is process-wide, so each instance sets its own language.
  SetProcessPreferredUILanguages(kMuiLanguageId, GetParam(), nullptr);
  const struct {
    std::u16string line;
    // For 10414 the second number decides: (3, 2) and (0, -1) are refusals, (3, 0) is not. The
    // whole line must match, so one added "!" makes it no refusal.
    bool refusal;
  } cases[] = {
      {FormatMessage(10413, {std::int32_t{5}}), true},
      {FormatMessage(10413, {std::int32_t{0}}), false},  // the pushed loader gave no answer
      {FormatMessage(10414, {std::int32_t{3}, std::int32_t{2}}), true},
      {FormatMessage(10414, {std::int32_t{3}, std::int32_t{0}}), false},
      {FormatMessage(10414, {std::int32_t{0}, std::int32_t{-1}}), true},
      {FormatMessage(10420), true},
      {FormatMessage(10416), false},
      {FormatMessage(10424), false},
      {FormatMessage(10412), false},
      {FormatMessage(10414, {std::int32_t{3}, std::int32_t{2}}) + u"!", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsRefusalLine(c.line), c.refusal) << Narrow(c.line);
  }
}

// The written \0 plus the literal's own terminator give the double null that ends a language list;
// GetParam() passes only a pointer, without a length.
INSTANTIATE_TEST_SUITE_P(Languages, RefusalLines, ::testing::Values(u"0409\0", u"0804\0"));

}  // namespace
}  // namespace vid::cli
