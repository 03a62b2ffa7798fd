// Mistakes in the configuration file: what each read finds and how it names
// it, with the values kept as read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "link/paths.h"
#include "publish/confcheck.h"
#include "source/b_ini.h"
#include "station/config_check.h"
#include "station/tvl.h"
#include "tests/support/counting.h"
#include "tests/support/scratch.h"

namespace {

using plimtest::CountOf;

// rfind with position 0 matches only at the start, so a text that does not begin with the path is
// kept whole. What is usually left begins with the line number, as in ":2: [Limits] Cler".
std::vector<std::string> Texts(const ConfigFileCheck& c, const std::string& path) {
  std::vector<std::string> out;
  // The path is the same on every line; the cases leave it out.
  for (const ConfigProblem& p : c.problems) out.push_back(p.text.rfind(path, 0) == 0 ? p.text.substr(path.size()) : p.text);
  return out;
}

// The first mistakes an operator makes, and the quiet ones: each names the
// line, the section and the key, and says what is in force instead.
TEST(ConfigCheckTest, EachMistakeIsNamedWithItsLineAndTheValueInForce) {
  // One slip can give two problems. Dry=32OO is read up to the letter O, so 32 is in force; that
  // number is then compared with the default Wet=2800 and named a second time for the same line.
  struct Case {
    // Being named as a mistake does not change how a value is read: PressMed=0x400 is reported,
    // yet 1024 is in force, while 1.2e3 passes as a decimal number. In the list case the expected
    // text complains of -25 after -20, and not of -20 after the 0 used for x.
    const char* what;
    // Some literals are split, as in "Cl\x82" "ar", because a hex escape takes in every hex digit
    // that follows and would swallow the a. The bytes \x8d and \x82 fold to i and e, so that case
    // spells [Limits] and Clear, and its second key is a repeat.
    std::string file;
    std::vector<std::string> problems;
  } cases[] = {
      {"a misspelled key, a letter O in a number, a misspelled section",
       "[Limits]\nCler=-15\nDry=32OO\n[Heatr]\ntempLow=0\n",
       {":2: [Limits] Cler: unknown key, ignored (did you mean Clear?)",
        ":3: [Limits] Dry=32OO: not a whole number; 32 is in force",
        ":3: [Limits] Dry=32 (line 3) is not above Wet=2800 (default): the wet class is empty",
        ":4: [Heatr]: unknown section, ignored with everything in it (did you mean [Heater]?)"}},
      {"names compare without regard to case, as the reader looks them up",
       "timezone=UTC\n[limits]\nCLEAR=-20\n[SWITCH]\nsw_use=YES\n", {}},
      {"accented letters fold as the reader folds them", "[L\x8dmits]\nCl\x82" "ar=-20\ncl\x82" "ar=-10\n",
       {":3: [Limits] Clear: repeated, ignored; the value of line 2 is in force"}},
      {"a key in the wrong section", "[Limits]\nSw_Rain=1700\n",
       {":2: [Limits] Sw_Rain: unknown key, ignored (it belongs in [Switch])"}},
      {"a top key inside a section", "[Misc]\nTimeZone=CET\n",
       {":2: [Misc] TimeZone: unknown key, ignored (it belongs in (top))"}},
      {"nothing near enough to suggest", "Colour=red\n", {":1: (top) Colour: unknown key, ignored"}},
      {"a repeated key: the lookup takes the first", "[Limits]\nClear=-20\nclear=-10\n",
       {":3: [Limits] Clear: repeated, ignored; the value of line 2 is in force"}},
      {"fractional degrees", "[Limits]\nClear=-15.7\n",
       {":2: [Limits] Clear=-15.7: not a whole number; -15 is in force"}},
      {"a whole number beyond what the field holds", "Altitude=99999999999\n",
       {":1: (top) Altitude=99999999999: beyond what the station takes; 1000000 is in force"}},
      {"decimal numbers only", "[Limits]\nPressLow=98O.5\nPressMed=0x400\nPressHigh=1.2e3\n",
       {":2: [Limits] PressLow=98O.5: not a number; 98 is in force",
        ":3: [Limits] PressMed=0x400: not a number; 1024 is in force"}},
      {"Yes/No and the force-safe flags", "ForceSafeRain=1\n[Switch]\nSw_Use=true\nUnknownIsUnsafe=no\n",
       {":1: (top) ForceSafeRain=1: neither Yes nor No; No is in force",
        ":3: [Switch] Sw_Use=true: neither Yes nor No; No is in force"}},
      {"list entries", "[Limits]\nCloudTemperatureRanges=-30, x, -20,,-25\n",
       {":2: [Limits] CloudTemperatureRanges=-30, x, -20,,-25: entry x is not a number; 0 is used for it",
        ":2: [Limits] CloudTemperatureRanges=-30, x, -20,,-25: the entries must rise, but -25 follows -20"}},
      {"offsets by range need not rise", "[Limits]\nTemperatureOffsetByRange=3 1 -2\n", {}},
      {"limits out of order, each pair once",
       "[Limits]\nClear=-5\nCloudy=-5\nCalm=30\nRHDry=80\nHumid=70\nPressHigh=1000\n",
       {":2: [Limits] Clear=-5 (line 2) is not below Cloudy=-5 (line 3): the cloudy class is empty",
        ":4: [Limits] Calm=30 (line 4) is not below Windy=25 (default): the windy class is empty",
        ":5: [Limits] RHDry=80 (line 5) is not below Normal=75 (default): the normal humidity class is empty",
        ":6: [Limits] Normal=75 (default) is not below Humid=70 (line 6): the humid class is empty",
        ":7: [Limits] PressMed=1030 (default) is not below PressHigh=1000 (line 7): the high pressure class is empty"}},
      {"the heater's temperatures may meet but not cross", "[Heater]\ntempLow=20\ntempHigh=20\n", {}},
      {"the heater's temperatures crossed", "[Heater]\ntempLow=25\n",
       {":2: [Heater] tempLow=25 (line 2) is above tempHigh=20 (default): the heater's goal jumps between them"}},
      {"a section below a known one", "[Limits\\Old]\nClear=-30\n",
       {":1: [Limits\\Old]: unknown section, ignored with everything in it"}},
      {"a value outside its meaningful range", "[Switch]\nDelayAfterUnsafe=-5\n",
       {":2: [Switch] DelayAfterUnsafe=-5: outside its meaningful range 0 to 86400, kept as read"}},
      {"bytes that would break a line of the journal are shown as ?", "Cl\x01" "ear\xc3\xa9=1\n",
       {":1: (top) Cl?ear??: unknown key, ignored"}},
      {"bare keys and empty values take their defaults", "Altitude\n[Limits]\nClear=\n", {}},
  };
  plimtest::ScratchDir dir;
  const std::string path = dir / "VUXTVLPlim.conf";
  for (const Case& c : cases) {
    plimtest::WriteFile(path, c.file);
    ConfigFileCheck check = CheckConfigFile(path.c_str());
    // This flag says that the file could be read, not that it is free of mistakes.
    EXPECT_TRUE(check.read) << c.what;
    EXPECT_EQ(Texts(check, path), c.problems) << c.what;
    EXPECT_EQ(plimtest::ReadFile(path), c.file) << c.what << ": a check writes nothing back";
  }
}

TEST(ConfigCheckTest, TheShippedFileHasNoProblem) {
  const std::string shipped = plimtest::SourcePath("packaging/VUXTVLPlim.conf");
  ConfigFileCheck check = CheckConfigFile(shipped.c_str());
  ASSERT_TRUE(check.read);
  // The streamed part is evaluated only when the expectation fails, so problems[0] is not touched
  // while the list is empty.
  EXPECT_TRUE(check.problems.empty()) << check.problems[0].text;
}

TEST(ConfigCheckTest, ValuesInForceAreListedInReadingOrderAsTheFileWouldSayThem) {
  plimtest::ScratchDir dir;
  const std::string path = dir / "c.conf";
  // Dry=12abc counts as 12, its leading digits. The list mixes commas and blanks between entries
  // and is given back with a comma and a blank throughout; yes comes back as Yes.
  plimtest::WriteFile(path, "TimeZone=Europe/Madrid\nForceSafeWind=yes\n[Limits]\nClear=-20\nDry=12abc\n"
                            "PressLow=975.5\nCloudTemperatureRanges=-30,-20 -10\n[Switch]\nSw_Use=Yes\n");
  ConfigFileCheck check = CheckConfigFile(path.c_str());
  ASSERT_FALSE(check.values.empty());
  EXPECT_STREQ(check.values.front().key, "TimeZone");
  EXPECT_STREQ(check.values.back().key, "UnknownSQV");
  // A key that is not listed gives "(none)", which differs from every expected value.
  // TemperatureOffsetRanges needs this: its value in force is empty, and a missing key must not
  // pass for that.
  auto inForce = [&](const char* key) {
    for (const ConfigKeyView& v : check.values)
      if (std::string(v.key) == key) return v.inForce;
    return std::string("(none)");
  };
  const std::pair<const char*, const char*> expected[] = {
      {"TimeZone", "Europe/Madrid"}, {"ForceSafeWind", "Yes"}, {"ForceSafeRain", "No"},
      {"Clear", "-20"},              {"Dry", "12"},            {"Wet", "2800"},
      {"PressLow", "975.5"},         {"CloudTemperatureRanges", "-30, -20, -10"},
      {"TemperatureOffsetRanges", ""}, {"Sw_Use", "Yes"},      {"TSL237Error", "536870910"},
  };
  for (const auto& e : expected) EXPECT_EQ(inForce(e.first), e.second) << e.first;
}

TEST(ConfigCheckTest, AFileThatCannotBeReadIsOneProblem) {
  plimtest::ScratchDir dir;
  const std::string path = dir / "absent.conf";
  ConfigFileCheck check = CheckConfigFile(path.c_str());
  EXPECT_FALSE(check.read);
  ASSERT_EQ(check.problems.size(), 1u);
  // With no file there is no line to name, so the path is followed directly by the reason, in the
  // system's own words for ENOENT.
  EXPECT_EQ(check.problems[0].text, path + ": cannot be read (No such file or directory): no setting was taken from it");
  EXPECT_FALSE(plimtest::FileExists(path));
}

TEST(ConfigCheckTest, NearestNamesAllowOneSlipInAShortNameAndTwoInALongOne) {
  struct Case {
    const char* a;
    const char* b;
    int distance;
  } cases[] = {
      {"Cler", "Clear", 1}, {"Heatr", "Heater", 1}, {"heater", "HEATER", 0},
      {"DelayAfterUnsafe", "DelayAfterUnsaf", 1}, {"Wnd", "Windy", 2}, {"abc", "xyzxyz", 4},
  };
  // The last argument is a cap, and a greater distance comes back as the cap plus one: abc and
  // xyzxyz are 6 edits apart but give 4. Wnd becomes Windy with two letters added.
  for (const Case& c : cases) EXPECT_EQ(ConfigNameDistance(c.a, c.b, 3), c.distance) << c.a << " " << c.b;
}

// The plain edit distance ignoring ASCII case, every cell worked out.
int FullDistance(const std::string& a, const std::string& b) {
  // d[i][j] is the number of edits between the first i letters of a and the first j of b. The
  // extra row and column stand for the empty prefix, from which j letters take j additions.
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
  // A cell takes the cheapest of dropping a letter of a, adding one of b, or pairing the two,
  // which is free when they match. For K1 and k2 the first letters pair at 0 and the digits cost
  // 1.
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (tolower(a[i - 1]) == tolower(b[j - 1]) ? 0 : 1)});
  return d[a.size()][b.size()];
}

TEST(ConfigCheckTest, TheNameDistanceIsTheEditDistanceUpToItsCap) {
  // Overcast and Overcats differ by two swapped letters, which count as two edits. The two names
  // of 70 letters differ only in the last two, so the whole length has to be walked to find that.
  const std::vector<std::string> names = {"",      "K1",        "k2",       "Clear",  "Cler",   "CLEAR",
                                          "Cloudy", "Overcast",  "Overcats", "tempLow", "tmpLw", "TempHigh",
                                          "VeryWindy", "Windy", std::string(70, 'a'), std::string(68, 'A') + "bb"};
  for (const std::string& a : names)
    for (const std::string& b : names)
      for (int cap = 0; cap <= 4; ++cap)
        EXPECT_EQ(ConfigNameDistance(a.c_str(), b.c_str(), cap), std::min(FullDistance(a, b), cap + 1))
            << a << " " << b << " cap " << cap;
}

// The checker keeps its index of the known names between reads: a list of
// other names must be judged by those, and so must other bytes at the place
// of the names before.
TEST(ConfigCheckTest, AnotherListOfKnownKeysIsJudgedByItsOwnNames) {
  plimtest::ScratchDir dir;
  const std::string path = dir / "two.conf";
  const char text[] = "[S]\nAlpha=1\nGamma=2\n";
  // The length leaves out the array's closing zero, so the text ends with the line end after
  // Gamma=2.
  tagIniFile* file = B_IniFileOpenText(path.c_str(), text, sizeof text - 1);
  ASSERT_NE(file, nullptr);
  std::string known;
  // The known name changes on every pass, and the return to Alpha shows that nothing of the Gamma
  // pass is kept either.
  for (const char* name : {"Alpha", "Gamma", "Alpha"}) {
    // Both names have five letters, so the string keeps its buffer and the key pointer stays the
    // same from pass to pass. An index that knew its list by address alone would go on judging by
    // the name before.
    known = name;  // the same buffer each time
    // The view points into known's buffer, so the list is built anew after each assignment.
    const std::vector<ConfigKeyView> keys = {
        {"S", known.c_str(), ConfigValueKind::Text, "1", std::nan(""), false, std::nan(""), std::nan("")}};
    const std::vector<ConfigProblem> problems = CheckConfigTree(file, path.c_str(), keys);
    const std::string other = known == "Alpha" ? "Gamma" : "Alpha";
    // The file holds both keys and one of them is known, so exactly the other is reported.
    ASSERT_EQ(problems.size(), 1u) << known;
    EXPECT_NE(problems[0].text.find("[S] " + other + ": unknown key"), std::string::npos) << problems[0].text;
  }
  B_IniFileClose(file, 0);
}

class ConfigReadProblemsTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each starts with its own root. The test of the
  // missing file counts on finding no configuration there.
  plimtest::ScratchRoot root;
};

// The daemon's reads: one level-0 line per problem in the debug log and on
// standard error at every read (start and SIGUSR2), the check file replaced
// each time, the values kept as read and the file's own mistakes left in it.
TEST_F(ConfigReadProblemsTest, EveryReadTellsEachProblemOnceWhereTheOperatorLooks) {
  const std::string conf = PlimPath(PATH_CONFIG);
  plimtest::WriteFile(conf, "[Limits]\nCler=-15\nDry=32OO\n[Heatr]\ntempLow=0\n[Switch]\nDelayAfterUnsafe=-5\n");
  testing::internal::CaptureStderr();
  // The constructor itself reads the configuration, so standard error has to be captured before
  // the object is made.
  Tavrel t("", 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.sharedData.Dry, 32) << "kept as read";
  EXPECT_EQ(t.sharedData.DelayAfterUnsafe, -5) << "kept as read";

  const std::vector<std::string> expected = {
      conf + ":2: [Limits] Cler: unknown key, ignored (did you mean Clear?)",
      conf + ":3: [Limits] Dry=32OO: not a whole number; 32 is in force",
      conf + ":3: [Limits] Dry=32 (line 3) is not above Wet=2800 (default): the wet class is empty",
      conf + ":4: [Heatr]: unknown section, ignored with everything in it (did you mean [Heater]?)",
      conf + ":7: [Switch] DelayAfterUnsafe=-5: outside its meaningful range 0 to 86400, kept as read",
  };
  std::string joined;
  for (const std::string& p : expected) joined += p + "\n";
  // The whole output is compared, so one extra line on standard error fails the test as much as a
  // missing one.
  EXPECT_EQ(err, joined);

  std::string log = plimtest::ReadFile(PlimPath(PATH_DEBUGLOG));
  // Each text is searched together with its line end, so a log line that went on after it would
  // not count.
  for (size_t i = 0; i + 1 < expected.size(); ++i) EXPECT_EQ(CountOf(log, expected[i] + "\n"), 1) << expected[i];
  // That one keeps its older line, which stays as it was.
  EXPECT_EQ(CountOf(log, expected.back()), 0);
  EXPECT_EQ(CountOf(log, "DelayAfterUnsafe=-5 is outside its meaningful range 0 to 86400: kept as read\n"), 1);

  ConfigCheckReport report;
  std::string why;
  // Returns 0 on success. The reason for a failure goes to why, which may be null, as in the tests
  // further down.
  ASSERT_EQ(ReadConfigCheck(PlimPath(PATH_CONFCHECK), &report, &why), 0) << why;
  EXPECT_EQ(report.configPath, conf);
  EXPECT_EQ(report.problemCount, 5);
  EXPECT_EQ(report.problems, expected);

  // The daemon added what was missing and left the mistakes where they were.
  const std::string written = plimtest::ReadFile(conf);
  EXPECT_EQ(CountOf(written, "Cler=-15\n"), 1) << written;
  EXPECT_EQ(CountOf(written, "Dry=32OO\n"), 1) << written;
  EXPECT_EQ(CountOf(written, "[Heatr]\n"), 1) << written;

  // Read again (SIGUSR2): the same problems again, at the lines of the
  // rewritten file; the defaults it gained are none.
  testing::internal::CaptureStderr();
  t.ReadConfData();
  err = testing::internal::GetCapturedStderr();
  // Each problem ends one line, so five line ends mean five problems. The parts searched next
  // leave out line numbers, because the keys added by the first read may have moved the lines.
  EXPECT_EQ(CountOf(err, "\n"), 5) << err;
  for (const char* part : {"[Limits] Cler: unknown key", "[Limits] Dry=32OO: not a whole number",
                           "is not above Wet=2800", "[Heatr]: unknown section", "DelayAfterUnsafe=-5: outside"})
    EXPECT_EQ(CountOf(err, part), 1) << part << "\n" << err;
  // The log keeps the line of the first read and gains one from the second, so it counts 2,
  // whereas the check file holds only the latest read.
  EXPECT_EQ(CountOf(plimtest::ReadFile(PlimPath(PATH_DEBUGLOG)), "[Limits] Cler: unknown key"), 2);

  // The mended file clears them.

  plimtest::WriteFile(conf, plimtest::ReadFile(plimtest::SourcePath("packaging/VUXTVLPlim.conf")));
  testing::internal::CaptureStderr();
  t.ReadConfData();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(ReadConfigCheck(PlimPath(PATH_CONFCHECK), &report, &why), 0) << why;
  // A read without problems must still replace the check file; otherwise the five from before
  // would go on being reported.
  EXPECT_EQ(report.problemCount, 0);
  EXPECT_TRUE(report.problems.empty());
  // The same object now holds 3200 in place of 32, so a second read brings the mended value into
  // force without a restart.
  EXPECT_EQ(t.sharedData.Dry, 3200);
}

TEST_F(ConfigReadProblemsTest, AFileOfGarbageListsTheFirstProblemsAndCountsTheRest) {
  std::string garbage;
  // All the names differ, so no line is reported as a repeat and the number of problems equals the
  // number of lines: 30 more than are listed.
  for (int i = 0; i < kConfigProblemsListed + 30; ++i) garbage += "junk" + std::to_string(i) + "=1\n";
  plimtest::WriteFile(PlimPath(PATH_CONFIG), garbage);
  testing::internal::CaptureStderr();
  Tavrel t("", 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(CountOf(err, "unknown key"), kConfigProblemsListed);
  // The rest is summed up in a single closing line, which keeps the output short however long the
  // file is.
  EXPECT_EQ(CountOf(err, "30 more problems not listed\n"), 1) << err;
  ConfigCheckReport report;
  ASSERT_EQ(ReadConfigCheck(PlimPath(PATH_CONFCHECK), &report, nullptr), 0);
  // problemCount covers all the problems while the list stops at its limit, so the size of the
  // list must not be taken for the total.
  EXPECT_EQ(report.problemCount, kConfigProblemsListed + 30);
  EXPECT_EQ(report.problems.size(), static_cast<size_t>(kConfigProblemsListed));
}

TEST_F(ConfigReadProblemsTest, AMissingFileIsAProblemToo) {
  testing::internal::CaptureStderr();
  Tavrel t("", 0);
  std::string err = testing::internal::GetCapturedStderr();
  const std::string line = std::string(PlimPath(PATH_CONFIG)) +
                           ": cannot be read (No such file or directory): no setting was taken from it\n";
  // The missing file is the only complaint: the defaults that take the place of its settings bring
  // no further lines.
  EXPECT_EQ(err, line);
  EXPECT_EQ(CountOf(plimtest::ReadFile(PlimPath(PATH_DEBUGLOG)), line), 1);
  // An existing file gains the keys it lacks, but an absent one is not created by the read.
  EXPECT_FALSE(plimtest::FileExists(PlimPath(PATH_CONFIG)));
  ConfigCheckReport report;
  ASSERT_EQ(ReadConfigCheck(PlimPath(PATH_CONFCHECK), &report, nullptr), 0);
  EXPECT_EQ(report.problemCount, 1);
}

}  // namespace
