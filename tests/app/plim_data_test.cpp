// plim-data as the station's web pages and scripts run it, on a record file
// laid out byte by byte here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <string>

#include "tests/publish/publish_fixture.h"
#include "tests/support/scratch.h"

namespace {

using pubtest::PutF64;
using pubtest::PutLe;

class PlimDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record.assign(384, '\0');
    PutLe(record, 0, 1709647629, 8);  // 2024-03-05 14:07:09 UTC
    const std::string info = "Serial: 1234, FW: 5.89";
    record.replace(8, info.size(), info);
    struct Int {
      int offset;
      int value;
    } ints[] = {
        {88, -1234}, {92, -1500}, {96, 2},   {100, 2345}, {112, 12},  {116, 14},
        {120, 1550}, {124, 45},   {128, 331}, {132, 1},   {136, 1},   {140, 1},
        {144, 0},    {148, 1},    {176, 0},  {192, 1},    {196, 2},   {200, 0},
        {204, 1},    {208, 2},    {212, 5},
    };
    for (const Int& i : ints) PutLe(record, i.offset, static_cast<uint32_t>(i.value), 4);
    PutF64(record, 104, 1234.0);
    PutF64(record, 152, 950.5);
    PutF64(record, 160, 1013.25);
    PutLe(record, 184, 65536, 8);
    const std::string sld = "2024-03-05 14:07:04.00 C K  -12.3";
    record.replace(216, sld.size(), sld);
  }
  void Store() { plimtest::WriteFile(root.home("tvldata"), record); }
  // Exit status; standard output and error in `out` and `err`; the clock's
  // whole seconds around it in `ranFrom` and `ranTo`, between which the
  // program took its own look at the clock.
  int Run(const std::string& args) {
    const std::string outFile = root.tmp("out");
    const std::string errFile = root.tmp("err");
    ranFrom = time(nullptr);
    int status = pubtest::Run(plimtest::LaunchCommand(plimtest::BuiltProgram("plim-data")) + " " + args + " > '" +
                              outFile + "' 2> '" + errFile + "'");
    ranTo = time(nullptr);
    out = plimtest::ReadFile(outFile);
    err = plimtest::ReadFile(errFile);
    return status;
  }
  // The number `pattern`'s group catches in `out`, which must be `from` plus
  // the seconds the program's clock read past ranFrom (`sign` 1: an age), or
  // `from` less them (`sign` -1: a time left).
  void ExpectSecondsOfTheRun(const char* pattern, int64_t from, int sign) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex(pattern))) << pattern << " in " << out;
    const int64_t shown = std::stoll(m[1].str());
    const int64_t a = from, b = from + sign * (ranTo - ranFrom);
    EXPECT_GE(shown, std::min(a, b)) << out;
    EXPECT_LE(shown, std::max(a, b)) << out;
  }

  plimtest::ScratchRoot root;
  std::string record;
  std::string out, err;
  int64_t ranFrom = 0, ranTo = 0;
};

TEST_F(PlimDataTest, PrintsKeyValueLines) {
  Store();
  ASSERT_EQ(0, Run("")) << err;
  EXPECT_EQ(
      "dataGMTTime=2024/03/05 14:07:09\n"
      "tvlinfo=Serial: 1234, FW: 5.89\n"
      "clouds=-12.340000\n"
      "cloudsSafe=1\n"
      "temp=15.500000\n"
      "wind=12\n"
      "windSafe=0\n"
      "gust=14\n"
      "rain=2345\n"
      "rainSafe=2\n"
      "light=1234.000000\n"
      "lightSafe=1\n"
      "switch=1\n"
      "safe=1\n"
      "hum=45\n"
      "humSafe=2\n"
      "dewp=3.310000\n"
      "rawir=-15.000000\n"
      "abspress=950.500000\n"
      "relpress=1013.250000\n"
      "pressureSafe=5\n",
      out);
  EXPECT_EQ("", err);
}

TEST_F(PlimDataTest, JsonAndHttpResponseParse) {
  PutLe(record, 176, 1, 4);  // light-to-frequency sensor: brightness
  PutF64(record, 104, 19.5);
  Store();
  ASSERT_EQ(0, Run("json")) << err;
  plimtest::WriteFile(root.tmp("j"), out);
  std::string m = pubtest::JsonMembers(root.tmp("j"));
  ASSERT_FALSE(m.empty()) << out;
  EXPECT_EQ("\"2\"", pubtest::Member(m, "cloudsScore"));
  EXPECT_EQ("19.5", pubtest::Member(m, "lightmpsas"));
  EXPECT_EQ("", pubtest::Member(m, "light"));
  EXPECT_EQ("\"Unknown\"", pubtest::Member(m, "pressureSafe"));
  EXPECT_EQ("\"Unsafe\"", pubtest::Member(m, "rainSafe"));
  EXPECT_EQ("\"2024-03-05 14:07:04.00 C K  -12.3\"", pubtest::Member(m, "slddata"));

  ASSERT_EQ(0, Run("cgi")) << err;
  const std::string head = "Content-type: application/json\n\n";
  ASSERT_EQ(head, out.substr(0, head.size()));
  plimtest::WriteFile(root.tmp("j"), out);
  m = pubtest::JsonMembers(root.tmp("j"), static_cast<int>(head.size()), "LastReadings");
  EXPECT_EQ("\"Serial: 1234, FW: 5.89\"", pubtest::Member(m, "tvlinfo"));
}

TEST_F(PlimDataTest, AnswersPresenceQuestions) {
  Store();
  struct Case {
    const char* word;
    int offset;
  } cases[] = {{"hum", 140}, {"anemo", 144}, {"pressure", 148}, {"tsl237", 176}};
  for (const Case& c : cases) {
    for (int flag : {0, 1, -1}) {
      PutLe(record, c.offset, static_cast<uint32_t>(flag), 4);
      Store();
      ASSERT_EQ(0, Run(c.word)) << c.word;
      EXPECT_EQ(flag ? "1" : "0", out) << c.word << " " << flag;
    }
  }
}

TEST_F(PlimDataTest, MissingOrShortRecordFails) {
  ASSERT_NE(0, Run(""));
  EXPECT_NE(std::string::npos, err.find(root.home("tvldata"))) << err;
  EXPECT_EQ("", out);

  record.resize(200);
  Store();
  ASSERT_NE(0, Run("json"));
  EXPECT_NE(std::string::npos, err.find("200")) << err;
  EXPECT_EQ("", out);

  record.assign(0, '\0');
  Store();  // the daemon has just truncated it
  ASSERT_NE(0, Run("hum"));
  EXPECT_EQ("", out);
}

TEST_F(PlimDataTest, RefusesUnknownWords) {
  Store();
  EXPECT_EQ(2, Run("wind"));
  EXPECT_NE(std::string::npos, err.find("usage: plim-data")) << err;
  EXPECT_EQ(2, Run("json extra"));
  EXPECT_EQ("", out);
}

TEST_F(PlimDataTest, DamagedTextsStayInsideTheirFields) {
  // No terminator anywhere in either text, and a quote in one: the key=value
  // line stops at the field's end and the JSON still parses.
  for (int i = 8; i < 88; ++i) record[i] = 'T';
  for (int i = 216; i < 377; ++i) record[i] = 'S';
  record[216] = '"';
  Store();
  ASSERT_EQ(0, Run(""));
  EXPECT_NE(std::string::npos, out.find("tvlinfo=" + std::string(80, 'T') + "\n")) << out;
  ASSERT_EQ(0, Run("json"));
  plimtest::WriteFile(root.tmp("j"), out);
  std::string m = pubtest::JsonMembers(root.tmp("j"));
  EXPECT_EQ("\"\\\"" + std::string(160, 'S') + "\"", pubtest::Member(m, "slddata")) << out;
}

TEST_F(PlimDataTest, MaxAgeTellsTheAgeAndFailsWhenOlder) {
  struct Case {
    int64_t ageSeconds;  // negative: dated ahead of the clock
    int status;
    const char* said;
  } cases[] = {
      {10, 0, " s old\n"},
      {3600, 3, " s old, older than 60 s\n"},
      {-3600, 3, "ahead of the clock, so its age is unknown"},
  };
  for (const Case& c : cases) {
    PutLe(record, 0, static_cast<uint64_t>(time(nullptr) - c.ageSeconds), 8);
    Store();
    EXPECT_EQ(c.status, Run("--max-age 60 json")) << c.ageSeconds;
    EXPECT_NE(std::string::npos, err.find(c.said)) << err;
    EXPECT_NE(std::string::npos, out.find("\"tvlinfo\"")) << "the data is still printed";
  }
  // Yesterday's record without the option: printed, status 0, not a word.
  PutLe(record, 0, static_cast<uint64_t>(time(nullptr) - 86400), 8);
  Store();
  EXPECT_EQ(0, Run("hum"));
  EXPECT_EQ("", err);
  EXPECT_EQ(3, Run("hum --max-age 60"));
  EXPECT_NE(std::string::npos, err.find("s old, older than 60 s")) << err;
  for (const char* bad : {"--max-age", "--max-age x", "--max-age -1", "--max-age 60 --max-age 5",
                          "--max-age 99999999999"}) {
    EXPECT_EQ(2, Run(bad)) << bad;
  }
}

// The status line from a record and a status file laid out here, in UTC.
TEST_F(PlimDataTest, StatusSaysTheDecisionWhyAndSinceWhen) {
  setenv("TZ", "UTC", 1);
  // Ages and times left are set from the clock just before each run and read
  // back against the clock around it: a slow start (an emulated or busy
  // machine) adds its seconds to them and nothing else.
  const int64_t start = time(nullptr);
  // 02:14:00 and 02:19:00 of today, UTC.
  const int64_t day = start - start % 86400;
  const int64_t since = day + 2 * 3600 + 14 * 60, until = since + 300;
  constexpr int64_t kAge = 2;
  auto status = [&](int64_t stamp, int safe, const char* decision, const char* reasons, int64_t noSooner) {
    return "{\"dataGMTTime\" : " + std::to_string(stamp) + ", \"safe\" : " + std::to_string(safe) +
           ", \"decision\" : \"" + decision + "\", \"reasons\" : [" + reasons +
           "], \"forced\" : [], \"summary\" : \"clear, dry, calm, dark\", \"unsafeSince\" : " +
           std::to_string(safe ? 0 : since) + ", \"safeNoSoonerThan\" : " + std::to_string(noSooner) +
           ", \"delayAfterUnsafe\" : 300, \"cloudCover\" : 0.0}\n";
  };
  struct Case {
    const char* name;
    int safe;
    const char* decision;
    const char* reasons;
    int64_t noSooner;
    int64_t left;  // when not 0: noSooner is that many seconds from now
    int64_t statusStampShift;  // the status of another cycle when not 0
    int exitStatus;
    std::string line;  // a regular expression; the record's age is checked apart
  } cases[] = {
      {"safe", 1, "Safe", "", 0, 0, 0, 0, "SAFE - clear, dry, calm, dark; updated \\d+ s ago"},
      {"unsafe", 0, "Unsafe", "\"rain\", \"cloudy\"", until, 0, 0, 2,
       "UNSAFE since 02:14:00 - rain, cloudy; safe again no sooner than 02:19:00 \\(DelayAfterUnsafe 300 s\\); "
       "updated \\d+ s ago"},
      {"waiting", 0, "Waiting", "", 0, 163, 0, 2,
       "UNSAFE since 02:14:00 - waiting after an unsafe spell, \\d+ s left; safe again no sooner than "
       "[0-9:]{8} \\(DelayAfterUnsafe 300 s\\); updated \\d+ s ago"},
      {"a status of another cycle", 0, "Unsafe", "\"rain\"", until, 0, -1, 2,
       "UNSAFE - updated \\d+ s ago \\(no reason: .*belongs to another cycle than the record\\)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t now = time(nullptr);
    const int64_t noSooner = c.left != 0 ? now + c.left : c.noSooner;
    PutLe(record, 0, static_cast<uint64_t>(now - kAge), 8);
    PutLe(record, 136, static_cast<uint32_t>(c.safe), 4);
    Store();
    plimtest::WriteFile(root.home("vux_status.json"),
                        status(now - kAge + c.statusStampShift, c.safe, c.decision, c.reasons, noSooner));
    EXPECT_EQ(c.exitStatus, Run("status")) << out << err;
    EXPECT_TRUE(std::regex_match(out, std::regex(c.line + "\n"))) << out;
    ExpectSecondsOfTheRun("updated (\\d+) s ago", ranFrom - (now - kAge), 1);
    if (c.left != 0) ExpectSecondsOfTheRun(", (\\d+) s left", noSooner - ranFrom, -1);
  }

  // The configuration problems of the daemon's last read follow the line.
  plimtest::WriteFile(root.home("vux_confcheck.txt"),
                      "plim configuration check 1\nread 1767096000\nfile /c.conf\nproblems 2\n"
                      "/c.conf:14: [Limits] Cler: unknown key, ignored (did you mean Clear?)\n"
                      "/c.conf:17: [Limits] Dry=32OO: not a whole number; 32 is in force\n");
  EXPECT_EQ(2, Run("status"));
  EXPECT_NE(std::string::npos,
            out.find("\nconfiguration /c.conf: 2 problems at its last read\n"
                     "  /c.conf:14: [Limits] Cler: unknown key, ignored (did you mean Clear?)\n"
                     "  /c.conf:17: [Limits] Dry=32OO: not a whole number; 32 is in force\n"))
      << out;
  plimtest::WriteFile(root.home("vux_confcheck.txt"),
                      "plim configuration check 1\nread 1767096000\nfile /c.conf\nproblems 0\n");
  EXPECT_EQ(2, Run("status"));
  EXPECT_EQ(std::string::npos, out.find("configuration")) << out;

  // Stale, dated ahead, unreadable: status 3 and a word on what to look at.
  const int64_t staleStamp = time(nullptr) - 161;
  PutLe(record, 0, static_cast<uint64_t>(staleStamp), 8);
  Store();
  EXPECT_EQ(3, Run("status"));
  EXPECT_TRUE(std::regex_match(out, std::regex("STALE - record \\d+ s old; is plim running\\?\n"))) << out;
  ExpectSecondsOfTheRun("record (\\d+) s old", ranFrom - staleStamp, 1);
  EXPECT_EQ(2, Run("status --max-age 300")) << out;  // fresh enough: the unsafe record of the last case
  PutLe(record, 0, static_cast<uint64_t>(time(nullptr) + 3600), 8);
  Store();
  EXPECT_EQ(3, Run("status"));
  EXPECT_NE(std::string::npos, out.find("STALE - record dated 3")) << out;
  unlink(root.home("tvldata").c_str());
  EXPECT_EQ(3, Run("status"));
  EXPECT_EQ(0u, out.find("UNKNOWN - ")) << out;
  EXPECT_NE(std::string::npos, out.find("tvldata")) << out;
}

}  // namespace
