// The controller's life: construction, the version file, the debug log, the
// connection over the port list and the reset of readings to unknown.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "link/clock.h"
#include "link/paths.h"
#include "link/serial.h"
#include "source/b_stack.h"
#include "station/tvl.h"
#include "tests/station/exchange_fixture.h"
#include "tests/station/pty_unit.h"
#include "tests/support/counting.h"
#include "tests/support/scratch.h"

namespace {

using plimtest::CountOf;

constexpr time_t kFixedNow = 1700000000;
time_t FixedNow() { return kFixedNow; }

class TavrelTest : public ::testing::Test {
 protected:
  // The clock is set through a free function and not held by the fixture, so it is cleared here
  // lest a fixed time stay in force for the next test.
  void TearDown() override { PlimSetClockForTest(nullptr, nullptr); }
  std::string DebugLog() const { return plimtest::ReadFile(PlimPath(PATH_DEBUGLOG)); }
  std::string TraceLog() const { return plimtest::ReadFile(PlimPath(PATH_TRACELOG)); }
  // The debug log with each time stamp shown as "@ ".
  std::string StampedDebugLog() const {
    // The newline before a stamp is part of the match and $1 puts it back. Text that continues a
    // line has no stamp and stays as it is, so "@ " also shows where a new message began.
    static const std::regex stamp("(^|\n)[0-9]{4} [0-9]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: ");
    return std::regex_replace(DebugLog(), stamp, "$1@ ");
  }

  // Built before the test body runs and destroyed after it, so the paths lead into the scratch
  // tree for the whole life of a Tavrel made in a test.
  plimtest::ScratchRoot root;
};

// The level-0 line of a configuration that is not there (these tests give none).
std::string NoConfigLine() {
  return std::string("@ ") + PlimPath(PATH_CONFIG) + ": cannot be read (No such file or directory): no setting was taken from it\n";
}

TEST_F(TavrelTest, ConstructionPublishesAnAllUnknownRecordWithTheDefaults) {
  PlimSetClockForTest(FixedNow, nullptr);
  Tavrel t("/dev/ttyAMA0", 2);
  const sharedDataType& s = t.sharedData;
  EXPECT_EQ(s.switchStatus, swClosed);
  EXPECT_EQ(s.humSensorPresent, 1);
  EXPECT_EQ(s.presSensorPresent, 1);
  EXPECT_EQ(s.lastUpdate, kFixedNow);
  EXPECT_EQ(t.heaterTimeStamp, kFixedNow);
  // The last unsafe moment is set one full delay into the past, so that the delay counted from it
  // has already run out at start.
  EXPECT_EQ(t.lastUnsafe, kFixedNow - s.DelayAfterUnsafe);
  const int constants[] = {t.zenerVoltPC, t.ldrMaxRes, t.ldrPullUp, t.rainBeta, t.rainResAt25, t.rainPullUp};
  const int defaults[] = {280, 2000, 56, 3450, 1, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(constants[i], defaults[i]) << i;
  EXPECT_EQ(t.IsConnected(), 0);
  EXPECT_EQ(StackTop(&t.cmdQueue), 0);

  // The current-readings file exists whole before any answer.
  struct stat st;
  ASSERT_EQ(stat(PlimPath(PATH_TVLDATA), &st), 0);
  EXPECT_EQ(st.st_size, 384);

  EXPECT_EQ(StampedDebugLog(), "@ Calling constructor\n@ ERROR! reading config file...\n" + NoConfigLine() +
                                   "@ Finished reading config file...\n@ Exit from constructor\n");
  EXPECT_NE(TraceLog().find(":Tavrel, starting\n"), std::string::npos) << TraceLog();
}

TEST_F(TavrelTest, DestructionIsLoggedAtLevelTwoOnly) {
  struct Case {
    int level;
    std::string expected;
  };
  const Case cases[] = {
      {1, "@ ERROR! reading config file...\n" + NoConfigLine()},
      {2, "@ Calling constructor\n@ ERROR! reading config file...\n" + NoConfigLine() +
              "@ Finished reading config file...\n@ Exit from constructor\n@ Calling destructor\n"},
  };
  for (const Case& c : cases) {
    // Clears what the case before has logged, since the comparison below is with the whole file.
    remove(PlimPath(PATH_DEBUGLOG));
    testing::internal::CaptureStderr();  // the missing configuration, said there too
    { Tavrel t("", c.level); }
    // The inner scope has closed by now, so the destructor has had its chance to write before the
    // log is read.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(StampedDebugLog(), c.expected) << c.level;
  }
}

TEST_F(TavrelTest, VersionIsTheFirstLineCutToFourCharacters) {
  struct Case {
    const char* what;
    const char* content;  // null: no file
    const char* expected;
  };
  const Case cases[] = {
      {"missing file", nullptr, "0"},
      {"empty file", "", "0"},
      {"plain line", "2.1\n", "2.1"},
      {"carriage return ends it", "2.3\r\n", "2.3"},
      {"long line is cut", "12345678\nnext\n", "1234"},
      {"first line only", "7\n8.9\n", "7"},
      {"carriage return before the newline", "a\rb\n", "a"},
      {"no newline at all", "3.14", "3.14"},
  };
  Tavrel t("", 0);
  for (const Case& c : cases) {
    remove(PlimPath(PATH_VERSION));
    if (c.content != nullptr) plimtest::WriteFile(PlimPath(PATH_VERSION), c.content);
    // Stale text in the field shows that a missing or empty file really stores "0" and does not
    // just leave the old version standing.
    strcpy(t.swVersion, "XXXX");
    t.ReadVersion();
    EXPECT_STREQ(t.swVersion, c.expected) << c.what;
  }
}

TEST_F(TavrelTest, DebugLogWritesTheFormattedTextAsItIs) {
  Tavrel t("", 2);
  // Drops the lines the constructor logged at level 2, leaving just the messages below.
  remove(PlimPath(PATH_DEBUGLOG));
  // The percent signs arrive in an argument and must come out unchanged; using the finished text
  // as a format a second time would act on the %s and %n in it.
  t.TVL_DebugPrintf(2, "Unknown! [%s]\n", "!d 100% %s %n");
  t.TVL_DebugPrintf(3, "above the level\n");
  // With no newline here, the undated call that follows completes the same line, and the result is
  // a single stamp with "Begun ->{42}" after it.
  t.TVL_DebugPrintf(0, "Begun ->");
  t.TVL_DebugPrintfNoDateTime(2, "{%i}\n", 42);
  t.TVL_DebugPrintfNoDateTime(3, "above the level\n");
  EXPECT_EQ(StampedDebugLog(), "@ Unknown! [!d 100% %s %n]\n@ Begun ->{42}\n");
}

// The cut leaves no mark and adds no newline: 400 characters go in, and the file holds exactly
// 255.
TEST_F(TavrelTest, DebugMessageIsCutAt255Bytes) {
  Tavrel t("", 2);
  remove(PlimPath(PATH_DEBUGLOG));
  t.TVL_DebugPrintfNoDateTime(2, "%s", std::string(400, 'z').c_str());
  EXPECT_EQ(DebugLog(), std::string(255, 'z'));
}

TEST_F(TavrelTest, DebugLogPlantedAsALinkIsNotFollowed) {
  Tavrel t("", 2);
  std::string target = root.tmp("elsewhere");
  plimtest::WriteFile(target, "kept\n");
  // The constructor has already created the log, and symlink fails on a name that exists.
  remove(PlimPath(PATH_DEBUGLOG));
  ASSERT_EQ(symlink(target.c_str(), PlimPath(PATH_DEBUGLOG)), 0);
  testing::internal::CaptureStderr();
  t.TVL_DebugPrintf(0, "secret\n");
  std::string err = testing::internal::GetCapturedStderr();
  // The whole of stderr is compared, so the message that could not be logged must not turn up
  // there either.
  EXPECT_EQ(err, std::string("Cannot create debug file '") + PlimPath(PATH_DEBUGLOG) + "'!\n");
  EXPECT_EQ(plimtest::ReadFile(target), "kept\n");
}

// The version is major * 100 + minor1 * 10 + minor2, so 5, 8, 8 gives 588. The last row reaches
// INT_MAX without being clamped: 2147483600 + 40 + 7 = 2147483647. The INT_MAX and INT_MIN rows
// would overflow in int arithmetic and have to stop at the limit.
TEST_F(TavrelTest, FirmwareVersionIsClampedToInt) {
  struct Case {
    int major, minor1, minor2;
    int expected;
  };
  const Case cases[] = {
      {5, 8, 8, 588},
      {0, 0, 0, 0},
      {6, 0, 1, 601},
      {INT_MAX, 9, 9, INT_MAX},
      {INT_MIN, -48, 0, INT_MIN},
      {21474836, 4, 7, 2147483647},
  };
  Tavrel t("", 0);
  for (const Case& c : cases) {
    t.fwMajor = c.major;
    t.fwMinor1 = c.minor1;
    t.fwMinor2 = c.minor2;
    EXPECT_EQ(t.GetFullFirmwareVersion(), c.expected) << c.major;
  }
}

TEST_F(TavrelTest, TooManyErrorsMeansAboveTheLimit) {
  Tavrel t("", 0);
  t.sharedData.CommsErrsToUnknown = 8;
  // A count equal to the limit of 8 is still tolerated; 9 is the first that is too many.
  for (int points : {0, 8, 9}) {
    t.sharedData.commErrors = points;
    EXPECT_EQ(t.TooManyCommErrors(), points > 8 ? 1 : 0) << points;
  }
}

// A reset right after a Get still reports the sentinel at once, and the
// first real sample afterwards stands alone.
TEST_F(TavrelTest, SetAllAsUnknownReportsEverySentinelAtOnce) {
  Tavrel t("", 0);
  exchangetest::SetConfiguredDefaults(t);
  sharedDataType& s = t.sharedData;
  // Hides whether a window holds int, long or double behind functions on double, so that one loop
  // can check them all.
  struct Window {
    const char* name;
    std::function<void(double)> add;
    std::function<double()> get;
    double sentinel;
  };
  // Takes the window by reference, so the functions act on the record itself and may be used only
  // while t is alive. The sentinels are copied, and so must be read after the defaults have been
  // set.
  auto intWindow = [](const char* name, SmoothData<int, 5>& w, double sentinel) {
    return Window{name, [&w](double v) { w.Add(static_cast<int>(v)); },
                  [&w] { return static_cast<double>(w.Get()); }, sentinel};
  };
  const Window windows[] = {
      intWindow("irSensorTemp", s.irSensorTemp, s.unkTemp),
      intWindow("ambientTemp", s.ambientTemp, s.unkTemp),
      intWindow("humSensorTemp", s.humSensorTemp, s.unkTemp),
      intWindow("presSensorTemp", s.presSensorTemp, s.unkTemp),
      intWindow("skyTemp", s.skyTemp, s.unkSky),
      intWindow("rainFreq", s.rainFreq, s.unkRainFreq),
      intWindow("ldrLight", s.ldrLight, s.unkLight),
      intWindow("windSpeed", s.windSpeed, s.unkWind),
      intWindow("relHum", s.relHum, s.unkHum),
      {"relPressure", [&s](double v) { s.relPressure.Add(v); }, [&s] { return s.relPressure.Get(); },
       s.unkPressure},
      {"absPressure", [&s](double v) { s.absPressure.Add(v); }, [&s] { return s.absPressure.Get(); },
       s.unkPressure},
      {"tslFreq", [&s](double v) { s.tslFreq.Add(static_cast<long>(v)); },
       [&s] { return static_cast<double>(s.tslFreq.Get()); }, static_cast<double>(s.TSL237Error)},
  };
  for (const Window& w : windows) {
    EXPECT_EQ(w.get(), w.sentinel) << w.name << " after construction";
    w.add(40);
    w.add(42);
    // Besides checking (40 + 42) / 2, this Get leaves a freshly computed 41 behind in each window,
    // which the reset has to override.
    ASSERT_EQ(w.get(), 41) << w.name;
  }
  s.rainSensorTemp.Add(1800);
  s.dewPoint = 500;

  t.SetAllAsUnknown();

  for (const Window& w : windows) {
    EXPECT_EQ(w.get(), w.sentinel) << w.name;
    w.add(7);
    EXPECT_EQ(w.get(), 7) << w.name << ": the sentinel is not a sample";
  }
  EXPECT_EQ(s.dewPoint, s.unkTemp);
  // The rain sensor temperature is the exception: SetAllAsUnknown leaves its sample in place.
  EXPECT_EQ(s.rainSensorTemp.Get(), 1800);
}

class ConnectTest : public TavrelTest {
 protected:
  // Disconnects and destroys the controller first, while the scratch root with its logs and device
  // names still exists; the base class then clears the clock.
  void TearDown() override {
    if (tvl) tvl->Disconn();
    tvl.reset();
    TavrelTest::TearDown();
  }
  std::unique_ptr<Tavrel> tvl;
};

TEST_F(ConnectTest, PortListSkipsEmptyEntriesAndStopsAtTheFirstThatOpens) {
  ptyunit::FakeUnit unit(exchangetest::EndBlockOnly);
  ASSERT_TRUE(unit.ok());
  std::string missing = root.path() + "/dev/ttyMissing";
  // Four entries: one that cannot open, an empty one, the unit, and one that must never be tried
  // because the unit has opened before it.
  std::string list = missing + ",," + unit.path() + "," + root.path() + "/dev/never";
  tvl = std::make_unique<Tavrel>(list.c_str(), 0);
  remove(PlimPath(PATH_TRACELOG));

  EXPECT_EQ(tvl->Connect(), 1);
  EXPECT_EQ(tvl->IsConnected(), 1);
  EXPECT_FALSE(SerIsFake());
  std::string trace = TraceLog();
  // Two attempts, for the missing device and the unit; the empty entry is passed over without a
  // line.
  EXPECT_EQ(CountOf(trace, "Trying serial port"), 2) << trace;
  EXPECT_EQ(CountOf(trace, "Trying serial port [" + missing + "]\n"), 1) << trace;
  EXPECT_EQ(CountOf(trace, "Trying serial port [" + unit.path() + "]\n"), 1) << trace;
  EXPECT_LT(trace.find(missing), trace.find(unit.path()));

  // The port opened is the one the unit hears on.
  tvl->AddToQueue("S!");
  tvl->CycleBot();
  // Shows that the open port leads to the unit: the queued command has gone through CycleBot and
  // arrived at the other end.
  EXPECT_EQ(unit.Commands(), std::vector<std::string>{"S!"});

  EXPECT_EQ(tvl->Connect(), 1);
  EXPECT_EQ(CountOf(TraceLog(), "Trying to connect while already connected"), 1);
  // Still 2, so the second Connect reported success without walking the list again.
  EXPECT_EQ(CountOf(TraceLog(), "Trying serial port"), 2);

  tvl->Disconn();
  EXPECT_EQ(tvl->IsConnected(), 0);
  EXPECT_EQ(serial, -1);
}

TEST_F(ConnectTest, RegularFileEntryReplaysATraceLog) {
  std::string recording = root.path() + "/recorded.log";
  plimtest::WriteFile(recording, "2024 01 01 00:00:00:SerReceive: [x] 1 bytes\n");
  std::string list = "," + recording;
  tvl = std::make_unique<Tavrel>(list.c_str(), 0);
  EXPECT_EQ(tvl->Connect(), 1);
  EXPECT_TRUE(SerIsFake());
  EXPECT_EQ(serial, -1);  // no port was opened for it
}

TEST_F(ConnectTest, NothingToOpenLeavesItDisconnected) {
  struct Case {
    const char* what;
    std::string list;
    int attempts;
  };
  const Case cases[] = {
      {"empty list", "", 0},
      {"only commas", ",,,", 0},
      {"missing devices", root.path() + "/dev/a," + root.path() + "/dev/b", 2},
  };
  for (const Case& c : cases) {
    remove(PlimPath(PATH_TRACELOG));
    Tavrel t(c.list.c_str(), 0);
    // Removed a second time because the constructor writes to the trace too; what is counted below
    // comes from Connect.
    remove(PlimPath(PATH_TRACELOG));
    EXPECT_EQ(t.Connect(), 0) << c.what;
    EXPECT_EQ(CountOf(TraceLog(), "Trying serial port"), c.attempts) << c.what;
  }
}

}  // namespace
