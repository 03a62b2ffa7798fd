// ADC readings (light-dependent resistor, rain-plate thermistor, zener
// reference) and the light-to-frequency count.
#include <climits>
#include <string>

#include "tests/station/decode_fixture.h"

namespace {

using decodetest::Block;
using decodetest::DecodeTest;
using decodetest::Ending;

// By the beta formula 512 comes to about 24.95 degrees and 900 to about -18.75; they are stored in
// hundredths as 2400 and -1800, so the fraction of a degree is dropped toward zero.
TEST_F(DecodeTest, RainThermistorIsClampedAndInWholeDegrees) {
  // Default constants: pull-up 1, resistance at 25 degrees 1, beta 3450.
  struct Case {
    const char* adc;
    int sample;
  } cases[] = {
      {"0", 47000}, {"1", 47000},  // clamped to 1
      {"100", 9500}, {"512", 2400}, {"900", -1800},
      {"1022", -8600}, {"1023", -8600}, {"99999999999", -8600},  // clamped to 1022
  };
  sharedDataType& s = tvl->sharedData;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adc);
    s.rainSensorTemp.ResetTo(s.unkTemp);
    ASSERT_EQ(0, Feed("T!", Ending(Block('5', c.adc))));
    EXPECT_EQ(c.sample, s.rainSensorTemp.Get());
  }
  // The literal is split after the last escape because C is a hex digit and would be read as part
  // of it.
  EXPECT_NE(std::string::npos, DebugLog().find("@ Rain sensor temp: [         512] ->{2400\xEF\xBF\xBD"
                                               "C}\n"))
      << DebugLog();
}

TEST_F(DecodeTest, RainThermistorWithoutConstantsIsUnknown) {
  struct Case {
    const char* name;
    int pullUp, resAt25, beta;
  } cases[] = {
      {"resistance at 25 is 0", 1, 0, 3450},
      {"pull-up is 0", 0, 1, 3450},
      {"beta is 0", 1, 1, 0},
  };
  sharedDataType& s = tvl->sharedData;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tvl->rainPullUp = c.pullUp;
    tvl->rainResAt25 = c.resAt25;
    tvl->rainBeta = c.beta;
    // A known value, so that finding unkTemp afterwards proves the answer replaced it and did not
    // just leave it.
    s.rainSensorTemp.ResetTo(1234);
    ASSERT_EQ(0, Feed("T!", Ending(Block('5', "512"))));
    EXPECT_EQ(s.unkTemp, s.rainSensorTemp.Get());
  }
}

// The result is 56 / (1023 / adc - 1) cut to a whole number: 1000 gives 56 / 0.023 = 2434. A
// reading of 1023 would divide by zero, so it counts as 1022 and gives 56 * 1022 = 57232.
TEST_F(DecodeTest, LightDependentResistorFromTheDivider) {
  struct Case {
    const char* adc;
    int resistance;
  } cases[] = {{"0", 0}, {"512", 56}, {"1000", 2434}, {"1022", 57232}, {"1023", 57232}};
  sharedDataType& s = tvl->sharedData;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adc);
    s.ldrLight.ResetTo(s.unkLight);
    ASSERT_EQ(0, Feed("C!", Ending(Block('4', c.adc))));
    EXPECT_EQ(c.resistance, s.ldrLight.Get());
  }
}

// The result is 1023 * zener / adc cut to a whole number: 1023 * 280 / 512 = 559. A reading of 0
// has no quotient and gives 0.
TEST_F(DecodeTest, SupplyVoltageFromTheZenerReference) {
  struct Case {
    int zener;
    const char* adc;
    int supply;
  } cases[] = {
      {280, "512", 559},
      {280, "0", 0},
      {280, "-1", -286440},
      {INT_MAX, "1", INT_MAX},   // computed wide, then clamped
      {INT_MIN, "-1", INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adc);
    tvl->zenerVoltPC = c.zener;
    tvl->supplyVoltPC = 777;
    ASSERT_EQ(0, Feed("C!", Ending(Block('6', c.adc))));
    EXPECT_EQ(c.supply, tvl->supplyVoltPC);
  }
  EXPECT_NE(std::string::npos, DebugLog().find("@ Supply voltPC: [0]\n")) << DebugLog();
}

TEST_F(DecodeTest, LightFrequencyIsCappedAtTheErrorValue) {
  sharedDataType& s = tvl->sharedData;
  // Lowered from the fixture's 536870910 so the rows can reach the cap: a count at or above it is
  // stored as the cap itself and logged as UNKNOWN, and one below 1 is raised to 1.
  s.TSL237Error = 1000000;
  struct Case {
    const char* value;
    long sample;
    const char* result;
  } cases[] = {
      {"0", 1, "{1.000000}\n"},
      {"-5", 1, "{1.000000}\n"},
      {"2500", 2500, "{2500.000000}\n"},
      {"1000000", 1000000, "UNKNOWN\n"},
      {"99999999999", 1000000, "UNKNOWN\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Set to absent before each row to show that even an answer logged as UNKNOWN marks the sensor
    // present.
    s.tsl237Present = 0;
    s.tslFreq.ResetTo(s.TSL237Error);
    ClearDebugLog();
    ASSERT_EQ(0, Feed("C!", Ending(Block('8', c.value))));
    EXPECT_EQ(1, s.tsl237Present);
    EXPECT_EQ(c.sample, s.tslFreq.Get());
    EXPECT_NE(std::string::npos, DebugLog().find("] ->" + std::string(c.result))) << DebugLog();
  }
}

}  // namespace
