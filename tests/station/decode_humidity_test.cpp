// The humidity sensor in both forms: relative humidity, its temperature, and
// the failures after which it is taken as absent.
#include <string>

#include "tests/station/decode_fixture.h"

namespace {

using decodetest::Block;
using decodetest::DecodeTest;
using decodetest::Ending;

// The bytes the log puts before C. Kept as a constant because in one literal the C would be taken
// as another hex digit of the last escape.
const char kDeg[] = "\xEF\xBF\xBD";

// The duty form gives 1.25 * value - 6 percent, cut to a whole number: 44 gives 49, while 4 gives
// -1 and 85 gives 100.25, both rejected. The code form scales by 65536 instead: 125 * 32768 /
// 65536 - 6 = 56.5, stored as 56.
TEST_F(DecodeTest, RelativeHumidityAcceptedOrRejected) {
  struct Case {
    const char* name;
    char sub;
    const char* field;
    int relHum;  // -1: rejected, nothing stored
  } cases[] = {
      {"duty form", ' ', "44", 49},
      {"duty form, a real", ' ', "44.8", 50},
      {"duty value 100 is no sensor", ' ', "100", -1},
      {"duty value 4 is not above 0", ' ', "4", -1},
      {"above 100", ' ', "85", -1},
      {"code form", 'h', "32768", 56},
      {"code form, absent marker", 'h', "65535", -1},
      {"not a number", ' ', "nan", -1},
      {"infinite", ' ', "inf", -1},
      {"beyond double range", 'h', "1e999", -1},
      {"letters", ' ', "abc", -1},
  };
  sharedDataType& s = tvl->sharedData;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.relHum.ResetTo(s.unkHum);
    // Starts above 0 so that both a reset and an increment would show.
    tvl->cntHumFails = 3;
    ClearDebugLog();
    ASSERT_EQ(0, Feed("h!", Ending(Block('h', c.field, c.sub))));
    EXPECT_EQ(c.relHum, s.relHum.Get());
    EXPECT_EQ(3, tvl->cntHumFails) << "humidity answers count no failure";
    bool rejectedLine = DebugLog().find("] ->{RH sensor not present or out of bounds}\n") != std::string::npos;
    EXPECT_EQ(c.relHum == -1, rejectedLine) << DebugLog();
  }
}

TEST_F(DecodeTest, HumidityLogLinesByForm) {
  sharedDataType& s = tvl->sharedData;
  // Both temperatures are equal, so the correction from sensor to ambient temperature leaves the
  // 50 as it is.
  s.ambientTemp.ResetTo(2000);
  s.humSensorTemp.ResetTo(2000);
  ASSERT_EQ(0, Feed("h!", Ending(Block('h', "44.8"))));
  EXPECT_EQ(50, s.relHum.Get());
  EXPECT_EQ(927, s.dewPoint);
  // The duty-form label continues the line before it; the code form's is
  // stamped. The correction logs its own line before the result.
  EXPECT_NE(std::string::npos, DebugLog().find("OK\nRelative humidity duty [        44.8] ->"
                                               "@ RH calculation: reading 50 sensor temp 20 ambient temp 20: result 50%\n"
                                               "{50%RH DP:9" + std::string(kDeg) + "C}\n"))
      << DebugLog();
  ClearDebugLog();
  ASSERT_EQ(0, Feed("h!", Ending(Block('h', "32768", 'h'))));
  EXPECT_NE(std::string::npos, DebugLog().find("@ Relative humidity HiRes [       32768] ->")) << DebugLog();
}

// The temperature is 175.72 * fraction - 46.85 degrees, kept in hundredths, where the fraction is
// value / 100 in the duty form and value / 65536 in the code form. Duty 72 gives 79.66 and passes,
// 73 gives 81.42 and fails; at the low end 5 gives -38.06 and passes, 3 gives -41.58 and fails.
TEST_F(DecodeTest, HumiditySensorTemperatureAcceptedOrFailed) {
  struct Case {
    const char* name;
    char sub;
    const char* field;
    int temp;  // 0: a failure
  } cases[] = {
      {"code form", 'h', "26000", 2286},
      {"duty form", ' ', "40", 2343},
      {"duty form, low edge inside", ' ', "5", -3806},
      {"duty form, below -40 degrees", ' ', "3", 0},
      {"duty form, high edge inside", ' ', "72", 7966},
      {"duty form, above 80 degrees", ' ', "73", 0},
      {"duty value 100", ' ', "100", 0},
      {"code form, absent marker", 'h', "65535", 0},
      {"not a number", 'h', "nan", 0},
      {"beyond double range", ' ', "1e999", 0},
  };
  sharedDataType& s = tvl->sharedData;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.humSensorTemp.ResetTo(s.unkTemp);
    s.ambientTemp.ResetTo(s.unkTemp);
    // Starts at 4 to tell the two outcomes apart: a good answer sets it to 0, a failed one makes
    // it 5.
    tvl->cntHumFails = 4;
    ASSERT_EQ(0, Feed("t!", Ending(Block('t', c.field, c.sub))));
    if (c.temp != 0) {
      EXPECT_EQ(c.temp, s.humSensorTemp.Get());
      EXPECT_EQ(c.temp, s.ambientTemp.Get()) << "the humidity sensor is the ambient source";
      EXPECT_EQ(0, tvl->cntHumFails);
    } else {
      EXPECT_EQ(s.unkTemp, s.humSensorTemp.Get());
      EXPECT_EQ(5, tvl->cntHumFails);
    }
  }
  ClearDebugLog();
  ASSERT_EQ(0, Feed("t!", Ending(Block('t', "26000", 'h'))));
  EXPECT_NE(std::string::npos, DebugLog().find("@ Ambient temp HiRes by Si7021 [       26000] ->")) << DebugLog();
  // No humidity was fed in this test, so the dew point is logged as 100, the unknown temperature
  // in whole degrees.
  EXPECT_NE(std::string::npos, DebugLog().find("{22" + std::string(kDeg) + "C DP:100" + kDeg + "C}\n"))
      << DebugLog();
  ClearDebugLog();
  ASSERT_EQ(0, Feed("t!", Ending(Block('t', "40"))));
  EXPECT_NE(std::string::npos, DebugLog().find("OK\nAmbient temp by Si7007 [          40] ->")) << DebugLog();
}

// The failures have to be consecutive: the third row has twenty in all, but the good answer after
// ten starts the count again and the sensor stays present.
TEST_F(DecodeTest, HumiditySensorIsAbsentAfterElevenFailuresInARow) {
  struct Case {
    const char* name;
    const char* answers;  // f: a failing temperature, g: a good one
    int present;
  } cases[] = {
      {"ten failures", "ffffffffff", 1},
      {"eleven failures", "fffffffffff", 0},
      {"a good answer resets the count", "ffffffffffgffffffffff", 1},
      {"eleven after the reset", "ffffffffffgfffffffffff", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sharedDataType& s = tvl->sharedData;
    s.humSensorPresent = 1;
    tvl->cntHumFails = 0;
    for (const char* a = c.answers; *a; ++a) {
      ASSERT_EQ(0, Feed("t!", Ending(Block('t', *a == 'f' ? "65535" : "26000", 'h'))));
    }
    EXPECT_EQ(c.present, s.humSensorPresent);
  }
}

TEST_F(DecodeTest, AbsentHumiditySensorLeavesStandIns) {
  sharedDataType& s = tvl->sharedData;
  ASSERT_EQ(0, Feed("t!", Ending(Block('t', "26000", 'h'))));
  ASSERT_EQ(0, Feed("h!", Ending(Block('h', "32768", 'h'))));
  ASSERT_EQ(ambHumidity, s.AmbSource);
  // Ten failures are still tolerated: the sensor stays present and the last humidity, 56, is kept.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0, Feed("t!", Ending(Block('t', "65535", 'h'))));
  EXPECT_EQ(std::string::npos, DebugLog().find("{RH sensor not present}"));
  EXPECT_EQ(1, s.humSensorPresent);
  EXPECT_EQ(56, s.relHum.Get());

  // The eleventh replaces the readings: humidity 50, dew point -20 degrees, sensor temperature
  // unknown, and the ambient source falls back from humidity to lowest.
  ASSERT_EQ(0, Feed("t!", Ending(Block('t', "65535", 'h'))));
  EXPECT_EQ(0, s.humSensorPresent);
  EXPECT_EQ(ambLowest, s.AmbSource);
  EXPECT_EQ(50, s.relHum.Get());
  EXPECT_EQ(s.unkTemp, s.humSensorTemp.Get());
  EXPECT_EQ(-2000, s.dewPoint);
  EXPECT_NE(std::string::npos, DebugLog().find("] ->{RH sensor not present}\n")) << DebugLog();

  // Every further failure declares it again; another source stays.
  s.AmbSource = ambPressure;
  // Moved off -2000 so that the second declaration can be seen to write it again.
  s.dewPoint = 0;
  ASSERT_EQ(0, Feed("t!", Ending(Block('t', "65535", 'h'))));
  EXPECT_EQ(-2000, s.dewPoint);
  EXPECT_EQ(ambPressure, s.AmbSource);
}

}  // namespace
