// The publication's files: the four one-line files, the JSON file, and what
// a reader sees while they are replaced or cannot be written.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <thread>

#include "publish/dxfer.h"
#include "publish/persistent.h"
#include "publish/sld.h"
#include "tests/publish/publish_fixture.h"

namespace {

class SldTest : public pubtest::PublishTest {
 protected:
  // The base SetUp goes first because the root, the clock and the station it prepares are used
  // here. Setting lastUpdate 125 seconds before kMarch5 is what prints as 00125 in the expected
  // lines, and the classes 2, 3, 1, 0 come out as "3 0 2 1".
  void SetUp() override {
    pubtest::PublishTest::SetUp();
    InitDXfer(&station);
    pubtest::Readings(station);
    station.cloudCond = 2;
    station.windCond = 3;
    station.rainCond = 1;
    station.lightCond = 0;
    station.lastUpdate = pubtest::kMarch5 - 125;
  }
  std::string Home(const char* name) const { return plimtest::ReadFile(root.home(name)); }
};

// Converts Unix seconds to a day count in which 1970-01-01 is day 25569. The width of 12 pads with
// zeros, so noon of that day gives "025569.50000".
std::string Ole(time_t t) {
  char buf[32];
  snprintf(buf, sizeof buf, "%012.5lf", t / 86400.0 + 25569.0);
  return buf;
}

// Models the comma variants of the files: each dot changes, including those in the seconds and in
// the day number, not just those in the measured values.
std::string Commas(std::string s) {
  for (char& c : s) {
    if (c == '.') c = ',';
  }
  return s;
}

TEST_F(SldTest, FourFilesCarryTheLineInItsVariants) {
  const std::string shortLine = "2024-03-05 14:07:09.00 C K  -12.3   15.5   15.5   12.0  45    3.3  50 1 1 00125 " +
                                Ole(pubtest::kMarch5) + " 3 0 2 1 0 0";
  // One call writes the four line files and the binary record file. The returned text carries the
  // brightness field but no newline, which is added in the files.
  char* text = SaveDXferGetSLD(1, &station);
  EXPECT_EQ(shortLine + " -99.99", std::string(text));
  EXPECT_EQ(shortLine + "\n", Home("vux_sld.dat"));
  EXPECT_EQ(shortLine + " -99.99\n", Home("vux_slds.dat"));
  EXPECT_EQ(Commas(shortLine) + "\n", Home("vux_sldc.dat"));
  EXPECT_EQ(Commas(shortLine) + " -99,99\n", Home("vux_sldsc.dat"));
  EXPECT_NE(std::string::npos, Home("vux_sldc.dat").find("14:07:09,00 C K  -12,3"));
  // The lines are written to a .tmp name and then renamed over the real one, so a .tmp left behind
  // would mean that the last step did not happen.
  EXPECT_FALSE(plimtest::FileExists(root.home("vux_sld.dat.tmp")));
  EXPECT_EQ(620u, Home("vux_tvlnetdata.dat").size());
}

TEST_F(SldTest, BrightnessFieldNeedsTheLightSensor) {
  // Brightness 19.5: the reference less the offset, the gain times log 1.
  station.DarkReferenceValue = 19.542;
  station.ambientTemp.ResetTo(0);
  // One sample equal to PulsesIn1Hz makes the frequency ratio 1, whose logarithm is 0. The result
  // then depends on the reference alone: 19.542 less 0.042 prints as +19.50, and -1.458 less 0.042
  // as -01.50.
  station.tslFreq.Add(station.PulsesIn1Hz);
  struct Case {
    int tsl;
    double reference;
    const char* tail;
    const char* commaTail;
  } cases[] = {
      {0, 19.542, " -99.99", " -99,99"},
      {1, 19.542, " +19.50", " +19,50"},
      {1, 3.042, " +03.00", " +03,00"},
      {1, -1.458, " -01.50", " -01,50"},
  };
  for (const Case& c : cases) {
    station.tsl237Present = c.tsl;
    station.DarkReferenceValue = c.reference;
    std::string text = SaveDXferGetSLD(1, &station);
    std::string slds = Home("vux_slds.dat");
    std::string sldsc = Home("vux_sldsc.dat");
    // The last 8 bytes are the seven characters of the field, such as " +19.50", and the newline.
    EXPECT_EQ(std::string(c.tail) + "\n", slds.substr(slds.size() - 8)) << c.tail;
    EXPECT_EQ(std::string(c.commaTail) + "\n", sldsc.substr(sldsc.size() - 8)) << c.tail;
    // Cutting at size - 8 also drops the newline that ends vux_sld.dat, so this checks that the
    // two files differ by nothing but the brightness field.
    EXPECT_EQ(slds, Home("vux_sld.dat").substr(0, slds.size() - 8) + c.tail + "\n");
  }
}

// The fields after the date, time and fixed letters, split at spaces.
std::vector<std::string> Fields(const std::string& line) {
  // Runs of spaces give no empty entries, so padded numbers still count as one field. The date,
  // time and letters are kept too: index 0 is the date, and the first rain value is index 11.
  std::vector<std::string> out;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST_F(SldTest, ClassesSafeFlagsAndAnswerAge) {
  struct Case {
    int cloud, wind, rain, light, safe;
    time_t age;
    const char* tail;  // rain twice, age, date, classes, unsafe marks
  } cases[] = {
      {0, 1, 2, 3, 1, 125, "2 2 00125 D 1 2 3 0 0 0"},
      {3, 3, 3, 3, 0, 0, "3 3 00000 D 0 0 0 0 1 1"},
      {2, 0, 1, 2, 0, 99999, "1 1 99999 D 3 1 2 3 1 1"},
      {-1, 4, 7, INT_MAX, 1, -5, "7 7 -0005 D 0 1 0 0 0 0"},
      {INT_MIN, 0, 0, 0, 1, 4000000000LL, "0 0 2147483647 D 1 1 1 1 0 0"},
  };
  // Each class prints as the station's value plus one, reduced to its low two bits: 0 gives 1, 3
  // gives 0, 4 gives 5 and so 1, and -1 gives 0. The age is padded to five characters, may be
  // negative for an update in the future, and stops at 2147483647 when 4000000000 is given.
  for (const Case& c : cases) {
    station.cloudCond = c.cloud;
    station.windCond = c.wind;
    station.rainCond = c.rain;
    station.lightCond = c.light;
    station.lastUpdate = pubtest::kMarch5 - c.age;
    std::vector<std::string> f = Fields(SaveDXferGetSLD(c.safe, &station));
    // Eleven fields up to index 10, ten that are compared here and the brightness at index 21 make
    // 22. The assertion must stop the case, since the loop below indexes without a check.
    ASSERT_EQ(22u, f.size());
    std::string tail;
    // The day number at index 14 is replaced by "D" to keep the table readable, and is checked
    // separately below.
    for (size_t i = 11; i < 21; ++i) tail += (i == 14 ? std::string("D") : f[i]) + (i < 20 ? " " : "");
    EXPECT_EQ(c.tail, tail);
    EXPECT_EQ(Ole(pubtest::kMarch5), f[14]);
  }
}

TEST_F(SldTest, ExtremeValuesStayInsideTheLine) {
  station.skyTempCorr = INT_MIN;
  station.ambientTemp.Add(INT_MAX);
  station.windSpeed.Empty();
  station.windSpeed.Add(INT_MAX);
  station.relHum.Add(INT_MIN);
  station.dewPoint = INT_MAX;
  station.rainHeaterDuty = INT_MAX;
  station.lastUpdate = LLONG_MIN / 2;
  station.tsl237Present = 1;
  station.DarkReferenceValue = 1e300;
  station.tslFreq.Add(1);
  station.rainCond = INT_MIN;
  char* text = SaveDXferGetSLD(0, &station);
  // The bounded length keeps the test from reading past the buffer if the terminator were missing;
  // n would then equal kSldSize and the next assertion would fail.
  size_t n = strnlen(text, kSldSize);
  ASSERT_LT(n, static_cast<size_t>(kSldSize));
  EXPECT_EQ(n, 160u);  // filled to the brim, cut there
  std::string slds = Home("vux_slds.dat");
  // The newline does not count against the limit: a line cut at 160 characters still ends in one
  // in the file.
  EXPECT_EQ(std::string(text) + "\n", slds);
}

TEST_F(SldTest, TimeZoneComesFromTheConfiguration) {
  // TZ starts with a value other than the first case's, so finding the station's zone there
  // afterwards shows that the call itself installed it.
  setenv("TZ", ":GMT", 1);
  struct Case {
    const char* zone;
    const char* start;
  } cases[] = {
      {":Europe/Madrid", "2024-03-05 15:07:09.00 "},
      {":Etc/GMT-2", "2024-03-05 16:07:09.00 "},
      {":GMT", "2024-03-05 14:07:09.00 "},
  };
  // In the Etc names the sign is reversed, so GMT-2 is two hours ahead of UTC and 14:07:09 becomes
  // 16:07:09. Madrid is still on winter time on 5 March, one hour ahead.
  for (const Case& c : cases) {
    snprintf(station.TimeZone, sizeof station.TimeZone, "%s", c.zone);
    std::string text = SaveDXferGetSLD(1, &station);
    EXPECT_EQ(c.start, text.substr(0, 23)) << c.zone;
    EXPECT_STREQ(c.zone, getenv("TZ"));
  }
  // A zone text filling the field without a terminator is cut, not overrun.
  memset(station.TimeZone, 'Z', sizeof station.TimeZone);
  SaveDXferGetSLD(1, &station);
  // The copy keeps one byte for the terminator, so one Z fewer than the size of the field arrives
  // in TZ.
  EXPECT_EQ(std::string(sizeof station.TimeZone - 1, 'Z'), getenv("TZ"));
}

TEST_F(SldTest, JsonFileShowsTheRecordOfTheSameCycle) {
  TVLPersistent persistent(0);
  persistent.UpdateAsUnknown(&station);
  const std::string json = root.home("vux_json.dat");
  struct Case {
    int skyTempCorr;
    int safe;
    const char* clouds;
    const char* score;
  } cases[] = {{-1234, 1, "-12.34", "\"2\""}, {-2500, 0, "-25.0", "\"0\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clouds);
    // Moves the clock so that the second case is a later cycle with a line of its own, and a JSON
    // file left from the first case would not match.
    pubtest::ClockValue() += 5;
    station.skyTempCorr = c.skyTempCorr;
    char* line = SaveDXferGetSLD(c.safe, &station);
    // The line just returned is handed to the record, and the JSON file is then made from the
    // record. This order makes slddata agree with vux_slds.dat; the numbers 1234, 5, 8, 9 become
    // "Serial: 1234, FW: 5.89".
    persistent.Update(c.safe, 1234, 5, 8, 9, &station, line);
    SaveJSONFile(&persistent);
    std::string m = pubtest::JsonMembers(json);
    ASSERT_FALSE(m.empty()) << pubtest::Bytes(json);
    EXPECT_EQ(c.clouds, pubtest::Member(m, "clouds"));
    EXPECT_EQ(c.score, pubtest::Member(m, "cloudsScore"));
    EXPECT_EQ(std::to_string(c.safe), pubtest::Member(m, "safe"));
    // Taking strlen(line) characters leaves out the newline, which is in the file but not in the
    // record.
    EXPECT_EQ("\"" + Home("vux_slds.dat").substr(0, strlen(line)) + "\"", pubtest::Member(m, "slddata"));
    EXPECT_EQ("\"Serial: 1234, FW: 5.89\"", pubtest::Member(m, "tvlinfo"));
  }
}

// Opens for writing below the home directory fail as on a read-only disk,
// or only for the one path given.
std::string gHome;
std::string gOnly;
// With gOnly empty it refuses what starts with gHome; otherwise just the exact path in gOnly.
// Modes that start with 'r' pass through, so the test can still read the files.
FILE* OpenReadOnlyHome(const char* path, const char* mode) {
  std::string p = path;
  bool below = gOnly.empty() ? p.compare(0, gHome.size(), gHome) == 0 : p == gOnly;
  if (below && mode[0] != 'r') {
    errno = EROFS;
    return nullptr;
  }
  return fopen(path, mode);
}
// Compares the source name, so gOnly has to hold the .tmp path for this hook to fail the rename.
// Other renames go to the real call.
int RenameFailing(const char* from, const char* to) {
  if (gOnly == from) {
    errno = EXDEV;
    return -1;
  }
  return rename(from, to);
}

TEST_F(SldTest, UnwritableHomeIsReportedAndTheNextCycleWrites) {
  const std::string netdata = root.home("vux_tvlnetdata.dat");
  char before[kSldSize];
  // Copied, because the comparisons below must hold even if the next call reuses the storage of
  // the returned text.
  memcpy(before, SaveDXferGetSLD(1, &station), sizeof before);
  // The line contains the time, so after ten seconds a newly composed one would differ from the
  // copy. Without this step, getting the old text back would prove nothing.
  pubtest::ClockValue() += 10;

  gHome = root.home("");
  gOnly.clear();
  PlimFileHooks readOnly = {OpenReadOnlyHome, nullptr};
  PlimSetFilesForTest(&readOnly);
  char* text = nullptr;
  bool linesWritten = true;
  // A single message is expected although each file below home would fail: the failure of the
  // first one ends the call before the line files are tried, so they add no message of their own.
  EXPECT_EQ("Error open write " + netdata + "\n",
            pubtest::StderrOf([&] { text = SaveDXferGetSLD(1, &station, &linesWritten); }));
  EXPECT_STREQ(before, text);  // the last text composed, for the record
  EXPECT_FALSE(linesWritten);  // so the JSON file is skipped too
  PlimSetFilesForTest(nullptr);

  // Repeats the failure with the real file calls, this time because the directory is gone. The
  // flag is set to true again so that the call has to clear it.
  ASSERT_EQ(0, pubtest::Run("rm -rf '" + root.home("") + "'"));
  linesWritten = true;
  EXPECT_EQ("Error open write " + netdata + "\n",
            pubtest::StderrOf([&] { text = SaveDXferGetSLD(1, &station, &linesWritten); }));
  EXPECT_STREQ(before, text);
  EXPECT_FALSE(linesWritten);

  ASSERT_EQ(0, pubtest::Run("mkdir -p '" + root.home("") + "'"));
  // No restart is needed once the directory is back: the same station writes again, and the flag,
  // false until now, turns true.
  EXPECT_EQ("", pubtest::StderrOf([&] { text = SaveDXferGetSLD(1, &station, &linesWritten); }));
  EXPECT_STRNE(before, text);
  EXPECT_TRUE(linesWritten);
  EXPECT_EQ(std::string(text) + "\n", Home("vux_slds.dat"));
  EXPECT_TRUE(plimtest::FileExists(root.home("scopedome.csv")));
}

TEST_F(SldTest, EachFileFailsAlone) {
  TVLPersistent persistent(0);
  persistent.UpdateAsUnknown(&station);
  const std::string sld = root.home("vux_sld.dat");
  const std::string json = root.home("vux_json.dat");
  struct Case {
    std::string path;
    bool failRename;
    std::string message;
    const char* missing;
  } cases[] = {
      {json + ".tmp", false, "Error open write " + json + "\n", "vux_json.dat"},
      {sld + ".tmp", false, "Error open write " + sld + ".tmp\n", "vux_sld.dat"},
      {sld + ".tmp", true, "Error renaming " + sld + ".tmp to " + sld + "\n", "vux_sld.dat"},
  };
  const char* all[] = {"vux_sld.dat", "vux_slds.dat", "vux_sldc.dat", "vux_sldsc.dat",
                       "vux_json.dat", "vux_tvlnetdata.dat"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Clears the results of the previous case, so that a file found afterwards was written in this
    // one.
    for (const char* name : all) remove(root.home(name).c_str());
    gOnly = c.path;
    // Exactly one hook is set; the null one leaves the real call in place, so the other files can
    // still be written and renamed.
    PlimFileHooks hooks = {c.failRename ? nullptr : OpenReadOnlyHome,
                           c.failRename ? RenameFailing : nullptr};
    PlimSetFilesForTest(&hooks);
    EXPECT_EQ(c.message, pubtest::StderrOf([&] {
      SaveDXferGetSLD(1, &station);
      SaveJSONFile(&persistent);
    }));
    PlimSetFilesForTest(nullptr);
    for (const char* name : all) {
      // One failing file must not stop the others: five of the six names exist after both calls,
      // and the missing one is the file that could not be replaced. With old copies removed above,
      // nothing can hide the failure.
      EXPECT_EQ(strcmp(name, c.missing) != 0, plimtest::FileExists(root.home(name))) << name;
    }
    EXPECT_EQ(c.failRename, plimtest::FileExists(c.path));  // a failed rename leaves it
  }
}

TEST_F(SldTest, ReaderNeverSeesAPartialFile) {
  TVLPersistent persistent(0);
  persistent.UpdateAsUnknown(&station);
  // Both files are published once before the reader starts, so a missing file can't be counted as
  // a bad read, and the normal line length is known.
  SaveDXferGetSLD(1, &station);
  SaveJSONFile(&persistent);
  const size_t lineLength = Home("vux_slds.dat").size();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      std::string net = Home("vux_tvlnetdata.dat");
      std::string slds = Home("vux_slds.dat");
      std::string sldc = Home("vux_sldc.dat");
      std::string json = Home("vux_json.dat");
      ++reads;
      // The order of the tests matters: the length comparison guards slds.back(), the empty test
      // guards sldc.back(), and the size test keeps json.size() - 2 from wrapping below zero.
      if (net.size() != 620 || slds.size() != lineLength || slds.back() != '\n' ||
          sldc.empty() || sldc.back() != '\n' || json.compare(0, 2, "{\n") != 0 ||
          json.size() < 4 || json.compare(json.size() - 2, 2, "}\n") != 0) {
        ++bad;
      }
    }
  });
  for (int i = 0; i < 1500; ++i) {
    station.skyTempCorr = -1234 - i % 7;  // keeps the line length
    // The age grows from 125 to at most 1625 seconds, which still fits the five padded digits, so
    // the length check in the reader stays valid.
    pubtest::ClockValue() += 1;
    char* text = SaveDXferGetSLD(i % 2, &station);
    persistent.Update(i % 2, 1, 2, 3, 4, &station, text);
    SaveJSONFile(&persistent);
  }
  done = true;
  reader.join();
  // Guards against an empty success: zero bad reads mean something only if the reader really ran
  // beside the writer.
  EXPECT_GT(reads.load(), 10);
  EXPECT_EQ(0, bad.load());
}

}  // namespace
