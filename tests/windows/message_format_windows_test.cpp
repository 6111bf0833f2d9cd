// Number formatting on Windows under a locale whose decimal point is a comma: the texts keep '.'.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "resources/message_table.h"

namespace {

TEST(WindowsNumberFormat, DecimalPointStaysAPointUnderACommaLocale) {
  // Copied into a string because later setlocale calls may overwrite the text behind the returned
  // pointer.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const char* set = nullptr;
  for (const char* name : {"German_Germany.1252", "de-DE", "German", "fr-FR"}) {
    // A name the runtime does not know returns null and leaves the locale as it was, so the loop
    // goes on to the next spelling.
    if ((set = std::setlocale(LC_NUMERIC, name)) != nullptr) break;
  }
  if (set == nullptr) GTEST_SKIP() << "no locale with a decimal comma here";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  struct Case {
    const char16_t* format;
    double value;
    const char16_t* text;
  } cases[] = {
      {u"%.2f", 12.5, u"12.50"},
      {u"%5.1f%%", 99.95, u"100.0%"},
      {u"%e", 1234.5, u"1.234500e+03"},
      {u"%g", 0.25, u"0.25"},
      {u"%.0f", 3.0, u"3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vid::FormatText(c.format, {c.value}), c.text) << static_cast<double>(c.value);
  }
  // The locale belongs to the whole process, so later tests would inherit the comma.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
