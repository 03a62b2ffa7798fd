// Derived quantities: corrected sky temperature, ambient source, humidity
// correction, dew point, sea-level pressure, light value.
#include <cmath>
#include <string>

#include "tests/station/decode_fixture.h"

namespace {

using decodetest::DecodeTest;

// Calls the calculations directly on a prepared record, without feeding any answer, and compares
// the results with tables of worked cases. Temperatures are in hundredths of a degree and results
// are mostly cut to whole units, not rounded. The calculations build on one another: the ambient
// temperature is chosen from the sensors, and the sky correction, humidity and dew point then read
// it. An unknown input has its own sentinel, which must never enter the arithmetic as if it were a
// reading.
struct KFactors {
  int k1, k2, k3, k4, k5, k6, k7;
};

// The correction in degrees is subtracted from the sky temperature. It sums K1/100 * (ambient -
// K2/10), K3/100 * exp(K4/1000 * ambient)^(K5/100) and a K6/K7 term. With the defaults at 20
// degrees this is 0.6 + 0.04 * 7.389 = 0.8956, so -12.34 becomes -13.2356, stored as -1323.
TEST_F(DecodeTest, SkyCorrectionByKFactors) {
  struct Case {
    const char* name;
    int sky, ambient;
    KFactors k;
    int result;
  } cases[] = {
      {"defaults at 20 degrees", -1234, 2000, {3, 0, 4, 100, 100, 0, 0}, -1323},
      {"K6 0: no term whatever K7", -1000, 1000, {0, 0, 0, 0, 0, 0, 500}, -1000},
      {"ambient exactly K2/10", -1000, 1500, {0, 150, 0, 0, 0, 10, 100}, -1000},
      {"near K2/10, K6 positive", -1000, 50, {0, 0, 0, 0, 0, 10, 0}, -1050},
      {"near K2/10, K6 negative", -1000, 50, {0, 0, 0, 0, 0, -10, 0}, -950},
      {"above K2/10 by a decade", -1000, 1000, {0, 0, 0, 0, 0, 10, 100}, -1200},
      {"below K2/10 by a hundred", -1000, -1000, {0, 900, 0, 0, 0, 10, 0}, -800},
      {"K1 linear", -1000, 500, {100, 0, 0, 0, 0, 0, 0}, -1500},
      {"K3 exponential", -1000, 100, {0, 0, 100, 1000, 100, 0, 0}, -1271},
      {"K5 power", -1000, 100, {0, 0, 100, 1000, 200, 0, 0}, -1738},
      {"unknown sky stays unknown", kUnknownSky, 2000, {3, 0, 4, 100, 100, 0, 0}, kUnknownSky},
      {"unknown ambient leaves the sky uncorrected", -1234, kUnknownTemp, {3, 0, 4, 100, 100, 0, 0}, -1234},
      {"factors that overflow leave the sky unknown", -1000, 2000, {0, 0, 100, 1000000, 100, 0, 0}, kUnknownSky},
  };
  sharedDataType& s = tvl->sharedData;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // K6 and K7 act on the distance d between ambient and K2/10. Below one degree the term is d
    // itself, with the sign of K6. From there on it is K6/10 * (log10(d) + K7/100), so d = 10 with
    // K6 10 and K7 100 gives 1 * (1 + 1) = 2 degrees. The term changes sign when ambient lies
    // below K2/10.
    s.K1 = c.k.k1, s.K2 = c.k.k2, s.K3 = c.k.k3, s.K4 = c.k.k4, s.K5 = c.k.k5, s.K6 = c.k.k6, s.K7 = c.k.k7;
    s.skyTemp.ResetTo(c.sky);
    s.ambientTemp.ResetTo(c.ambient);
    EXPECT_EQ(c.result, tvl->AdjustSkyTempPC());
  }
}

// Four bounds split the average ambient temperature into five ranges, each with its own offset in
// degrees, which is added to the sky temperature. The scan moves on while the average is at or
// above a bound: 12.00 passes 5 and 10, stops at 15 and takes the third offset, so -1000 + 300 =
// -700. NaN marks an entry that was not configured.
TEST_F(DecodeTest, SeasonalOffsetFromTheAmbientHistory) {
  const float nan = NAN;
  struct Case {
    const char* name;
    float ranges[4];
    float offsets[5];
    int history;  // 0: never sampled
    int result;
  } cases[] = {
      {"no history", {5, 10, 15, 20}, {1, 2, 3, 4, 5}, 0, -1000},
      {"below the first bound", {5, 10, 15, 20}, {1, 2, 3, 4, 5}, 300, -900},
      {"equal to a bound passes it", {5, 10, 15, 20}, {1, 2, 3, 4, 5}, 500, -800},
      {"between bounds", {5, 10, 15, 20}, {1, 2, 3, 4, 5}, 1200, -700},
      {"above all four", {5, 10, 15, 20}, {1, 2, 3, 4, 5}, 2500, -500},
      {"no bounds configured", {nan, nan, nan, nan}, {1, 2, 3, 4, 5}, 2500, -900},
      {"an unset bound ends the scan", {5, nan, 15, 20}, {1, 2, 3, 4, 5}, 2500, -800},
      {"an unset offset is 0", {5, 10, 15, 20}, {nan, nan, nan, nan, nan}, 1200, -1000},
      {"a negative offset", {5, 10, 15, 20}, {-1.5f, 2, 3, 4, 5}, 300, -1150},
  };
  sharedDataType& s = tvl->sharedData;
  // With every factor at zero the correction vanishes, and a change in the result can only come
  // from the offset.
  s.K1 = s.K2 = s.K3 = s.K4 = s.K5 = s.K6 = s.K7 = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 4; ++i) tvl->TemperatureOffsetRanges[i] = c.ranges[i];
    for (int i = 0; i < 5; ++i) tvl->TemperatureOffsetByRange[i] = c.offsets[i];
    // The history outlives a case, so it is emptied first; otherwise earlier averages would shift
    // the range that is picked.
    tvl->ambientHistory.Empty();
    if (c.history != 0) {
      tvl->ambientHistory.Add(c.history);
      tvl->ambientHistory.Add(c.history);
    }
    s.skyTemp.ResetTo(-1000);
    s.ambientTemp.ResetTo(1000);
    EXPECT_EQ(c.result, tvl->AdjustSkyTempPC());
  }
}

TEST_F(DecodeTest, SkyCorrectionLogLine) {
  sharedDataType& s = tvl->sharedData;
  s.skyTemp.ResetTo(-1234);
  s.ambientTemp.ResetTo(2000);
  // The log prints whole degrees for the intermediate values, so the factor 0.8956 shows as 0 and
  // -13.2356 as -13, while the result keeps its hundredths.
  ASSERT_EQ(-1323, tvl->AdjustSkyTempPC());
  EXPECT_NE(std::string::npos, DebugLog().find("@ Corrected sky temp: reading [-12] corr factor [0] corrected [-13] "
                                               "avg temp [0.00] avg offset [0.00] result [-1323]\n"))
      << DebugLog();
  ClearDebugLog();
  tvl->TemperatureOffsetRanges[0] = 5;
  tvl->TemperatureOffsetByRange[1] = 3;
  // An average of 12.00 passes the only bound set here, 5, and picks the second offset: -13.2356 +
  // 3 = -10.2356, or -1023.
  tvl->ambientHistory.Add(1200);
  ASSERT_EQ(-1023, tvl->AdjustSkyTempPC());
  EXPECT_NE(std::string::npos, DebugLog().find("avg temp [12.00] avg offset [3.00] result [-1023]\n")) << DebugLog();
  ClearDebugLog();
  s.skyTemp.ResetTo(s.unkSky);
  EXPECT_EQ(s.unkSky, tvl->AdjustSkyTempPC());
  EXPECT_EQ(std::string::npos, DebugLog().find("Corrected sky temp")) << "nothing to correct, nothing logged";
}

// The argument names the sensor that has just been updated. With a single configured source, an
// update from another sensor adds no sample; with ambLowest any of the three triggers a new
// minimum over the known values. AmbOffset, also in hundredths, is subtracted from a known value
// only: 1500 - 200 = 1300.
TEST_F(DecodeTest, AmbientTemperatureFromTheConfiguredSource) {
  const int unk = kUnknownTemp;
  struct Case {
    const char* name;
    int ambSource, source;
    int ir, hum, pres;
    int offset;
    int ambient;  // unk: no sample added
  } cases[] = {
      {"infrared from infrared", ambInfrared, ambInfrared, 1500, 1200, 1300, 0, 1500},
      {"infrared ignores humidity", ambInfrared, ambHumidity, 1500, 1200, 1300, 0, unk},
      {"humidity from humidity", ambHumidity, ambHumidity, 1500, 1200, 1300, 0, 1200},
      {"humidity ignores infrared", ambHumidity, ambInfrared, 1500, 1200, 1300, 0, unk},
      {"pressure from pressure", ambPressure, ambPressure, 1500, 1200, 1300, 0, 1300},
      {"pressure ignores humidity", ambPressure, ambHumidity, 1500, 1200, 1300, 0, unk},
      {"lowest from infrared", ambLowest, ambInfrared, 1500, 1200, 1300, 0, 1200},
      {"lowest from pressure", ambLowest, ambPressure, 1500, 1400, 1300, 0, 1300},
      {"lowest passes over unknown", ambLowest, ambHumidity, unk, unk, 900, 0, 900},
      {"offset subtracted", ambInfrared, ambInfrared, 1500, 1200, 1300, 200, 1300},
      {"an unknown source stays unknown despite the offset", ambInfrared, ambInfrared, unk, 1200, 1300, 200, unk},
      {"lowest of three unknown stays unknown", ambLowest, ambInfrared, unk, unk, unk, 200, unk},
  };
  sharedDataType& s = tvl->sharedData;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.AmbSource = c.ambSource;
    s.AmbOffset = c.offset;
    s.irSensorTemp.ResetTo(c.ir);
    s.humSensorTemp.ResetTo(c.hum);
    s.presSensorTemp.ResetTo(c.pres);
    // Starting from unknown lets a case tell "no sample added" from a sample that happens to equal
    // the old value.
    s.ambientTemp.ResetTo(s.unkTemp);
    tvl->UpdateAmbientTemp(c.source);
    EXPECT_EQ(c.ambient, s.ambientTemp.Get());
  }
}

TEST_F(DecodeTest, SourceTurningUnknownMakesTheAmbientUnknownAtOnce) {
  sharedDataType& s = tvl->sharedData;
  s.AmbSource = ambInfrared;
  s.ambientTemp.ResetTo(s.unkTemp);
  // Several samples are needed here: with a filled window, merely adding the sentinel would give a
  // plausible but false average instead of unknown.
  for (int t : {1200, 1210, 1190}) s.ambientTemp.Add(t);
  s.irSensorTemp.ResetTo(s.unkTemp);
  tvl->UpdateAmbientTemp(ambInfrared);
  EXPECT_EQ(s.unkTemp, s.ambientTemp.Get()) << "the sentinel must not be averaged into readings";
  s.irSensorTemp.Add(1500);
  tvl->UpdateAmbientTemp(ambInfrared);
  EXPECT_EQ(1500, s.ambientTemp.Get()) << "the next reading starts afresh";
}

TEST_F(DecodeTest, UnknownAmbientSourceLeavesAmbientUnknown) {
  sharedDataType& s = tvl->sharedData;
  // A number that matches none of the configured sources. The ambient value set below must be
  // discarded, not kept as the last good one.
  s.AmbSource = 7;
  s.irSensorTemp.ResetTo(1500);
  s.ambientTemp.ResetTo(1500);
  tvl->SetDebugLevel(0);  // the message shows at every level
  tvl->UpdateAmbientTemp(ambInfrared);
  EXPECT_EQ(s.unkTemp, s.ambientTemp.Get());
  EXPECT_NE(std::string::npos, DebugLog().find("@ No amb temp source!!\n")) << DebugLog();
}

// The sensor measures at its own temperature, so the reading is converted to the ambient one: air
// at 12 degrees and 50 % is relatively damper at 10 degrees, 56 %. The result is cut to a whole
// percent and held within 1 to 99. Unknown humidity has to be recognised before that limit
// applies, or -1 would turn into a believable 1. If either temperature is unknown, the reading is
// only cut, not converted.
TEST_F(DecodeTest, HumidityReferredToAmbient) {
  struct Case {
    double reading;
    int sensor, ambient;
    int result;
  } cases[] = {
      {50, 1200, 1000, 56},   // sensor 2.00 degrees warmer
      {50, 800, 1000, 44},    // and colder
      {120, 1000, 1000, 99},  // the cap
      {0.5, 1000, 1000, 1},   // the floor
      {1.0, 1000, 1000, 1},
      {98.9, 1000, 1000, 98},
      {NAN, 1000, 1000, 1},
      {63.7, 1000, kUnknownTemp, 63},  // unknown ambient: the reading
      {63.7, kUnknownTemp, 1000, 63},  // unknown sensor temperature: likewise
      {-1, 1000, 1000, -1},     // the unknown humidity stays unknown
  };
  sharedDataType& s = tvl->sharedData;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    s.humSensorTemp.ResetTo(c.sensor);
    s.ambientTemp.ResetTo(c.ambient);
    EXPECT_EQ(c.result, tvl->CalcRelHum(c.reading));
  }
  ClearDebugLog();
  s.humSensorTemp.ResetTo(1200);
  s.ambientTemp.ResetTo(1000);
  tvl->CalcRelHum(50);
  EXPECT_NE(std::string::npos,
            DebugLog().find("@ RH calculation: reading 50 sensor temp 12 ambient temp 10: result 56%\n"))
      << DebugLog();
}

// Follows the Magnus form: y = 17.67 * t / (t + 243.5) + ln(rh / 100), then 243.5 * y / (17.67 -
// y). For 20 degrees and 50 %, y is 1.3412 - 0.6931 = 0.6480 and the dew point 9.27, stored as
// 927. At 100 % the logarithm is 0 and the ambient temperature comes back. At -243.50 degrees the
// first divisor is zero, so the result is unknown.
TEST_F(DecodeTest, DewPoint) {
  const int unk = kUnknownTemp;
  struct Case {
    int ambient, relHum;
    int dewPoint;
  } cases[] = {
      {2000, 50, 927},
      {2000, 100, 2000},
      {-500, 80, -791},
      {2000, 0, unk},      // no logarithm for 0 %
      {kUnknownTemp, 50, unk},    // unknown ambient
      {2000, -1, unk},     // unknown humidity
      {-24350, 50, unk},   // the formula's pole
  };
  sharedDataType& s = tvl->sharedData;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ambient) + " " + std::to_string(c.relHum));
    s.ambientTemp.ResetTo(c.ambient);
    s.relHum.ResetTo(c.relHum);
    EXPECT_EQ(c.dewPoint, tvl->CalcDewPointPC());
  }
}

TEST_F(DecodeTest, SeaLevelPressureBreaksToUnknownNotToANonNumber) {
  sharedDataType& s = tvl->sharedData;
  s.ambientTemp.ResetTo(1500);
  s.Altitude = 0;
  EXPECT_DOUBLE_EQ(987.5, tvl->CalcRelPres(987.5));
  s.Altitude = -100000;  // a negative base under the power
  // Raising a negative base to a fractional power gives NaN, which would spread through later
  // comparisons; the caller gets the unknown pressure instead.
  EXPECT_DOUBLE_EQ(s.unkPressure, tvl->CalcRelPres(987.5));
}

// Without the frequency sensor the value is simply the resistor reading. With it, the value grows
// by 2.5 * log10(tslFreq) at a fixed reference: from a count of 1 to 2500 that is 8.49485, and
// 6.10555 + 8.49485 = 14.6004. Counts of zero or less, the error value and a zero reference all
// give 50.0, since the logarithm has no usable argument there.
TEST_F(DecodeTest, LightValue) {
  struct Case {
    const char* name;
    int tsl;
    int ldr;
    long freq;
    long pulses;
    double value;
  } cases[] = {
      {"light-dependent resistor", 0, 1234, 2500, 250000, 1234.0},
      {"sky brightness", 1, 1234, 2500, 250000, 14.6004},
      {"one pulse", 1, 0, 1, 250000, 6.10555},
      {"at the error value", 1, 0, 536870910, 250000, 50.0},
      {"no pulses", 1, 0, 0, 250000, 50.0},
      {"a negative count", 1, 0, -3, 250000, 50.0},
      {"no reference frequency", 1, 0, 2500, 0, 50.0},
  };
  sharedDataType& s = tvl->sharedData;
  // The ambient temperature is held constant, so differences between cases come only from the four
  // fields set in the loop.
  s.ambientTemp.ResetTo(2000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.tsl237Present = c.tsl;
    s.ldrLight.ResetTo(c.ldr);
    s.tslFreq.ResetTo(c.freq);
    s.PulsesIn1Hz = c.pulses;
    EXPECT_NEAR(c.value, getLightSensorSValue(&s), 1e-4);
  }
  // A missing record is answered with 0.0, not with the 50.0 used for a failed measurement.
  EXPECT_EQ(0.0, getLightSensorSValue(nullptr));
}

}  // namespace
