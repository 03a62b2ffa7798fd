// The configuration file: defaults written back, the kinds of value, lists,
// saturation, files that are missing, hostile or cannot be rewritten.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link/clock.h"
#include "link/paths.h"
#include "publish/confcheck.h"
#include "station/config_file.h"
#include "station/tvl.h"
#include "tests/support/counting.h"
#include "tests/support/scratch.h"

namespace {

using plimtest::CountOf;

// Returned as a std::string so callers can build on it, as the blocker path and the directory
// lookup further down do.
std::string ConfPath() { return PlimPath(PATH_CONFIG); }
std::string DebugLog() { return plimtest::ReadFile(PlimPath(PATH_DEBUGLOG)); }

// Gives 0 when the file cannot be stat'ed. Tests take the number before and after a read: a
// changed number means a new file was put in place, the same number means the old one was left
// alone. It follows symbolic links, unlike Facts below.
ino_t Inode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every key in reading order with its section and its default text, as an
// installer reads them.
struct Key {
  const char* section;  // "" for the top of the file
  const char* name;
  const char* def;
};
// The order counts, since the table is compared entry by entry with the written file. Defaults are
// compared as text, so PressLow must be written as "980.0", not "980".
const Key kKeys[] = {
    {"", "TimeZone", "GMT"}, {"", "TempUnits", "C"}, {"", "WindUnits", "K"}, {"", "CommsErrsToUnknown", "8"},
    {"", "ForceSafeRain", "No"}, {"", "ForceSafeClouds", "No"}, {"", "ForceSafeWind", "No"},
    {"", "ForceSafeLight", "No"}, {"", "ForceSafeHum", "No"}, {"", "ForceSafePress", "No"}, {"", "Altitude", "0"},
    {"", "Latitude", "0"}, {"", "Longitude", "0"},
    {"Limits", "Clear", "-15"}, {"Limits", "Cloudy", "-5"}, {"Limits", "Overcast", "30"},
    {"Limits", "Dry", "3200"}, {"Limits", "Wet", "2800"}, {"Limits", "Rain", "40"}, {"Limits", "Calm", "5"},
    {"Limits", "Windy", "25"}, {"Limits", "VeryWindy", "999"}, {"Limits", "Dark", "2100"},
    {"Limits", "Light", "6"}, {"Limits", "VeryLight", "0"}, {"Limits", "RHDry", "50"},
    {"Limits", "Normal", "75"}, {"Limits", "Humid", "100"}, {"Limits", "PressLow", "980.0"},
    {"Limits", "PressMed", "1030.0"}, {"Limits", "PressHigh", "1200.0"}, {"Limits", "CloudTemperatureRanges", ""},
    {"Limits", "TemperatureOffsetRanges", ""}, {"Limits", "TemperatureOffsetByRange", ""},
    {"Limits", "GraphCloudMin", "-30"}, {"Limits", "GraphRainMax", "2700"}, {"Limits", "GraphLightMax", "-30"},
    {"KFactors", "K1", "3"}, {"KFactors", "K2", "0"}, {"KFactors", "K3", "4"}, {"KFactors", "K4", "100"},
    {"KFactors", "K5", "100"}, {"KFactors", "K6", "0"}, {"KFactors", "K7", "0"},
    {"Heater", "tempLow", "0"}, {"Heater", "tempHigh", "20"}, {"Heater", "deltaLow", "6"},
    {"Heater", "deltaHigh", "4"}, {"Heater", "hiTemp", "10"}, {"Heater", "hiDurat", "60"},
    {"Heater", "hiCycle", "600"}, {"Heater", "minHeating", "10"},
    {"Switch", "Sw_Wind", "25"}, {"Switch", "Sw_Light", "6"}, {"Switch", "Sw_Rain", "1700"},
    {"Switch", "Sw_Clouds", "-5"}, {"Switch", "Sw_Hum", "90"}, {"Switch", "Sw_Press", "980.0"},
    {"Switch", "Sw_Use", "No"}, {"Switch", "UnknownIsUnsafe", "Yes"}, {"Switch", "DelayAfterUnsafe", "300"},
    {"Switch", "CloudDetectionDelay", "0"},
    {"Misc", "GenerateCSV", "Yes"}, {"Misc", "CSVPeriod", "300"}, {"Misc", "AmbOffset", "0"},
    {"Misc", "IROffset", "0"}, {"Misc", "AnemoModel", "1"}, {"Misc", "AmbSource", "1"},
    {"SQM", "DarkReferenceValue", "19.6"}, {"SQM", "SQMGain", "2.5"}, {"SQM", "PulsesIn1Hz", "250000"},
    {"SQM", "TSL237Error", "536870910"}, {"SQM", "UnknownSQV", "50"},
};

// A written file as (section, key, value) in file order; sections must be
// headed by one blank line and "[name]".
std::vector<std::vector<std::string>> ParseWritten(const std::string& text) {
  std::vector<std::vector<std::string>> keys;
  std::istringstream in(text);
  // The value "start" stands for a line before the first one. It is not empty, so a file that
  // opens with a header and no blank line before it fails the header check.
  std::string line, section, previous = "start";
  while (std::getline(in, line)) {
    if (line.empty()) {
      EXPECT_NE(previous, "") << "one blank line at a time";
    } else if (line[0] == '[') {
      EXPECT_EQ(previous, "") << "a header follows a blank line: " << line;
      // Drops the first and last character: "[Limits]" has 8, so substr(1, 6) gives "Limits".
      section = line.substr(1, line.size() - 2);
    } else {
      size_t eq = line.find('=');
      EXPECT_NE(eq, std::string::npos) << line;
      // The split is at the first '=', so a value may contain more of them. Without any '=', eq +
      // 1 wraps round to 0 and the whole line serves as both name and value: the expectation above
      // fails, but substr does not throw.
      keys.push_back({section, line.substr(0, eq), line.substr(eq + 1)});
    }
    // Runs for blank lines and headers too, because both checks above look exactly one line back.
    previous = line;
  }
  return keys;
}

// GoogleTest makes a new fixture object for each test, so each test gets a ScratchRoot of its own
// and no configuration or log carries over from the test before.
class ConfigTest : public ::testing::Test {
 protected:
  plimtest::ScratchRoot root;
};

TEST_F(ConfigTest, EmptyFileBecomesTheFullDefaultFile) {
  plimtest::WriteFile(ConfPath(), "");
  // The constructor does the read and the write-back, so the file must be in place before this
  // line and is looked at after it.
  Tavrel t("", 0);
  std::string written = plimtest::ReadFile(ConfPath());

  std::vector<std::vector<std::string>> expected;
  // An empty file has no key at all, so each entry of the table must turn up, in table order and
  // with nothing in between.
  for (const Key& k : kKeys) expected.push_back({k.section, k.name, k.def});
  EXPECT_EQ(ParseWritten(written), expected) << written;

  // What the installation ships is exactly what the daemon makes of nothing,
  // but for its comments.
  std::string shippedKeys;
  // Only lines starting with ';' are dropped. Blank lines stay, so the spacing between the
  // sections is compared too.
  std::istringstream shipped(plimtest::ReadFile(plimtest::SourcePath("packaging/VUXTVLPlim.conf")));
  for (std::string line; std::getline(shipped, line);)
    if (line.empty() || line[0] != ';') shippedKeys += line + "\n";
  EXPECT_EQ(shippedKeys, written);

  std::string log = DebugLog();
  for (const char* m : {"CloudTemperatureRanges: Only 0 of 8 ranges have been configured\n",
                        "TemperatureOffsetRanges: Only 0 of 4 ranges have been configured\n",
                        "TemperatureOffsetByRange: Only 0 of 5 ranges have been configured\n", "Force safe=0\n",
                        "AmbSource=1\n",
                        "SQM: 19.600000 - 2.500000 * Log10(250000/freq) Error Value=536870910\n"})
    EXPECT_EQ(CountOf(log, m), 1) << m << log;
  // The three list messages were matched one by one above; the total shows that no further list
  // message was logged.
  EXPECT_EQ(CountOf(log, "ranges have been configured"), 3);

  const sharedDataType& s = t.sharedData;
  // Widened to long long so that int, long and char fields fit one table. The names serve only to
  // label a failure.
  const std::pair<const char*, long long> fields[] = {
      {"CommsErrsToUnknown", s.CommsErrsToUnknown}, {"Clear", s.Clear}, {"Cloudy", s.Cloudy},
      {"Overcast", s.Overcast}, {"Dry", s.Dry}, {"VeryWindy", s.VeryWindy}, {"Humid", s.Humid},
      {"K4", s.K4}, {"tempHigh", s.tempHigh}, {"deltaLow", s.deltaLow}, {"hiTemp", s.hiTemp},
      {"hiCycle", s.hiCycle}, {"minHeating", s.minHeating}, {"Sw_Rain", s.Sw_Rain}, {"Sw_Clouds", s.Sw_Clouds},
      {"Sw_Use", s.Sw_Use}, {"UnknownIsUnsafe", s.UnknownIsUnsafe}, {"DelayAfterUnsafe", s.DelayAfterUnsafe},
      {"GenerateCSV", s.GenerateCSV}, {"CSVPeriod", s.CSVPeriod}, {"AnemoModel", s.AnemoModel},
      {"AmbSource", s.AmbSource}, {"PulsesIn1Hz", s.PulsesIn1Hz}, {"TSL237Error", s.TSL237Error},
      {"UnknownSQV", s.UnknownSQV}, {"unkSky", s.unkSky}, {"unkLight", s.unkLight}, {"unkTemp", s.unkTemp},
      {"unkRainFreq", s.unkRainFreq}, {"forceSafe", s.forceSafe}, {"TempUnits", s.TempUnits},
  };
  // Same order as the fields above. Temperatures of the limits and the heater are held in
  // hundredths of a degree: Clear -15 becomes -1500, deltaLow 6 becomes 600. Sw_Clouds keeps its
  // plain -5. The unk values and forceSafe have no key of their own in the file.
  const long long values[] = {8,   -1500, -500, 3000, 3200, 999, 100, 100, 2000, 600, 1000, 600, 10, 1700, -5, 0,
                              1,   300,   1,    300,  1,    1,   250000, 536870910, 50, 9900, 65536, 10000, -1, 0,
                              'C'};
  // Catches a field added without its value, but not two entries swapped; the order has to be kept
  // by hand.
  static_assert(sizeof values / sizeof values[0] == sizeof fields / sizeof fields[0], "one value per field");
  for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) EXPECT_EQ(fields[i].second, values[i]) << fields[i].first;
  // The colon is not in the file: the read puts it in front of the configured zone.
  EXPECT_STREQ(s.TimeZone, ":GMT");
  EXPECT_EQ(s.PressMed, 1030.0);
  EXPECT_EQ(s.SQMGain, 2.5);
  EXPECT_EQ(s.unkPressure, -1.0);
  // A list slot that was not configured holds NaN, which leaves 0 free as a real entry. NaN is
  // unequal even to itself, so an equality check could not be used here.
  for (float f : s.CloudTemperatureRanges) EXPECT_TRUE(std::isnan(f));
  for (float f : t.TemperatureOffsetRanges) EXPECT_TRUE(std::isnan(f));
  for (float f : t.TemperatureOffsetByRange) EXPECT_TRUE(std::isnan(f));
}

TEST_F(ConfigTest, BoundedValuesAreWrittenBackAsTheOperatorWroteThem) {
  // Keys are missing, so the file is rewritten; the values beyond their
  // bounds go back as written, though the station works with the bounds.
  plimtest::WriteFile(ConfPath(), "Altitude=99999999999\n[Heater]\ntempLow=-99999\n");
  // 99999999999 does not fit a 32-bit int either, so the bound has to be applied before the value
  // is narrowed.
  Tavrel t("", 0);
  EXPECT_EQ(t.sharedData.Altitude, kSettingBound);
  // The bound is in whole degrees and the field in hundredths, hence the factor 100.
  EXPECT_EQ(t.sharedData.tempLow, -kTemperatureSettingBoundC * 100);
  std::string written = plimtest::ReadFile(ConfPath());
  // Shows that the file really was rewritten. Without it the two checks below would also pass on
  // the untouched input.
  EXPECT_NE(written.find("GraphRainMax=2700\n"), std::string::npos) << "the defaults were added: " << written;
  EXPECT_EQ(CountOf(written, "Altitude=99999999999\n"), 1) << written;
  EXPECT_EQ(CountOf(written, "tempLow=-99999\n"), 1) << written;
}

TEST_F(ConfigTest, CompleteFileIsNotRewritten) {
  std::string shipped = plimtest::ReadFile(plimtest::SourcePath("packaging/VUXTVLPlim.conf"));
  // Stops here if the shipped file could not be read: an empty one would be completed with
  // defaults and the failures below would mislead.
  ASSERT_FALSE(shipped.empty());
  // A remark the writer would drop shows any rewrite.
  plimtest::WriteFile(ConfPath(), "; the operator's note\n" + shipped);
  ino_t before = Inode(ConfPath());
  Tavrel t("", 0);
  // The second read after the one in the constructor; the checks below cover both. The inode shows
  // a replaced file, the text a change made in place.
  t.ReadConfData();
  EXPECT_EQ(Inode(ConfPath()), before);
  EXPECT_EQ(plimtest::ReadFile(ConfPath()), "; the operator's note\n" + shipped);
}

// The shipped file's pointers to the manual stay where they are when the
// daemon rewrites the file: the top one first, each section's right under its
// header, whatever keys it had to add.
TEST_F(ConfigTest, CommentsOfTheShippedFileSurviveAWriteBack) {
  std::string shipped = plimtest::ReadFile(plimtest::SourcePath("packaging/VUXTVLPlim.conf"));
  std::vector<std::string> comments;
  std::istringstream in(shipped);
  std::string previous;
  for (std::string line; std::getline(in, line); previous = line) {
    if (!line.empty() && line[0] == ';') {
      // The first comment must have nothing or a blank line before it, each later one a section
      // header. When previous is empty, previous[0] is the terminating zero, so the comparison
      // fails without reading out of range.
      EXPECT_TRUE(comments.empty() ? previous.empty() : previous[0] == '[') << line << " follows " << previous;
      // The line before is stored along with the comment, for example "[Limits]\n; ...\n". Finding
      // that text again later proves that the comment still sits right under its header.
      comments.push_back(previous + "\n" + line + "\n");
    }
  }
  EXPECT_EQ(comments.size(), 7u) << "one on top, one for each of the six sections";
  EXPECT_EQ(CountOf(shipped, "plim.conf(5)"), 7);

  // Keys missing from the top and from the first and last sections.
  std::string edited = shipped;
  // The leading line end pins each key to the start of a line, so a longer key with the same
  // ending cannot match.
  for (const char* key : {"\nTempUnits=C\n", "\nClear=-15\n", "\nUnknownSQV=50\n"}) {
    size_t at = edited.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    // Removes the key together with the line end before it and leaves the one after it. Of the 11
    // characters of "\nClear=-15\n" 10 go, so the neighbouring lines stay whole and no blank line
    // appears.
    edited.erase(at, strlen(key) - 1);
  }
  plimtest::WriteFile(ConfPath(), edited);
  ino_t before = Inode(ConfPath());
  Tavrel t("", 0);
  EXPECT_NE(Inode(ConfPath()), before) << "rewritten";
  std::string written = plimtest::ReadFile(ConfPath());
  // The first entry begins with the line end of an empty previous line, which substr(1) removes.
  // rfind with position 0 can only match at the very start, so this asks whether the file begins
  // with the comment.
  EXPECT_EQ(written.rfind(comments[0].substr(1), 0), 0u) << written;
  for (size_t i = 1; i < comments.size(); ++i) EXPECT_EQ(CountOf(written, comments[i]), 1) << comments[i] << written;
  // The removed keys must be back once each, with their default values.
  for (const char* key : {"\nTempUnits=C\n", "\nClear=-15\n", "\nUnknownSQV=50\n"})
    EXPECT_EQ(CountOf(written, key), 1) << key;
}

// One small file per case, read again by the same controller.
struct KindCase {
  const char* what;
  const char* file;
  // A plain function pointer, so the lambdas in the table may not capture anything.
  bool (*holds)(const Tavrel& t);
  const char* logged;  // a debug log line the read must give, or null
};

bool Nan(float f) { return std::isnan(f); }

// Each file names only the keys under test. The force-safe cases also fix the bits: wind is 4, and
// light, humidity and pressure together give 8 + 16 + 32 = 56. Since the controller is shared, a
// case that expects 0 also shows that flags of earlier cases do not linger.
const KindCase kKinds[] = {
    {"int x100", "[Limits]\nClear=-20\n", [](const Tavrel& t) { return t.sharedData.Clear == -2000; }, nullptr},
    {"int x100 takes the leading integer", "[Limits]\nClear=-15.7\n",
     [](const Tavrel& t) { return t.sharedData.Clear == -1500; }, nullptr},
    {"Sw_Clouds stays in whole degrees", "[Switch]\nSw_Clouds=-20\n",
     [](const Tavrel& t) { return t.sharedData.Sw_Clouds == -20; }, nullptr},
    {"int with trailing text", "[Limits]\nDry=12abc\nWet=abc\n",
     [](const Tavrel& t) { return t.sharedData.Dry == 12 && t.sharedData.Wet == 0; }, nullptr},
    {"flag YES sets its bit", "ForceSafeWind=YES\n", [](const Tavrel& t) { return t.sharedData.forceSafe == 4; },
     "Force safe=4\n"},
    {"flags 1 and true set nothing", "ForceSafeRain=1\nForceSafeClouds=true\n",
     [](const Tavrel& t) { return t.sharedData.forceSafe == 0; }, nullptr},
    {"flags add up", "ForceSafeHum=yes\nForceSafePress=Yes\nForceSafeLight=yEs\n",
     [](const Tavrel& t) { return t.sharedData.forceSafe == 8 + 16 + 32; }, "Force safe=56\n"},
    {"Yes/No: yes", "[Switch]\nSw_Use=yes\n", [](const Tavrel& t) { return t.sharedData.Sw_Use == 1; }, nullptr},
    {"Yes/No: 1 is no", "[Switch]\nSw_Use=1\nUnknownIsUnsafe=No\n",
     [](const Tavrel& t) { return t.sharedData.Sw_Use == 0 && t.sharedData.UnknownIsUnsafe == 0; }, nullptr},
    {"AnemoModel 3 is 1", "[Misc]\nAnemoModel=3\n", [](const Tavrel& t) { return t.sharedData.AnemoModel == 1; },
     nullptr},
    {"AnemoModel 2 stays", "[Misc]\nAnemoModel=2\n", [](const Tavrel& t) { return t.sharedData.AnemoModel == 2; },
     nullptr},
    {"TimeZone with its colon", "TimeZone=Europe/Madrid\n",
     [](const Tavrel& t) { return strcmp(t.sharedData.TimeZone, ":Europe/Madrid") == 0; }, nullptr},
    {"a long TimeZone is cut to the field", "TimeZone=ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ\n",
     [](const Tavrel& t) { return strlen(t.sharedData.TimeZone) == 99 && t.sharedData.TimeZone[0] == ':'; }, nullptr},
    {"letter", "TempUnits=Fahrenheit\n", [](const Tavrel& t) { return t.sharedData.TempUnits == 'F'; }, nullptr},
    {"ints beyond their bound stop at it", "Altitude=99999999999\n[Limits]\nDry=-99999999999999999999999\n",
     [](const Tavrel& t) { return t.sharedData.Altitude == kSettingBound && t.sharedData.Dry == -kSettingBound; },
     nullptr},
    {"ints at their bound are kept", "Altitude=1000000\n[Limits]\nDry=-1000000\nWet=999999\n",
     [](const Tavrel& t) {
       // The bound itself is a legal value: 1000000 passes unchanged, as does 999999 just below
       // it.
       return t.sharedData.Altitude == 1000000 && t.sharedData.Dry == -1000000 && t.sharedData.Wet == 999999;
     },
     nullptr},
    {"degrees beyond their bound stop at it", "[Limits]\nClear=30000000\nCloudy=-21474837\n[Heater]\ntempLow=9999999999\n",
     [](const Tavrel& t) {
       // The limit is 200 degrees, held as 20000. Times 100, both 30000000 and -21474837 would
       // overflow a 32-bit int, so the value has to be bounded before it is scaled.
       return t.sharedData.Clear == 20000 && t.sharedData.Cloudy == -20000 && t.sharedData.tempLow == 20000;
     },
     nullptr},
    {"degrees at their bound are kept", "[Limits]\nClear=-200\nCloudy=199\n[Heater]\ntempLow=200\n",
     [](const Tavrel& t) {
       // Both ends are included: -200 and 200 degrees give -20000 and 20000, and 199 gives 19900.
       return t.sharedData.Clear == -20000 && t.sharedData.Cloudy == 19900 && t.sharedData.tempLow == 20000;
     },
     nullptr},
    {"long", "[SQM]\nPulsesIn1Hz=99999999999\n",
     [](const Tavrel& t) { return t.sharedData.PulsesIn1Hz == 99999999999L; }, nullptr},
    {"non-finite reals are refused", "Latitude=nan\n[Limits]\nPressLow=1e999\nPressMed=-inf\n",
     [](const Tavrel& t) {
       // 1e999 is too large for a double and counts as infinite. A refused value becomes 0.0, not
       // the key's default, which would be 980.0 for PressLow.
       return t.sharedData.Latitude == 0.0 && t.sharedData.PressLow == 0.0 && t.sharedData.PressMed == 0.0;
     },
     nullptr},
    {"list with an empty entry", "[Limits]\nTemperatureOffsetRanges=5, 10,,15\n",
     [](const Tavrel& t) {
       // The empty entry between the two commas takes no slot, so 15 lands in r[2]. The fourth
       // slot stays NaN and the log counts 3 of 4.
       const float* r = t.TemperatureOffsetRanges;
       return r[0] == 5.0f && r[1] == 10.0f && r[2] == 15.0f && Nan(r[3]);
     },
     "TemperatureOffsetRanges: Only 3 of 4 ranges have been configured\n"},
    {"nine entries in eight slots", "[Limits]\nCloudTemperatureRanges=1 2\t3,,4 , 5,6,7,8,9\n",
     [](const Tavrel& t) {
       // Blanks, tabs and commas separate entries in any mixture and a run of them counts as one.
       // The values 1 to 8 fill the slots; the 9 is dropped and logged.
       for (int i = 0; i < 8; ++i)
         if (t.sharedData.CloudTemperatureRanges[i] != static_cast<float>(i + 1)) return false;
       return true;
     },
     "CloudTemperatureRanges: More than 8 ranges have been configured\n"},
    {"list entries beyond a float saturate", "[Limits]\nTemperatureOffsetByRange=1e300,-1e300,x,-2.5,3\n",
     [](const Tavrel& t) {
       // 1e300 is far beyond the largest float, so it stops at FLT_MAX, and its negative at
       // -FLT_MAX. Unlike an empty entry, the unreadable "x" does take a slot, as 0; otherwise
       // -2.5 would move up to r[2].
       const float* r = t.TemperatureOffsetByRange;
       return r[0] == FLT_MAX && r[1] == -FLT_MAX && r[2] == 0.0f && r[3] == -2.5f && r[4] == 3.0f;
     },
     nullptr},
};

TEST_F(ConfigTest, KindsConvertAsConfigured) {
  // Made before any file exists and then used for all cases, so each read has to overwrite what
  // the case before left behind.
  Tavrel t("", 0);
  for (const KindCase& c : kKinds) {
    plimtest::WriteFile(ConfPath(), c.file);
    // Clears the log before each read, so that a count of 1 below belongs to this case alone.
    remove(PlimPath(PATH_DEBUGLOG));
    t.ReadConfData();
    EXPECT_TRUE(c.holds(t)) << c.what;
    if (c.logged) {
      EXPECT_EQ(CountOf(DebugLog(), c.logged), 1) << c.what << "\n" << DebugLog();
    }
  }
}

TEST_F(ConfigTest, MissingFileChangesNothingAndCreatesNothing) {
  Tavrel t("", 2);
  EXPECT_EQ(t.sharedData.Clear, 0) << "nothing read at construction";
  EXPECT_NE(DebugLog().find("ERROR! reading config file...\n"), std::string::npos);
  // Neither 123 nor the 3 below is a default (-1500 and 1), so a read that fell back to defaults
  // would show.
  t.sharedData.Clear = 123;
  t.sharedData.AmbSource = 3;
  t.ReadConfData();
  EXPECT_EQ(t.sharedData.Clear, 123);
  EXPECT_EQ(t.sharedData.AmbSource, 3);
  EXPECT_FALSE(plimtest::FileExists(ConfPath()));
  // Once for the constructor's read and once for the explicit one: the closing line is logged even
  // when there was no file.
  EXPECT_EQ(CountOf(DebugLog(), "Finished reading config file...\n"), 2);
}

TEST_F(ConfigTest, ReReadRestoresTheConfiguredValues) {
  plimtest::WriteFile(ConfPath(), "[Misc]\nAmbSource=1\n[Limits]\nClear=-12\n");
  Tavrel t("", 0);
  // Lowered at run time for a missing sensor, changed by hand.
  t.sharedData.AmbSource = 3;
  t.sharedData.Clear = 0;
  // 63 is the sum of the six bits 1 to 32, so all flags are set. The file names none of them, so
  // the read must start again from 0 instead of adding to what is there.
  t.sharedData.forceSafe = 63;
  // The last slot of a list the file does not configure. It must return to NaN, which shows that
  // the read resets the whole list.
  t.TemperatureOffsetRanges[3] = 1.0f;
  t.ReadConfData();
  EXPECT_EQ(t.sharedData.AmbSource, 1);
  EXPECT_EQ(t.sharedData.Clear, -1200);
  EXPECT_EQ(t.sharedData.forceSafe, 0);
  EXPECT_TRUE(std::isnan(t.TemperatureOffsetRanges[3]));
}

// A prompt would read standard input: give it one that never ends, so a
// prompt fails the test by the alarm instead of passing by end of input.
constexpr unsigned kPromptAlarmSeconds = 20;  // far above a normal read

TEST_F(ConfigTest, HostileFileIsReadAsFarAsItGoesWithoutAPrompt) {
  // Nothing is written to the pipe, and its write end stays open in this process, so a read of
  // standard input blocks instead of meeting an end of file.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int savedStdin = dup(0);
  dup2(fds[0], 0);
  // Nothing handles SIGALRM here, so its default action ends the process if the constructor hangs.
  alarm(kPromptAlarmSeconds);

  std::string binary;
  // All byte values but 0. The set includes the line end, '=', ';' and '[', so it falls into two
  // lines and carries the format's own special characters in odd places.
  for (int b = 1; b < 256; ++b) binary += static_cast<char>(b);
  // In turn: a value without a key, the binary bytes, a line of 3000 characters, a line without
  // '=', a header that is never closed, and last a sound section that shows the reader got to the
  // end.
  std::string content = "=orphan\n" + binary + "\n" + std::string(3000, 'x') + "\n" +
                        "garbage line\n[Limits\nClear=-9\n[KFactors]\nK1=7\n";
  plimtest::WriteFile(ConfPath(), content);
  Tavrel t("", 0);

  // Cancelled before anything else, so that the alarm cannot strike later tests. Standard input is
  // then put back before the pipe is closed.
  alarm(0);
  dup2(savedStdin, 0);
  close(savedStdin);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(t.sharedData.Clear, -900) << "an unterminated header still opens its section";
  EXPECT_EQ(t.sharedData.K1, 7);
  EXPECT_EQ(t.sharedData.K3, 4) << "defaults fill the rest";
  std::string written = plimtest::ReadFile(ConfPath());
  // The write-back must not lose what it cannot interpret: the keyless value still stands first in
  // the file.
  EXPECT_EQ(written.rfind("=orphan\n", 0), 0u) << "the orphan value is kept";
  EXPECT_NE(written.find("\n[SQM]\n"), std::string::npos) << "the defaults were added";
}

TEST_F(ConfigTest, FileThatCannotBeRewrittenStillGivesItsValues) {
  const std::string content = "[Limits]\nClear=-20\n";
  plimtest::WriteFile(ConfPath(), content);
  // The writer's temporary name is taken: the write-back fails.
  std::string blocker = ConfPath() + "." + std::to_string(getpid()) + ".tmp";
  // A directory is used because a file cannot be created or opened for writing under its name.
  ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0);
  Tavrel t("", 0);
  EXPECT_EQ(t.sharedData.Clear, -2000);
  EXPECT_EQ(t.sharedData.K1, 3) << "defaults are in force too";
  // A failed write-back leaves the old file whole, not cut short or half completed.
  EXPECT_EQ(plimtest::ReadFile(ConfPath()), content);
}

// What identifies a file and who may use it, taken before and after a read and compared. All zero
// when the path does not exist.
struct FileFacts {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  ino_t inode = 0;
  bool isLink = false;
};
FileFacts Facts(const std::string& path) {
  FileFacts f;
  struct stat st;
  // lstat describes a symbolic link itself and not its target, so a link replaced by a plain file
  // is noticed.
  if (lstat(path.c_str(), &st) != 0) return f;
  // The mask keeps the permission bits and drops the file type, which S_ISLNK has to take from the
  // full st_mode.
  f = {st.st_mode & 07777, st.st_uid, st.st_gid, st.st_ino, S_ISLNK(st.st_mode)};
  return f;
}

// Files in the configuration's directory besides the configuration itself
// (a temporary file left behind, say).
std::vector<std::string> OthersInConfDir() {
  std::vector<std::string> names;
  const std::string conf = ConfPath();
  const std::string dir = conf.substr(0, conf.rfind('/'));
  // With -A names that begin with a dot are listed too, but not "." and "..", which would
  // otherwise count as strangers.
  FILE* p = popen(("ls -A '" + dir + "'").c_str(), "r");
  char line[256];
  while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
    // Cuts the line end that fgets keeps; with it, the comparison with the configuration's own
    // name would never match.
    std::string name(line, strcspn(line, "\n"));
    if (dir + "/" + name != conf) names.push_back(name);
  }
  if (p != nullptr) pclose(p);
  return names;
}

// 1 << 20 is 1048576, the number the log line names. A file of exactly this size is still read;
// one byte more is too much.
constexpr off_t kLargestRead = 1 << 20;

TEST_F(ConfigTest, FileAboveAMegabyteIsNotReadNorWrittenAndDefaultsRule) {
  struct Case {
    off_t size;
    bool read;
  } cases[] = {{kLargestRead, true}, {kLargestRead + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string content = "[Limits]\nClear=-20\n";
    // Fills the file up to the exact size with one long comment line. The two lines above it take
    // 19 bytes and the last line end 1, so for 1048576 bytes there are 1048556 semicolons.
    content += std::string(static_cast<size_t>(c.size) - content.size() - 1, ';') + "\n";
    plimtest::WriteFile(ConfPath(), content);
    // Empties the log, so the counts below see only this case's read.
    truncate(PlimPath(PATH_DEBUGLOG), 0);
    const ino_t before = Inode(ConfPath());
    Tavrel t("", 0);
    // -2000 comes from the file's Clear=-20, -1500 from the default of -15, so the value tells
    // whether the file was used.
    EXPECT_EQ(c.read ? -2000 : -1500, t.sharedData.Clear);
    EXPECT_EQ(8, t.sharedData.CommsErrsToUnknown) << "defaults fill the rest either way";
    EXPECT_EQ(c.read ? 0 : 1, CountOf(DebugLog(), "is larger than 1048576 bytes: not read, running on defaults, "
                                                  "nothing written\n"))
        << DebugLog();
    // A file that was not read must not be completed either: a rewrite would replace the
    // operator's text with bare defaults.
    if (!c.read) {
      EXPECT_EQ(before, Inode(ConfPath()));
      EXPECT_EQ(content, plimtest::ReadFile(ConfPath()));
      EXPECT_EQ(0, CountOf(DebugLog(), "defaults were not written")) << "one line says it all";
    }
    // Holds for both cases: whether the file was rewritten or refused, no temporary file stays
    // behind.
    EXPECT_TRUE(OthersInConfDir().empty());
  }
}

TEST_F(ConfigTest, WriteBackKeepsTheModeAndOwnerOfTheFile) {
  // As root the file can be given a group the daemon is not in, which the
  // rewrite must keep; otherwise the daemon's own group.
  const gid_t group = geteuid() == 0 ? 4 : getegid();
  // Each mode is set explicitly with chmod below, so the result does not depend on the umask.
  for (mode_t mode : {0600, 0640, 0644, 0660}) {
    SCOPED_TRACE(mode);
    plimtest::WriteFile(ConfPath(), "[Limits]\nClear=-20\n");
    ASSERT_EQ(0, chown(ConfPath().c_str(), geteuid(), group));
    ASSERT_EQ(0, chmod(ConfPath().c_str(), mode));
    const FileFacts before = Facts(ConfPath());
    Tavrel t("", 0);
    const FileFacts after = Facts(ConfPath());
    // A rewrite makes a new file, whose mode and owner have to be carried over from the old one.
    // Had nothing been written, the comparisons below would pass without testing that.
    EXPECT_NE(before.inode, after.inode) << "the defaults were written";
    EXPECT_NE(std::string::npos, plimtest::ReadFile(ConfPath()).find("\n[SQM]\n"));
    EXPECT_EQ(mode, after.mode);
    EXPECT_EQ(before.uid, after.uid);
    EXPECT_EQ(group, after.gid);
    EXPECT_TRUE(OthersInConfDir().empty());
  }
}

TEST_F(ConfigTest, ConfigurationThatIsNoPlainFileOfOursIsReadButNeverReplaced) {
  // Clear shows whether the file was read. Nearly all keys are missing, so a write-back would be
  // due and only the kind of file can hold it back.
  const std::string secret = "[Limits]\nClear=-20\nroot:$6$salt$hash:19000:0:99999:7:::\n";
  struct Case {
    const char* what;
    std::function<void()> make;  // the configuration's name made into it
    const char* reason;          // null: not read at all
  };
  const std::string target = root / "shadow";
  const Case cases[] = {
      {"link to a mode-0600 file",
       [&] {
         plimtest::WriteFile(target, secret);
         chmod(target.c_str(), 0600);
         symlink(target.c_str(), ConfPath().c_str());
       },
       "a symbolic link"},
      {"file of another user",
       [&] {
         plimtest::WriteFile(ConfPath(), secret);
         chown(ConfPath().c_str(), 65534, 65534);
       },
       "not owned by this user or root"},
      {"FIFO", [&] { mkfifo(ConfPath().c_str(), 0644); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "file of another user" && geteuid() != 0) continue;  // needs chown
    // Both names are cleared first, because symlink and mkfifo fail when the path already exists.
    unlink(ConfPath().c_str());
    unlink(target.c_str());
    truncate(PlimPath(PATH_DEBUGLOG), 0);
    c.make();
    // Taken after make() and before the read, so any difference later is the controller's doing.
    const FileFacts before = Facts(ConfPath());
    alarm(kPromptAlarmSeconds);  // a blocking open fails the test instead of stalling it
    Tavrel t("", 2);
    alarm(0);
    const FileFacts after = Facts(ConfPath());
    EXPECT_EQ(before.inode, after.inode) << "left in place";
    EXPECT_EQ(before.isLink, after.isLink);
    EXPECT_EQ(before.mode, after.mode);
    EXPECT_EQ(before.uid, after.uid);
    EXPECT_TRUE(OthersInConfDir().empty());
    if (c.reason == nullptr) {
      EXPECT_EQ(0, t.sharedData.Clear) << "not read: nothing changed";
      EXPECT_EQ(1, CountOf(DebugLog(), "ERROR! reading config file...\n"));
      // The checks after this need a file with contents. Opening a FIFO for reading normally waits
      // for a writer, and the alarm is already off here.
      continue;
    }
    EXPECT_EQ(-2000, t.sharedData.Clear) << "read all the same";
    EXPECT_EQ(3, t.sharedData.K1) << "defaults in force";
    // Read through the link in the first case, so it also shows that the target was not written
    // to.
    EXPECT_EQ(secret, plimtest::ReadFile(ConfPath()));
    EXPECT_EQ(1, CountOf(DebugLog(), std::string(" is ") + c.reason + ": the defaults were not written\n"))
        << DebugLog();
    // The facts compared above are those of the link, so the target has to be looked at by its own
    // path.
    if (before.isLink) {
      EXPECT_EQ(0600u, Facts(target).mode) << "the link's target keeps its mode";
    }
  }
}

TEST_F(ConfigTest, ValuesOutsideTheirMeaningfulRangeAreKeptAndNamedOncePerRead) {
  struct Case {
    const char* file;
    const char* line;  // null: in range, nothing said
    int (*field)(const sharedDataType&);
    // The value as written in the file: being out of range only brings a log line, it does not
    // change the setting. The cases in range sit on a limit, such as 100, 86400 and 0, which shows
    // that the limits are included.
    int kept;
  } cases[] = {
      {"CommsErrsToUnknown=-1\n", "CommsErrsToUnknown=-1 is outside its meaningful range 0 to 100: kept as read\n",
       [](const sharedDataType& s) { return s.CommsErrsToUnknown; }, -1},
      {"CommsErrsToUnknown=100\n", nullptr, [](const sharedDataType& s) { return s.CommsErrsToUnknown; }, 100},
      {"[Switch]\nDelayAfterUnsafe=315360000\n",
       "DelayAfterUnsafe=315360000 is outside its meaningful range 0 to 86400: kept as read\n",
       [](const sharedDataType& s) { return s.DelayAfterUnsafe; }, 315360000},
      {"[Switch]\nDelayAfterUnsafe=86400\n", nullptr, [](const sharedDataType& s) { return s.DelayAfterUnsafe; },
       86400},
      {"[Switch]\nCloudDetectionDelay=-5\n",
       "CloudDetectionDelay=-5 is outside its meaningful range 0 to 86400: kept as read\n",
       [](const sharedDataType& s) { return s.CloudDetectionDelay; }, -5},
      {"[Misc]\nAmbSource=4\n", "AmbSource=4 is outside its meaningful range 0 to 3: kept as read\n",
       [](const sharedDataType& s) { return s.AmbSource; }, 4},
      {"[Misc]\nAmbSource=0\n", nullptr, [](const sharedDataType& s) { return s.AmbSource; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    plimtest::WriteFile(ConfPath(), c.file);
    truncate(PlimPath(PATH_DEBUGLOG), 0);
    Tavrel t("", 0);
    EXPECT_EQ(c.kept, c.field(t.sharedData));
    // Counts the common part of the message, so a complaint about some other key, a default for
    // instance, would show as well.
    EXPECT_EQ(c.line ? 1 : 0, CountOf(DebugLog(), "is outside its meaningful range")) << DebugLog();
    if (c.line) {
      EXPECT_EQ(1, CountOf(DebugLog(), c.line)) << DebugLog();
    }
    t.ReadConfData();
    // The log is not emptied between the two reads, so the count adds up: one line from the
    // constructor and one from the re-read make 2.
    EXPECT_EQ(c.line ? 2 : 0, CountOf(DebugLog(), "is outside its meaningful range")) << "again at a re-read";
  }
}

// The bytes of the file as the seam hands them over, and what it takes.
struct MemoryFile {
  static bool present;
  static std::string text;
  // Each call to Store adds an entry, so a second write-back would show as a second element.
  static std::vector<std::string> stored;
  // Returning false plays the missing file; the output is then left untouched.
  static bool Load(const char*, std::string* out) {
    if (present) *out = text;
    return present;
  }
  static bool Store(const char*, const std::string& written) {
    stored.push_back(written);
    return true;
  }
};
bool MemoryFile::present = false;
std::string MemoryFile::text;
std::vector<std::string> MemoryFile::stored;

// What a read leaves: the record, the file as completed (empty: not
// written) and the problems of the check file.
struct ReadOutcome {
  std::vector<unsigned char> record;
  std::vector<std::string> written;
  std::vector<std::string> problems;
};

// Compares by bytes on purpose: unset list slots are NaN and would never be equal as floats. The
// two offset lists lie outside sharedData and are appended, so a difference in them counts too.
std::vector<unsigned char> RecordBytes(const Tavrel& t) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&t.sharedData);
  std::vector<unsigned char> out(p, p + sizeof t.sharedData);
  p = reinterpret_cast<const unsigned char*>(t.TemperatureOffsetRanges);
  out.insert(out.end(), p, p + sizeof t.TemperatureOffsetRanges);
  p = reinterpret_cast<const unsigned char*>(t.TemperatureOffsetByRange);
  out.insert(out.end(), p, p + sizeof t.TemperatureOffsetByRange);
  return out;
}

// The check file is a real file in both halves of the comparison below; only the configuration is
// replaced by memory. That is why it is unlinked before each half.
std::vector<std::string> CheckedProblems() {
  ConfigCheckReport report;
  EXPECT_EQ(ReadConfigCheck(PlimPath(PATH_CONFCHECK), &report, nullptr), 0);
  return report.problems;
}

// The record carries the moment of its construction: two reads held against
// each other must happen at the same one, however slow the machine.
time_t FixedWall() { return 1798650000; }
long long FixedMonotonic() { return 1000; }
// Sets the fixed clocks for the length of a scope. The destructor passes null for both, also when
// a test returns early, so later tests do not inherit them.
struct FixedClock {
  FixedClock() { PlimSetClockForTest(FixedWall, FixedMonotonic); }
  ~FixedClock() { PlimSetClockForTest(nullptr, nullptr); }
};

// The configuration fuzzer reads in memory; what it finds must be what the
// daemon does with the same bytes in the file: the same settings, the same
// completed text written back (once, and only when the file lacked a key),
// the same problems.
TEST_F(ConfigTest, AReadFromMemoryIsTheReadOfTheSameBytesInTheFile) {
  // Must come before the first Tavrel, since the record takes its time while it is being
  // constructed.
  FixedClock clock;
  struct Case {
    const char* what;
    bool present;
    // A std::string and not a char pointer, because one case contains a byte 0 at which a C string
    // would end. That byte is appended as a char for the same reason.
    std::string text;
  } cases[] = {
      {"missing", false, ""},
      {"empty", true, ""},
      {"the shipped file", true, plimtest::ReadFile(plimtest::SourcePath("packaging/VUXTVLPlim.conf"))},
      {"mistakes, a byte 0 and no last line end", true,
       std::string("; hand-made\n[Limits]\nCler=-15\nDry=32OO\n[Heatr]\ntempLow=0\n[Misc]\nAmbSource=4\n") + '\0' +
           "x=1\n[SQM]\nSQMGain=3.5"},
      {"above a megabyte", true, "[Limits]\nClear=-20\n" + std::string(1 << 20, ';')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadOutcome onDisk, inMemory;
    unlink(ConfPath().c_str());
    unlink(PlimPath(PATH_CONFCHECK));
    if (c.present) plimtest::WriteFile(ConfPath(), c.text);
    {
      // The inner scope ends this controller before the hooks are set for the second one.
      Tavrel t("", 0);
      onDisk.record = RecordBytes(t);
      onDisk.problems = CheckedProblems();
    }
    // There is no record of writes on disk, so a write-back is recognised by the changed text. The
    // new text becomes the one entry to compare with what Store received.
    if (c.present && plimtest::ReadFile(ConfPath()) != c.text) onDisk.written.push_back(plimtest::ReadFile(ConfPath()));

    // With the real file gone, settings in the second half can only come from the hooks, and a
    // file that turns up can only have been written by mistake.
    unlink(ConfPath().c_str());
    unlink(PlimPath(PATH_CONFCHECK));
    MemoryFile::present = c.present;
    MemoryFile::text = c.text;
    MemoryFile::stored.clear();
    // Static, so the pointer handed over stays valid for the whole test. One object serves all
    // cases, because what changes between them is in MemoryFile.
    static const ConfigFileHooks hooks{MemoryFile::Load, MemoryFile::Store};
    SetConfigFileForTest(&hooks);
    {
      Tavrel t("", 0);
      inMemory.record = RecordBytes(t);
      inMemory.problems = CheckedProblems();
    }
    // Back to the real file before anything is compared, so neither the checks below nor the next
    // case's disk half go through memory.
    SetConfigFileForTest(nullptr);
    inMemory.written = MemoryFile::stored;

    EXPECT_FALSE(plimtest::FileExists(ConfPath())) << "nothing written to the file from memory";
    // Compared with == inside EXPECT_TRUE, so a failure prints the short message and not two long
    // byte dumps.
    EXPECT_TRUE(inMemory.record == onDisk.record) << "other settings";
    EXPECT_EQ(inMemory.written, onDisk.written);
    EXPECT_EQ(inMemory.problems, onDisk.problems);
  }
}

}  // namespace
