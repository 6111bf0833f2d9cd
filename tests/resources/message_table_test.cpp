// The message table: every text in both languages, the look-alike characters by code point, the
// choice of table from the UI-language list and the locale, and printf-style formatting.
#include "resources/message_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/ui_language.h"

namespace vid {
namespace {

struct Expected {
  std::uint16_t id;
  const char* english;  // UTF-8
  const char* chinese;
};

// The texts as the program must show them (UTF-8 here, so that a slip in the wide literals of the
// table does not repeat itself in this copy).
const Expected kExpected[] = {
    {10000, "Error", "错误"},
    {10001, "Note", "提示"},
    {10400, "Obtaining, please do not repeat!", "获取中，请勿重复操作！"},
    {10401, "Downloading, please wait till it finishes!", "下载中，请停止后再操作！"},
    {10402, "Failed to open the bin file, please check the directory!",
     "打开bin文件失败，请检查路径！"},
    {10403, "Port No. cannot be NULL!", "端口号不能为空！"},
    {10404, "Failed to open the port device!", "打开当前端口设备失败！"},
    {10405, "Obtaining firmware information\r\n", "开始获取固件信息\r\n"},
    {10406, "Failed to enable program!\r\n", "使能编程指令失败！\r\n"},
    {10407, "Failed to obtain operation mode!\r\n", "获取运行模式失败\r\n"},
    {10408, "Failed to obtain device ID\r\n", "获取设备ID失败\r\n"},
    {10409, "Failed to obtain program partition information\r\n", "获取编程分区信息失败\r\n"},
    {10410, "Bin file error!", "bin文件错误！"},
    {10411, "Please choose the download partition!", "未选择下载分区！"},
    {10412, "Software-Reset Failed!\r\n", "软件复位指令失败！\r\n"},
    {10413, "Failed to send bin file information, error code: %d\r\n",
     "发送bin文件信息失败，错误代码：%d\r\n"},
    {10414, "Failed to download, serial no.: %d, error code: %d\r\n",
     "下载失败, 包序号：%d，错误代码：%d\r\n"},
    {10415, "Downloading… \r\n", "下载中。。。。\r\n"},
    {10416, "Download successful! \r\n", "下载成功！\r\n"},
    {10417, "Size of bin file: %d byte\r\n", "bin文件大小：%d byte\r\n"},
    {10418, "Checksum: 0x%08x\r\n", "校验和：0x%08x\r\n"},
    {10419, "Download Progress: %.2f%%\r\n", "下载进度：%.2f%%\r\n"},
    {10420, "Each pack must be more than 20 byte\r\n", "每个包大小必须大于 20 byte\r\n"},
    {10421, "Device ID: 0x%x\r\n", "设备ID：0x%x\r\n"},
    {10422, "Current Firmware: %s", "当前运行固件: %s"},
    {10423, "Device ID: Unknown", "设备ID: Unknown"},
    {10424, "Download Time Out\r\n", "下载超时\r\n"},
    {10425, "Unknown command，code = %d\r\n", "未知指令，code = %d\r\n"},
    {10426, "The device ended the transfer with only %d of %d bytes sent!\r\n",
     "设备仅收到 %d / %d 字节便结束了传输！\r\n"},
    {10427, "The device did not ask for %d bytes, all 0xFF: erased flash needs no writing\r\n",
     "设备未请求的 %d 字节均为 0xFF：已擦除的闪存无需写入\r\n"},
};

// The message locale variables and the preferred UI-language list, restored after each test.
class LanguageTest : public ::testing::Test {
 protected:
  static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

  void SetUp() override {
    for (const char* name : kVars) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    savedList_ = GetProcessPreferredUILanguages();
    SetLocale(nullptr);
    SetPreferred({});
  }

  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kVars[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kVars[i]);
      }
    }
    SetPreferred(savedList_);
  }

  // LANG := locale (null: unset); LC_ALL and LC_MESSAGES unset.
  static void SetLocale(const char* locale) {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    if (locale) {
      setenv("LANG", locale, 1);
    } else {
      unsetenv("LANG");
    }
  }

  // The list in the platform's format: "%04x" entries, each NUL-terminated, then one more NUL.
  static void SetPreferred(const std::vector<std::uint16_t>& ids) {
    std::u16string list;
    for (const std::uint16_t id : ids) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04x", id);
      list += Widen(hex);
      list.push_back(0);
    }
    list.push_back(0);
    ASSERT_TRUE(SetProcessPreferredUILanguages(kMuiLanguageId, list.c_str(), nullptr));
  }

  static std::u16string Text(std::uint16_t id) {
    std::u16string text;
    EXPECT_TRUE(LoadMessageText(id, text)) << id;
    return text;
  }

 private:
  std::vector<std::optional<std::string>> saved_;
  std::vector<std::uint16_t> savedList_;
};

TEST_F(LanguageTest, EnglishPreferredGivesEveryEnglishTextWhateverTheSystemLanguage) {
  SetPreferred({kLangEnglish});
  SetLocale("zh_CN.UTF-8");
  for (const Expected& e : kExpected) EXPECT_EQ(Text(e.id), Widen(e.english)) << e.id;
}

TEST_F(LanguageTest, ChinesePreferredGivesEveryChineseText) {
  SetPreferred({0x1004});
  SetLocale("en_US.UTF-8");
  for (const Expected& e : kExpected) EXPECT_EQ(Text(e.id), Widen(e.chinese)) << e.id;
}

TEST_F(LanguageTest, TableHoldsExactlyTheSystemIdsInBothLanguages) {
  std::vector<std::uint16_t> ids = {10000, 10001};
  for (std::uint16_t id = 10400; id <= 10427; ++id) ids.push_back(id);
  ASSERT_EQ(ids.size(), std::size(kExpected));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(kExpected[i].id, ids[i]);
    std::u16string english, chinese;
    EXPECT_TRUE(LoadMessageTextIn(kLangEnglish, ids[i], english)) << ids[i];
    EXPECT_TRUE(LoadMessageTextIn(kLangChinese, ids[i], chinese)) << ids[i];
    EXPECT_FALSE(english.empty());
    EXPECT_FALSE(chinese.empty());
    EXPECT_NE(english, chinese) << ids[i];
  }
}

TEST_F(LanguageTest, UnknownIdFailsAndLeavesTargetUnchanged) {
  SetPreferred({kLangEnglish});
  for (const std::uint16_t id : {0, 9999, 10002, 10399, 10428, 65535}) {
    std::u16string target = u"kept";
    EXPECT_FALSE(LoadMessageText(id, target)) << id;
    EXPECT_EQ(target, u"kept");
    EXPECT_FALSE(LoadMessageTextIn(kLangChinese, id, target)) << id;
    EXPECT_EQ(target, u"kept");
    EXPECT_EQ(FormatMessage(id, {1}), u"");
  }
  // A language without a table has no text even for a known id.
  std::u16string target = u"kept";
  EXPECT_FALSE(LoadMessageTextIn(0x040c, 10001, target));
  EXPECT_EQ(target, u"kept");
}

std::u16string In(std::uint16_t language, std::uint16_t id) {
  std::u16string text;
  EXPECT_TRUE(LoadMessageTextIn(language, id, text)) << id;
  return text;
}

TEST(MessageCharacters, LookAlikesAreTheIntendedCodePoints) {
  const std::u16string downloading = In(kLangEnglish, 10415);
  ASSERT_EQ(downloading.size(), 15u);
  EXPECT_EQ(downloading.substr(0, 11), u"Downloading");
  EXPECT_EQ(downloading[11], char16_t{0x2026});
  EXPECT_EQ(downloading[12], char16_t{0x0020});
  EXPECT_EQ(downloading.substr(13), u"\r\n");

  const std::u16string success = In(kLangEnglish, 10416);
  EXPECT_EQ(success.substr(success.size() - 3), std::u16string({0x20, 0x0D, 0x0A}));

  const std::u16string unknown = In(kLangEnglish, 10425);
  EXPECT_EQ(unknown[std::u16string(u"Unknown command").size()], char16_t{0xFF0C});

  const std::u16string zhDownloading = In(kLangChinese, 10415);
  EXPECT_EQ(zhDownloading,
            std::u16string({0x4E0B, 0x8F7D, 0x4E2D, 0x3002, 0x3002, 0x3002, 0x3002, 0x0D, 0x0A}));

  // Chinese 10414: ASCII comma and space after the first four characters.
  const std::u16string zhFailed = In(kLangChinese, 10414);
  EXPECT_EQ(zhFailed[4], u',');
  EXPECT_EQ(zhFailed[5], u' ');

  // Chinese 10422 and 10423 use an ASCII colon and space; every other Chinese colon is full-width.
  for (const Expected& e : kExpected) {
    const std::u16string text = In(kLangChinese, e.id);
    const bool asciiColon = e.id == 10422 || e.id == 10423;
    if (asciiColon) {
      const std::size_t colon = text.find(u':');
      ASSERT_NE(colon, std::u16string::npos) << e.id;
      EXPECT_EQ(text[colon + 1], u' ') << e.id;
      EXPECT_EQ(text.find(char16_t{0xFF1A}), std::u16string::npos) << e.id;
    } else {
      EXPECT_EQ(text.find(u':'), std::u16string::npos) << e.id;
    }
  }
  for (const std::uint16_t id : {10413, 10414, 10417, 10418, 10419, 10421}) {
    EXPECT_NE(In(kLangChinese, id).find(char16_t{0xFF1A}), std::u16string::npos) << id;
  }
}

struct ChoiceCase {
  std::vector<std::uint16_t> preferred;
  const char* locale;  // LANG; null: unset
  bool chinese;
};

TEST_F(LanguageTest, TableFollowsPreferredListThenSystemLanguageThenEnglish) {
  const ChoiceCase cases[] = {
      {{0x0409}, "zh_CN.UTF-8", false},
      {{0x0804}, "en_US.UTF-8", true},
      {{0x1004}, "en_US.UTF-8", true},
      {{0x0404}, "en_US.UTF-8", true},
      {{0x0c04}, "en_US.UTF-8", true},
      {{0x0809}, "zh_CN.UTF-8", false},  // another English identifier
      {{0x040c}, "en_US.UTF-8", false},  // French: no table, the system language decides
      {{0x040c}, "zh_CN.UTF-8", true},
      {{0x040c}, "fr_FR.UTF-8", false},                 // nothing with a table: English
      {{0x040c, 0x0411, 0x0804}, "en_US.UTF-8", true},  // the list is walked in order
      {{0x040c, 0x0409, 0x0804}, "zh_CN.UTF-8", false},
      {{}, "zh_TW.UTF-8", true},
      {{}, "C.UTF-8", false},
      {{}, nullptr, false},
  };
  for (const ChoiceCase& c : cases) {
    SetPreferred(c.preferred);
    SetLocale(c.locale);
    EXPECT_EQ(Text(10001), c.chinese ? u"\u63D0\u793A" : u"Note")
        << "locale " << (c.locale ? c.locale : "(unset)") << ", list size " << c.preferred.size()
        << ", first " << (c.preferred.empty() ? 0 : c.preferred[0]);
  }
}

TEST_F(LanguageTest, MessageFormattingGivesTheExactLines) {
  SetPreferred({kLangEnglish});
  EXPECT_EQ(FormatMessage(10419, {12.5}), u"Download Progress: 12.50%\r\n");
  EXPECT_EQ(FormatMessage(10418, {std::uint32_t{0x1A2B}}), u"Checksum: 0x00001a2b\r\n");
  EXPECT_EQ(FormatMessage(10414, {7, 3}), u"Failed to download, serial no.: 7, error code: 3\r\n");
  EXPECT_EQ(FormatMessage(10422, {u"BootLoader"}), u"Current Firmware: BootLoader");
  EXPECT_EQ(FormatMessage(10421, {std::uint32_t{0xBEEF}}), u"Device ID: 0xbeef\r\n");
  EXPECT_EQ(FormatMessage(10416), u"Download successful! \r\n");

  SetPreferred({0x1004});
  EXPECT_EQ(FormatMessage(10419, {99.999}), u"\u4E0B\u8F7D\u8FDB\u5EA6\uFF1A100.00%\r\n");
  EXPECT_EQ(FormatMessage(10414, {7, 3}), Widen("下载失败, 包序号：7，错误代码：3\r\n"));
}

struct FormatCase {
  std::u16string_view format;
  std::vector<FormatArg> args;
  std::u16string_view expected;
};

TEST(FormatText, ConversionsFlagsAndMismatches) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const FormatCase cases[] = {
      // integers
      {u"%d", {-42}, u"-42"},
      {u"%i", {42}, u"42"},
      {u"%d", {std::uint32_t{0x80000000u}}, u"-2147483648"},
      {u"%d", {std::uint32_t{0xFFFFFFFFu}}, u"-1"},
      {u"%u", {-1}, u"4294967295"},
      {u"%x", {-1}, u"ffffffff"},
      {u"%X", {std::uint32_t{0xABCu}}, u"ABC"},
      {u"%08x", {std::uint32_t{0x1A2B}}, u"00001a2b"},
      {u"%08X", {std::uint32_t{0x1A2B}}, u"00001A2B"},
      {u"%#x", {255}, u"0xff"},
      {u"%o", {8}, u"10"},
      {u"%-5d|", {42}, u"42   |"},
      {u"%5d|", {42}, u"   42|"},
      {u"%+d % d", {5, 5}, u"+5  5"},
      {u"%05d", {-42}, u"-0042"},
      {u"%5.3d", {7}, u"  007"},
      {u"%*d|%-*d|", {4, 1, 3, 2}, u"   1|2  |"},
      {u"%*d|", {-3, 1}, u"1  |"},
      {u"%ld %lld %hd %I64d %zu", {1, 2, 3, 4, 5}, u"1 2 3 4 5"},
      // floating point
      {u"%.2f", {12.5}, u"12.50"},
      {u"%.2f", {0.005}, u"0.01"},
      {u"%f", {1.5}, u"1.500000"},
      {u"%8.3f|", {-3.14159}, u"  -3.142|"},
      {u"%.*f", {1, 2.75}, u"2.8"},
      {u"%e", {12345.678}, u"1.234568e+04"},
      {u"%.3g %g", {0.00012345, 100000.0}, u"0.000123 100000"},
      {u"%.2f", {nan}, u"nan"},
      // texts and characters
      {u"%s", {u"App0"}, u"App0"},
      {u"[%6s][%-6s][%.2s]", {u"App1", u"App1", u"App1"}, u"[  App1][App1  ][Ap]"},
      {u"%s", {u"\u56FA\u4EF6 \U0001F600"}, u"\u56FA\u4EF6 \U0001F600"},
      {u"%S", {u"wide"}, u"wide"},
      {u"%c%c", {0x4E2D, u"xyz"}, u"\u4E2Dx"},
      {u"%%|%d%%", {50}, u"%|50%"},
      // type mismatches convert instead of misreading the argument
      {u"%d", {2.9}, u"2"},
      {u"%d", {-2.9}, u"-2"},
      {u"%d", {1e20}, u"2147483647"},
      {u"%d", {-1e20}, u"-2147483648"},
      {u"%d", {nan}, u"0"},
      {u"%x", {-1.0}, u"ffffffff"},
      {u"%u", {1e20}, u"4294967295"},
      {u"%.2f", {3}, u"3.00"},
      {u"%.1f", {std::uint32_t{4000000000u}}, u"4000000000.0"},
      {u"%s|%s|%s", {-7, std::uint32_t{7}, 0.5}, u"-7|7|0.5"},
      {u"%d", {u"12"}, u"0"},
      // missing arguments format as nothing; extra arguments are ignored
      {u"a%db%sc%.2fd", {}, u"abcd"},
      {u"%d-%d", {1}, u"1-"},
      {u"%d", {1, 2}, u"1"},
      // what is not a conversion stays as written and takes no argument
      {u"%y%d", {5}, u"%y5"},
      {u"%n%d", {5}, u"%n5"},
      {u"100%", {5}, u"100%"},
      {u"%-08", {5}, u"%-08"},
      {u"\u4E0B\u8F7D %d\r\n", {3}, u"\u4E0B\u8F7D 3\r\n"},
      {u"", {1}, u""},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatText(c.format, c.args), c.expected) << Narrow(c.format);
  }
}

TEST(FormatText, LongConversionsAreComplete) {
  // Longer than any fixed conversion buffer: the exact decimal expansion of 1e300.
  const std::u16string big = FormatText(u"%.2f", {1e300});
  ASSERT_EQ(big.size(), 301u + 3u);
  EXPECT_EQ(big.substr(0, 22), u"1000000000000000052504");
  EXPECT_EQ(big.substr(big.size() - 3), u".00");

  // Widths are bounded rather than taken without limit.
  const std::u16string wide = FormatText(u"%999999999d", {1});
  EXPECT_GE(wide.size(), 100u);
  EXPECT_LE(wide.size(), 100000u);
  EXPECT_EQ(wide.back(), u'1');
  EXPECT_EQ(wide.find_first_not_of(u' '), wide.size() - 1);
}

}  // namespace
}  // namespace vid
