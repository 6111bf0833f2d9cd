// The process's preferred UI-language list (its format, refusals, and use from two threads) and
// the system UI language read from the locale variables.
#include "platform/ui_language.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vid {
namespace {

using Ids = std::vector<std::uint16_t>;

// Texts with embedded NULs, built piecewise: "\0" followed by a digit would be an octal escape.
std::u16string List(std::initializer_list<std::u16string_view> entries) {
  std::u16string list;
  for (const std::u16string_view e : entries) {
    list.append(e);
    list.push_back(0);
  }
  list.push_back(0);
  return list;
}

class PreferredListTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetProcessPreferredUILanguages(); }
  void TearDown() override {
    std::u16string list;
    for (const std::uint16_t id : saved_) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04x", id);
      list.append(hex, hex + 4);
      list.push_back(0);
    }
    list.push_back(0);
    SetProcessPreferredUILanguages(kMuiLanguageId, list.c_str(), nullptr);
  }

 private:
  Ids saved_;
};

TEST_F(PreferredListTest, AcceptsHexadecimalEntriesEndedByDoubleNul) {
  struct Case {
    std::u16string list;
    Ids expected;
  };
  const Case cases[] = {
      {List({u"0409"}), {0x0409}},
      {List({u"1004"}), {0x1004}},
      {List({u"0C04", u"0804", u"0409"}), {0x0c04, 0x0804, 0x0409}},
      {List({u"409"}), {0x0409}},
      {List({u"00000404"}), {0x0404}},
      {List({u"ffff"}), {0xffff}},
      {List({}), {}},
  };
  for (const Case& c : cases) {
    std::uint32_t count = 99;
    EXPECT_TRUE(SetProcessPreferredUILanguages(kMuiLanguageId, c.list.c_str(), &count));
    EXPECT_EQ(count, c.expected.size());
    EXPECT_EQ(GetProcessPreferredUILanguages(), c.expected);
  }
  // A null list clears the setting as well.
  ASSERT_TRUE(SetProcessPreferredUILanguages(kMuiLanguageId, List({u"0409"}).c_str(), nullptr));
  EXPECT_TRUE(SetProcessPreferredUILanguages(kMuiLanguageId, nullptr, nullptr));
  EXPECT_TRUE(GetProcessPreferredUILanguages().empty());
}

TEST_F(PreferredListTest, RefusalKeepsTheOldList) {
  ASSERT_TRUE(SetProcessPreferredUILanguages(kMuiLanguageId, List({u"0804"}).c_str(), nullptr));
  struct Case {
    std::uint32_t flags;
    std::u16string list;
  };
  const Case cases[] = {
      {8, List({u"0409"})},  // names instead of identifiers: not understood
      {0, List({u"0409"})},
      {kMuiLanguageId, List({u"04g9"})},
      {kMuiLanguageId, List({u"en-US"})},
      {kMuiLanguageId, List({u"10000"})},  // beyond 16 bits
      {kMuiLanguageId, List({u"0409", u" 804"})},
  };
  for (const Case& c : cases) {
    std::uint32_t count = 99;
    EXPECT_FALSE(SetProcessPreferredUILanguages(c.flags, c.list.c_str(), &count));
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(GetProcessPreferredUILanguages(), Ids{0x0804});
  }
}

TEST_F(PreferredListTest, ReaderThreadSeesWholeLists) {
  const std::u16string a = List({u"0409"});
  const std::u16string b = List({u"040c", u"0411", u"0804"});
  ASSERT_TRUE(SetProcessPreferredUILanguages(kMuiLanguageId, a.c_str(), nullptr));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const Ids seen = GetProcessPreferredUILanguages();
      if (seen != Ids{0x0409} && seen != Ids{0x040c, 0x0411, 0x0804}) ++torn;
      ++reads;
    }
  });
  // Let the reader get going so that the writes below overlap its reads.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (reads.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  for (int i = 0; i < 20000; ++i) {
    EXPECT_TRUE(SetProcessPreferredUILanguages(kMuiLanguageId, (i % 2 ? a : b).c_str(), nullptr));
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

// The three locale variables, restored after each test.
class SystemLanguageTest : public ::testing::Test {
 protected:
  static constexpr const char* kVars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  void SetUp() override {
    for (const char* name : kVars) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i)
      Set(kVars[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  static void Set(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(SystemLanguageTest, LocaleNamesMapToIdentifiers) {
  struct Case {
    const char* locale;
    std::uint16_t id;
  };
  const Case cases[] = {
      {nullptr, 0x0409},       {"C", 0x0409},
      {"POSIX", 0x0409},       {"C.UTF-8", 0x0409},
      {"en_US.UTF-8", 0x0409}, {"en_GB", 0x0409},
      {"zh_CN.UTF-8", 0x0804}, {"zh_SG.GB2312", 0x0804},
      {"zh", 0x0804},          {"zh_TW.UTF-8", 0x0404},
      {"zh_HK", 0x0404},       {"ZH_tw", 0x0404},
      {"fr_FR.UTF-8", 0x040c}, {"de_DE@euro", 0x0407},
      {"ja_JP.eucJP", 0x0411}, {"xx_YY.UTF-8", 0x0409},
  };
  Set("LC_ALL", nullptr);
  Set("LC_MESSAGES", nullptr);
  for (const Case& c : cases) {
    Set("LANG", c.locale);
    EXPECT_EQ(GetSystemUILanguage(), c.id) << (c.locale ? c.locale : "(unset)");
  }
}

TEST_F(SystemLanguageTest, LcAllThenLcMessagesThenLangAndEmptyCountsAsUnset) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    std::uint16_t id;
  };
  const Case cases[] = {
      {"fr_FR", "zh_CN", "de_DE", 0x040c},
      {nullptr, "zh_CN", "de_DE", 0x0804},
      {"", "zh_TW", "de_DE", 0x0404},
      {"", "", "de_DE", 0x0407},
      {"", "", "", 0x0409},
  };
  for (const Case& c : cases) {
    Set("LC_ALL", c.all);
    Set("LC_MESSAGES", c.messages);
    Set("LANG", c.lang);
    EXPECT_EQ(GetSystemUILanguage(), c.id)
        << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " " << c.lang;
  }
}

}  // namespace
}  // namespace vid
