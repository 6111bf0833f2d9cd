// The command line's JSON text read back by a real parser: every quoted value, object and report
// record is valid JSON whatever the text it carries, with the escapes a line needs. Needs nothing
// of the system, so the Windows build runs it too.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/json_line.h"
#include "cli/report.h"

namespace vid::cli {
namespace {

using Json = nlohmann::json;

TEST(JsonQuote, EscapesWhatWouldBreakTheLineAndParsesBack) {
  const struct {
    std::string in;
    std::string out;     // the literal, exactly
    std::string parsed;  // what a parser reads from it
  } cases[] = {
      {"plain", "\"plain\"", "plain"},
      {"Download successful! \r\n", "\"Download successful! \\r\\n\"", "Download successful! \r\n"},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\c"},
      {std::string("\x01\x1f\t\x7f", 4), "\"\\u0001\\u001f\\t\\u007f\"",
       std::string("\x01\x1f\t\x7f", 4)},
      {std::string("nul\0end", 7), "\"nul\\u0000end\"", std::string("nul\0end", 7)},
      {"下载成功！\r\n", "\"下载成功！\\r\\n\"", "下载成功！\r\n"},
      {"Downloading\xE2\x80\xA6 ", "\"Downloading\xE2\x80\xA6 \"", "Downloading\xE2\x80\xA6 "},
      // A broken sequence must not reach the output as invalid UTF-8.
      {"bad\xC3(", "\"bad\xEF\xBF\xBD(\"", "bad\xEF\xBF\xBD("},
      {"\xFF\xFE", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", "\"\"", ""},
  };
  for (const auto& c : cases) {
    const std::string literal = JsonQuote(c.in);
    EXPECT_EQ(literal, c.out) << c.in;
    const Json value = Json::parse(literal, nullptr, false);
    ASSERT_TRUE(value.is_string()) << literal;
    EXPECT_EQ(value.get<std::string>(), c.parsed) << literal;
  }
}

TEST(JsonObject, KeepsMemberOrderAndTypes) {
  const std::string text = JsonObject()
                               .Add("event", "partition")
                               .Add("text", "App0\r\n")
                               .Add("tag", std::uint64_t{0x80000000})
                               .Add("on", false)
                               .Add("max", -1)
                               .AddJson("list", R"([{"name":"App0","tag":1}])")
                               .Text();
  EXPECT_EQ(text, R"({"event":"partition","text":"App0\r\n","tag":2147483648,"on":false,"max":-1,)"
                  R"("list":[{"name":"App0","tag":1}]})");
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(text, nullptr, false);
  ASSERT_TRUE(value.is_object()) << text;
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"event", "text", "tag", "on", "max", "list"}));
  EXPECT_TRUE(value["tag"].is_number_unsigned());
  EXPECT_TRUE(value["on"].is_boolean());
  EXPECT_EQ(value["max"], -1);
  EXPECT_EQ(value["list"][0]["tag"], 1);
}

TEST(ReportRecordJson, ParsesWithEveryFieldInOrderWhateverItsTexts) {
  ReportRecord r;
  r.started = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798717507089));
  r.host = "line\t3";
  r.port = "COM5";
  r.protocol = "command";
  r.baud = 256000;
  r.deviceId = "0x52414452";
  r.image = "C:\\fw\\\"final\" \xE5\x9B\xBA.bin";
  r.imageSize = 1001;
  r.outcome = "failed";
  r.exitCode = 1;
  r.reason = "packet 3 refused\r\nerror code 2";
  r.durationSeconds = 1.23456;
  const std::string line = FormatReportRecord(r, ReportFormat::kJsonLines);
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(line, nullptr, false);
  ASSERT_TRUE(value.is_object()) << line;
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, std::vector<std::string>(std::begin(kReportFields), std::end(kReportFields)));
  EXPECT_EQ(value["host"], "line\t3");
  EXPECT_EQ(value["image"], r.image);
  EXPECT_EQ(value["reason"], *r.reason);
  EXPECT_EQ(value["device_id"], "0x52414452");
  EXPECT_TRUE(value["device"].is_null());
  EXPECT_TRUE(value["verify"].is_null());
  EXPECT_EQ(value["baud"], 256000);
  EXPECT_DOUBLE_EQ(value["duration_s"].get<double>(), 1.235);
}

}  // namespace
}  // namespace vid::cli
