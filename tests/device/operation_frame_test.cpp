// The worker frame and the first steps every operation shares.
#include <gtest/gtest.h>

#include "device/operation.h"
#include "platform/ui_language.h"
#include "support/recording_events.h"

namespace vid {
namespace {

using test::RecordingEvents;

class OperationFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare note texts word for word, so the language is fixed to US English (0409)
    // first. The list of languages ends with two nulls: the written one and the literal's own.
    SetProcessPreferredUILanguages(kMuiLanguageId, u"0409\0", nullptr);
    // Each test gets its own closed device, which TearDown destroys. The context only points at
    // state_, so both live in the fixture.
    context_.device = Tesk_Interface_RadarDevice_Serial_Create();
    context_.state = &state_;
  }
  void TearDown() override { Tesk_Interface_RadarDevice_Serial_Destroy(context_.device); }

  OperationState state_;
  OperationContext context_;
  RecordingEvents events_;
};

// The port list is checked before anything specific to a type runs, so all four types give the
// same events. The buttons must come back on this early exit too.
TEST_F(OperationFrameTest, EmptyPortListShowsNoteAndReenablesButtons) {
  for (std::uint64_t type : {0, 1, 2, 3}) {
    RecordingEvents events;
    EXPECT_EQ(RunOperationFrame(type, context_, events), OperationOutcome::kNoPort) << type;
    EXPECT_EQ(events.events(), (std::vector<std::string>{
                                   "enabled DetectDevice 0",
                                   "enabled StartDownloadButton 0",
                                   "note Port No. cannot be NULL!",
                                   "enabled DetectDevice 1",
                                   "enabled StartDownloadButton 1",
                               }))
        << type;
  }
}

TEST_F(OperationFrameTest, UnknownTypeRunsNothingButStillTogglesButtons) {
  EXPECT_EQ(RunOperationFrame(4, context_, events_), OperationOutcome::kNothingRun);
  // Two buttons off and two on make four events. The port list is empty here as well, yet no note
  // appears, so an unknown type never reaches the port check.
  EXPECT_EQ(events_.events().size(), 4u);
  EXPECT_EQ(events_.events().back(), "enabled StartDownloadButton 1");
}

TEST_F(OperationFrameTest, PortThatCannotOpenShowsNote) {
  // No source lists COM999999, so the open fails without touching any device.
  context_.snapshot.ports = {{u"COM999999", 999999}};
  context_.snapshot.selectedPort = 0;
  for (std::uint64_t type : {0, 1, 2}) {
    RecordingEvents events;
    EXPECT_EQ(RunOperationFrame(type, context_, events), OperationOutcome::kPortOpenFailed);
    EXPECT_EQ(events.Matching("note"),
              std::vector<std::string>{"note Failed to open the port device!"});
  }
}

// Leading blanks are skipped, one sign may stand directly before the digits, and reading stops at
// the first other character. No digits give 0, and values out of range stop at the 32-bit limits.
TEST(ParseDecimalPrefix, ReadsLikeTheCRuntime) {
  const struct {
    std::u16string text;
    std::int32_t value;
  } cases[] = {
      {u"256000", 256000}, {u"  9600x", 9600},  {u"abc", 0},          {u"-5", -5},
      {u"+7", 7},          {u"", 0},            {u"\t\n 12 34", 12},  {u"- 5", 0},
      {u"99999999999", 2147483647},             {u"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimalPrefix(c.text), c.value) << Narrow(c.text);
}

TEST(ChoosePort, BaudFromTextOrDefaultAndPortFromSelectedTag) {
  OperationContext context;
  context.snapshot.ports = {{u"COM3", 3}, {u"COM12", 12}};
  context.snapshot.selectedPort = 1;
  EXPECT_EQ(ChoosePort(context, kCommandBaudRate).baud, 256000);
  // The default is used only while the baud text is empty, and it depends on the caller's mode.
  EXPECT_EQ(ChoosePort(context, kLoaderBaudRate).baud, 9600);
  EXPECT_EQ(ChoosePort(context, kCommandBaudRate).port, 12);
  context.snapshot.baudrate = u"115200";
  EXPECT_EQ(ChoosePort(context, kCommandBaudRate).baud, 115200);
  context.snapshot.baudrate = u"fast";
  // Text without a number gives 0, not the default.
  EXPECT_EQ(ChoosePort(context, kCommandBaudRate).baud, 0);
  context.snapshot.selectedPort = -1;
  // With nothing selected the port is 0, and the list is not indexed with -1.
  EXPECT_EQ(ChoosePort(context, kCommandBaudRate).port, 0);
}

TEST(PortNumberFromName, TakesTheNumberAfterThreeCharacters) {
  EXPECT_EQ(PortNumberFromName(u"COM12"), 12);
  EXPECT_EQ(PortNumberFromName(u"COM3"), 3);
  // Too short to have anything after the third character, so the result is 0, as it is for a tail
  // without digits.
  EXPECT_EQ(PortNumberFromName(u"CO"), 0);
  EXPECT_EQ(PortNumberFromName(u"COMx"), 0);
}

TEST(SharedFilePath, KeepsAtMost259Characters) {
  SharedFilePath path;
  path.Set(std::u16string(300, u'a'));
  // A longer path is cut, not refused.
  EXPECT_EQ(path.Get(), std::u16string(259, u'a'));
  path.Set(u"/tmp/image.bin");
  // The shorter path must replace the long one fully, with none of the old characters left behind
  // it.
  EXPECT_EQ(path.Get(), u"/tmp/image.bin");
}

}  // namespace
}  // namespace vid
