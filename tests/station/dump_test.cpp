// The diagnostics dump, row by row, with and without the optional sensors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "link/clock.h"
#include "link/paths.h"
#include "station/dump.h"
#include "station/tvl.h"
#include "tests/support/scratch.h"

namespace {

// Compares the complete diagnostics dump with expected text, so a changed width, label or order of
// rows shows up as a failure. The clock is fixed and the files the controller reads lie under a
// scratch root, which keeps times and defaults the same on every run. The expected dump is put
// together from a head, one of two sensor sections and a tail. The remaining tests cover absent
// files, parameters read again later and a dump file that cannot be opened.
constexpr time_t kNow = 1700000000;  // 2023-11-14 22:13:20 UTC
time_t FixedNow() { return kNow; }

class DumpTest : public ::testing::Test {
 protected:
  // The clock and the files must be in place before the controller is constructed, because the
  // times and default parameters expected in the dump are set from then on.
  void SetUp() override {
    PlimSetClockForTest(FixedNow, nullptr);
    plimtest::WriteFile(PlimPath(PATH_CONFIG), "");  // every default
    plimtest::WriteFile(PlimPath(PATH_MODEL), "X1\n");
    plimtest::WriteFile(PlimPath(PATH_SERIALNUMBER), "SN-0123456789\n");
    t = new Tavrel("", 0);
  }
  // The controller goes first, while the fixed clock still holds; the clock is a process-wide
  // setting and would otherwise carry over into later tests.
  void TearDown() override {
    delete t;
    PlimSetClockForTest(nullptr, nullptr);
  }
  std::string Dump() {
    EXPECT_EQ(t->DumpDebugData(), 0);
    return plimtest::ReadFile(PlimPath(PATH_DEBUGDATA));
  }

  // As a member it is constructed before SetUp runs and destroyed after TearDown, so the paths
  // stay valid for the controller's whole life.
  plimtest::ScratchRoot root;
  Tavrel* t = nullptr;
};

// The serial number file holds more than is shown: the text is cut to ten characters. The clouds
// row lists the two samples and then their average as SVal, (-1500 - 1400) / 2 = -1450. Ambient
// and rain were given no sample and show their unknown values, 10000 and -1.
const char kHead[] =
    "VUX Plim debug information --------------------------------\n"
    "Plim Model X1\n Serial Number SN-0123456\n"
    "Serial num [1234] fw version [5.88] sw version [2.1]\n"
    "GMT Time:    2023/11/14 22:13:20\n"
    "Last update: 2023/11/14 22:13:20\n\n"
    "Readings:\n"
    "Clouds:      [ -1500] - [ -1400] - SVal: [ -1450] DefVal: [     0]\n"
    "-> adjusted sky temp: [-1234]\n"
    "Ambient:     [ 10000] - SVal: [ 10000] DefVal: [     0]\n"
    "Rain sensor: [    -1] - SVal: [    -1] DefVal: [     0]\n"
    "Rain temp:   SVal: [     0] DefVal: [     0]\n"
    "Rain duty:   [33]\n"
    "Wind speed:  [123456789] - SVal: [123456789] DefVal: [     0]\n";

// Pressures print with two decimals but are limited to nine characters like the other fields:
// 1013.25 fits, while 123456789.00 loses its decimals.
const char kWithSensors[] =
    "Relative humidity:  [    55] - SVal: [    55] DefVal: [     0]\n"
    "\tTemp by relative humidity:  [ 10000] - SVal: [ 10000] DefVal: [     0]\n"
    "-> calculated dew point: 100\n"
    "Atm. pressure (abs):  [123456789] - SVal: [123456789] DefVal: [  0.00]\n"
    "Atm. pressure (rel):  [1013.25] - SVal: [1013.25] DefVal: [  0.00]\n"
    "\tTemp by atm. pressure:  [ 10000] - SVal: [ 10000] DefVal: [     0]\n";

// An absent sensor replaces its whole group of rows with one line, even though the record still
// holds samples for it.
const char kWithoutSensors[] =
    "Humidity sensor not present\n"
    "Pressure sensor not present\n";

// Most parameters here are the defaults that apply with an empty configuration. The counters,
// voltage, errors and safe flag come from the values the test sets. The last unsafe time lies 300
// seconds before the fixed clock, the same length as the switch delay.
const char kTail[] =
    "\nParams:\n"
    "K factors: 3 0 4 100 100 0 0\n"
    "Heater: 400 600 600 60 1000 2000 0 10\n"
    "Limits: -1500 -500 3000 3200 2800 40 2100 6 0 5 25 999 9900 -1 65536 -1\n"
    "Switch: Use [0] Wind [25] Light [6] Rain [1700] Clouds [-5] Delay [300] Unknown [1]\n"
    "cntWetRainSecs [7] cntHeatImpulse [8]\n"
    "cntSeconds [9]\n"
    "Supply voltage: [1210]\n"
    "Errors: [1] [2] [3] [4]\n"
    "Zener [280] LDRMaxRes [2000] LDRPullUp [56] Rain Beta [3450] Rain res at 25 [1] Rain pullup [1]\n"
    "Safe [1]\n"
    "Last unsafe: 2023/11/14 22:08:20\n\n"
    "VUX Plim debug information end ----------------------------\n";

TEST_F(DumpTest, RowsShowTheStateWithAndWithoutOptionalSensors) {
  struct Case {
    int sensors;
    const char* readings;
  } cases[] = {{1, kWithSensors}, {0, kWithoutSensors}};
  t->serialNum = 1234;
  t->fwMajor = 5;
  t->fwMinor1 = 8;
  t->fwMinor2 = 8;
  strcpy(t->swVersion, "2.1");
  t->cntWetRainSecs = 7;
  t->cntHeatImpulse = 8;
  t->cntSeconds = 9;
  t->supplyVoltPC = 1210;
  for (int i = 0; i < 4; ++i) t->errors[i] = i + 1;
  t->safe = 1;
  sharedDataType& s = t->sharedData;
  // Two different samples are needed to tell the individual columns from the average in the clouds
  // row.
  s.skyTemp.Add(-1500);
  s.skyTemp.Add(-1400);
  s.skyTempCorr = -1234;
  s.rainHeaterDuty = 33;
  s.windSpeed.Add(1234567890);  // ten characters: cut to nine
  s.relHum.Add(55);
  s.absPressure.Add(123456789.0);
  s.relPressure.Add(1013.25);
  // The second pass changes only the two presence flags. Comparing the whole file also proves that
  // a new dump replaces the old one and is not appended.
  for (const Case& c : cases) {
    s.humSensorPresent = c.sensors;
    s.presSensorPresent = c.sensors;
    EXPECT_EQ(Dump(), std::string(kHead) + c.readings + kTail) << c.sensors;
  }
  EXPECT_EQ(s.skyTemp.dirty, 0) << "the dump refreshes a window's cache like any reader";
}

TEST_F(DumpTest, MissingIdentityFilesGiveEmptyTexts) {
  remove(PlimPath(PATH_MODEL));
  // A link planted in /tmp is not followed into another file.
  remove(PlimPath(PATH_SERIALNUMBER));
  ASSERT_EQ(symlink(PlimPath(PATH_CONFIG), PlimPath(PATH_SERIALNUMBER)), 0);
  std::string dump = Dump();
  EXPECT_NE(dump.find("\nPlim Model  Serial Number \n"), std::string::npos) << dump;
  char buffer[8];
  // The buffer starts with other text, so the empty result must have been written by dumpFile. The
  // limit of 7 leaves room for the terminator in 8 bytes.
  strcpy(buffer, "junk");
  EXPECT_STREQ(dumpFile(PlimPath(PATH_MODEL), buffer, 7), "");
}

// The limit is given in degrees and kept in hundredths, so -20 shows as -2000, and Yes becomes 1.
// Keys left out of the file keep their defaults, as the rest of the K factors row shows.
TEST_F(DumpTest, ReReadThenDumpShowsTheParametersJustRead) {
  plimtest::WriteFile(PlimPath(PATH_CONFIG), "[KFactors]\nK1=9\n[Limits]\nClear=-20\n[Switch]\nSw_Use=Yes\n");
  t->ReadConfData();
  std::string dump = Dump();
  EXPECT_NE(dump.find("\nK factors: 9 0 4 100 100 0 0\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\nLimits: -2000 -500 "), std::string::npos) << dump;
  EXPECT_NE(dump.find("\nSwitch: Use [1] "), std::string::npos) << dump;
}

TEST_F(DumpTest, UnwritableDumpIsReportedThreeTimes) {
  // A link planted at the dump's name is refused, not followed.
  std::string target = root.tmp("elsewhere");
  // The target does not exist yet, so following the link would create it; the last check of the
  // test relies on that.
  ASSERT_EQ(symlink(target.c_str(), PlimPath(PATH_DEBUGDATA)), 0);
  // Level 0 shows that the message reaches the log whatever the debug level.
  t->SetDebugLevel(0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(t->DumpDebugData(), -1);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "Can't access the debug data file");
  EXPECT_EQ(err, "Can't access the debug data file");
  std::string log = plimtest::ReadFile(PlimPath(PATH_DEBUGLOG));
  // Only the end of the log is compared, since earlier messages may stand before it; the two
  // captured streams must hold the message and nothing else.
  EXPECT_EQ(log.substr(log.size() - strlen("Can't access the debug data file")), "Can't access the debug data file");
  EXPECT_FALSE(plimtest::FileExists(target));
}

}  // namespace
