// The pressure sensor: absolute and sea-level pressure, its temperature, and
// the absent readings after which it is taken as absent.
#include <cstring>
#include <string>

#include "tests/station/decode_fixture.h"

namespace {

using decodetest::Block;
using decodetest::DecodeTest;
using decodetest::Ending;

// The field is divided by 16: 16212 gives 1013.25 and 15280 gives 955. The sea-level value adds a
// correction for altitude that shrinks as the air gets warmer, which is why an unknown ambient,
// taken as 100 degrees, gives 999.54 where 15 degrees gives 1013.00.
TEST_F(DecodeTest, PressureInSixteenthsOfAHectopascal) {
  struct Case {
    const char* name;
    int altitude;
    int ambient;
    const char* field;
    double absolute, relative;
  } cases[] = {
      {"at sea level", 0, 1500, "16212", 1013.25, 1013.25},
      {"500 m up at 15 degrees", 500, 1500, "15280", 955.0, 1013.0008657},
      {"unknown ambient counts as 100 degrees", 500, kUnknownTemp, "15280", 955.0, 999.5445},
  };
  sharedDataType& s = tvl->sharedData;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.Altitude = c.altitude;
    s.ambientTemp.ResetTo(c.ambient);
    s.absPressure.ResetTo(s.unkPressure);
    s.relPressure.ResetTo(s.unkPressure);
    ASSERT_EQ(0, Feed("p!", Ending(Block('p', c.field))));
    EXPECT_DOUBLE_EQ(c.absolute, s.absPressure.Get());
    // At altitude 0 no correction applies and the two pressures must agree; higher up a tolerance
    // of 0.05 is allowed.
    EXPECT_NEAR(c.relative, s.relPressure.Get(), c.altitude == 0 ? 1e-9 : 0.05);
  }
  EXPECT_NE(std::string::npos, DebugLog().find("@ Atm pressure HiRes by LPS35 [       16212] ->{1013.250000 Pa}\n"))
      << DebugLog();
}

// Absent markers and unreadable numbers share one count, so five of one and six of the other make
// eleven.
TEST_F(DecodeTest, PressureSensorIsAbsentAfterElevenAbsentReadings) {
  struct Case {
    const char* name;
    const char* answers;  // a: the absent marker, n: not a number, g: a reading
    int present;
  } cases[] = {
      {"ten absent", "aaaaaaaaaa", 1},
      {"eleven absent", "aaaaaaaaaaa", 0},
      {"not a number is no reading", "aaaaannnnnn", 0},
      {"a reading resets the count", "aaaaaaaaaagaaaaaaaaaa", 1},
      {"eleven after the reset", "aaaaaaaaaagaaaaaaaaaaa", 0},
      {"a reading brings it back", "aaaaaaaaaaag", 1},
  };
  sharedDataType& s = tvl->sharedData;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Presence, count and pressures carry over in the controller, so each row has to start them
    // afresh.
    s.presSensorPresent = 1;
    tvl->cntPresFails = 0;
    s.absPressure.ResetTo(s.unkPressure);
    s.relPressure.ResetTo(s.unkPressure);
    for (const char* a = c.answers; *a; ++a) {
      const char* field = *a == 'a' ? "65535" : (*a == 'n' ? "1e999" : "16212");
      ASSERT_EQ(0, Feed("p!", Ending(Block('p', field))));
    }
    EXPECT_EQ(c.present, s.presSensorPresent);
    double expected = c.present ? (strchr(c.answers, 'g') ? 1013.25 : s.unkPressure) : 1000.0;
    EXPECT_DOUBLE_EQ(expected, s.absPressure.Get());
    EXPECT_DOUBLE_EQ(expected, s.relPressure.Get());
  }
  EXPECT_NE(std::string::npos, DebugLog().find("] ->{ATM pres sensor not present or out of bounds}\n"))
      << DebugLog();
}

// The field is already in hundredths of a degree. Unlike the humidity sensor's temperature, it is
// not held to -40 to 80 degrees: 120 and -90 are both stored and passed on to the ambient
// temperature.
TEST_F(DecodeTest, PressureSensorTemperatureIsJudgedOnlyByTheAbsentMarker) {
  sharedDataType& s = tvl->sharedData;
  s.AmbSource = ambPressure;
  struct Step {
    const char* field;
    int temp;
  } steps[] = {{"1234", 1234}, {"12000", 12000}, {"-9000", -9000}};
  for (const Step& st : steps) {
    s.presSensorTemp.ResetTo(s.unkTemp);
    s.ambientTemp.ResetTo(s.unkTemp);
    tvl->cntPresTempFails = 7;
    ASSERT_EQ(0, Feed("q!", Ending(Block('q', st.field))));
    EXPECT_EQ(st.temp, s.presSensorTemp.Get());
    EXPECT_EQ(st.temp, s.ambientTemp.Get());
    EXPECT_EQ(0, tvl->cntPresTempFails);
  }
  // The ambient update logs its own stamped lines between the arrow and the result, so the value
  // in braces ends up on a line of its own.
  EXPECT_NE(std::string::npos,
            DebugLog().find("@ Amb temp segun pressure HiRes by LPS35 [        1234] ->"
                            "@ Updating ambient temp from 2. Current source 2\n"
                            "@ Updating ambient temp from ATM\n"
                            "{12\xEF\xBF\xBD"
                            "C}\n"))
      << DebugLog();
}

TEST_F(DecodeTest, AbsentPressureSensorTemperature) {
  sharedDataType& s = tvl->sharedData;
  s.AmbSource = ambPressure;
  ASSERT_EQ(0, Feed("q!", Ending(Block('q', "1500"))));
  // Ten absent markers change nothing: 1500 is kept and the source stays. The eleventh below marks
  // the sensor absent, sets its temperature to unknown and lowers the source.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(0, Feed("q!", Ending(Block('q', "65535"))));
  EXPECT_EQ(1, s.presSensorPresent);
  EXPECT_EQ(1500, s.presSensorTemp.Get());
  EXPECT_EQ(ambPressure, s.AmbSource);

  ClearDebugLog();
  ASSERT_EQ(0, Feed("q!", Ending(Block('q', "65535"))));
  EXPECT_EQ(0, s.presSensorPresent);
  EXPECT_EQ(s.unkTemp, s.presSensorTemp.Get());
  EXPECT_EQ(ambLowest, s.AmbSource);
  // This one is a line of its own, stamped.
  EXPECT_NE(std::string::npos, DebugLog().find("] ->@ {ATM pres sensor not present or out of bounds}\n"))
      << DebugLog();

  // A good answer makes it present again; the source stays lowered.
  ASSERT_EQ(0, Feed("q!", Ending(Block('q', "1400"))));
  EXPECT_EQ(1, s.presSensorPresent);
  EXPECT_EQ(1400, s.presSensorTemp.Get());
  EXPECT_EQ(ambLowest, s.AmbSource);
}

}  // namespace
