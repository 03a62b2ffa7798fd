// Answers whose value is the reading: infrared-sensor temperature, rain
// frequency, wind.
#include <string>

#include "tests/station/decode_fixture.h"

namespace {

using decodetest::Block;
using decodetest::DecodeTest;
using decodetest::Ending;

// Feeds the decoder a command and a hand-built answer, then checks what the answer left in the
// shared record and in the debug log. Readings land in sample windows whose Get gives the smoothed
// value, so a test that wants one sample alone first resets the window to its unknown value. Other
// tests feed several samples on purpose, to see the average or the maximum.
TEST_F(DecodeTest, InfraredSensorTemperatureOutOfRangeLeavesTheInfraredSource) {
  sharedDataType& s = tvl->sharedData;
  s.AmbSource = ambInfrared;
  ASSERT_EQ(0, Feed("T!", Ending(Block('2', "2150"))));
  EXPECT_EQ(2150, s.irSensorTemp.Get());
  EXPECT_EQ(2150, s.ambientTemp.Get()) << "the infrared source feeds the ambient temperature";

  ASSERT_EQ(0, Feed("T!", Ending(Block('2', "8000"))));
  EXPECT_EQ(ambLowest, s.AmbSource);
  EXPECT_EQ(s.unkTemp, s.irSensorTemp.Get());
  EXPECT_EQ(std::string::npos, DebugLog().find("{80")) << "no result line when out of range";

  // The edges of the range are readings; with another source it stays.
  s.AmbSource = ambHumidity;
  for (const char* edge : {"-3999", "7999"}) {
    // Without the reset, the second edge would be averaged with the first and Get would not return
    // the reading itself.
    s.irSensorTemp.ResetTo(s.unkTemp);
    ASSERT_EQ(0, Feed("T!", Ending(Block('2', edge))));
    EXPECT_EQ(std::stoi(edge), s.irSensorTemp.Get());
  }
  ASSERT_EQ(0, Feed("T!", Ending(Block('2', "-4000"))));
  EXPECT_EQ(ambHumidity, s.AmbSource);
  EXPECT_EQ(s.unkTemp, s.irSensorTemp.Get());
}

TEST_F(DecodeTest, RainFrequencyIsSmoothed) {
  // Get returns the mean, (3000 + 3010 + 3020) / 3 = 3010, while the log line shows the last raw
  // value beside it.
  for (const char* f : {"3000", "3010", "3020"}) ASSERT_EQ(0, Feed("E!", Ending(Block('R', f))));
  EXPECT_EQ(3010, tvl->sharedData.rainFreq.Get());
  EXPECT_NE(std::string::npos, DebugLog().find("@ Rain frequency: [        3020] ->{3010}\n")) << DebugLog();
}

TEST_F(DecodeTest, WindSpeedByAnemometerModel) {
  struct Case {
    int model;
    const char* value;
    int sample;
  } cases[] = {
      {2, "10", 11},  // truncate(8.4) + 3
      {2, "0", 0},    // calm stays calm
      {2, "25", 24},  // truncate(21.0) + 3
      {1, "10", 10},
      {2, "2147483647", 1803886266},  // scaled in a wider type
  };
  sharedDataType& s = tvl->sharedData;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + " " + c.value);
    s.AnemoModel = c.model;
    s.windSpeed.ResetTo(s.unkWind);
    // Model 2 scales by 0.84, drops the fraction and adds 3, so 10 gives 8 + 3 = 11. Zero skips
    // the added 3, and model 1 passes the value through.
    ASSERT_EQ(0, Feed("V!", Ending(Block('w', c.value))));
    EXPECT_EQ(c.sample, s.windSpeed.Get());
  }
}

TEST_F(DecodeTest, WindLogShowsTheGust) {
  sharedDataType& s = tvl->sharedData;
  // The mean of 10, 12 and 30 is 17.33, logged as 17, while the gust is the window's largest
  // sample.
  for (const char* v : {"10", "12", "30"}) ASSERT_EQ(0, Feed("V!", Ending(Block('w', v))));
  EXPECT_NE(std::string::npos, DebugLog().find("@ Wind speed [          30] ->{17Km/h} Gust{30Km/h}\n"))
      << DebugLog();
  EXPECT_EQ(30, s.windSpeed.Max());
}

TEST_F(DecodeTest, WindSensorAbsentPutsTheSpeedToZero) {
  sharedDataType& s = tvl->sharedData;
  ASSERT_EQ(0, Feed("v!", Ending(Block('v', "1"))));
  EXPECT_EQ(1, s.anemoPresent);
  ASSERT_EQ(0, Feed("V!", Ending(Block('w', "20"))));
  // Losing the sensor must replace the 20 already in the window; averaging a 0 into it would leave
  // 10.
  ASSERT_EQ(0, Feed("v!", Ending(Block('v', "0"))));
  EXPECT_EQ(0, s.anemoPresent);
  EXPECT_EQ(0, s.windSpeed.Get());
  std::string log = DebugLog();
  EXPECT_NE(std::string::npos, log.find("@ Wind sensor present [           1] ->Si\n")) << log;
  EXPECT_NE(std::string::npos, log.find("@ Wind sensor present [           0] ->No\n")) << log;
  // The next reading starts afresh rather than averaging with the stand-in.
  ASSERT_EQ(0, Feed("V!", Ending(Block('w', "8"))));
  EXPECT_EQ(8, s.windSpeed.Get());
}

}  // namespace
