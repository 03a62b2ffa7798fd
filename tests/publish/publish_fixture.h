// Shared pieces of the publication tests: a station record set as the
// configuration leaves it, an injected clock, and little-endian decoding done
// here rather than through the program's own structures.
#ifndef PLIM_TESTS_PUBLISH_PUBLISH_FIXTURE_H
#define PLIM_TESTS_PUBLISH_PUBLISH_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/files.h"
#include "link/paths.h"
#include "link/shell.h"
#include "station/tvl_record.h"
#include "tests/support/outside_readers.h"
#include "tests/support/scratch.h"
#include "tests/support/station_defaults.h"

namespace pubtest {

// 2024-03-05 14:07:09 UTC.
constexpr time_t kMarch5 = 1709647629;

inline time_t& ClockValue() {
  static time_t now = kMarch5;
  return now;
}
inline time_t FakeNow() { return ClockValue(); }

// Every configuration value the publishers read, at the values the expected
// files are made from (the sentinels at their defaults), with every window
// unknown.
inline void Configure(sharedDataType& s) {
  plimtest::SetUnknownSentinels(s);
  s.TSL237Error = 1000000;
  s.PulsesIn1Hz = 270;
  s.DarkReferenceValue = 19.0;
  s.SQMGain = 2.5;
  s.UnknownSQV = 99;
  s.Clear = -1500;
  s.Cloudy = -500;
  s.Overcast = 0;
  s.Dry = 2000;
  s.Wet = 1700;
  s.Rain = 400;
  s.Dark = 2100;
  s.Light = 6;
  s.VeryLight = 0;
  s.tempLow = 0;
  s.tempHigh = 2000;
  s.deltaLow = 600;
  s.deltaHigh = 400;
  s.hiTemp = 2800;
  s.hiDurat = 10;
  s.hiCycle = 60;
  s.minHeating = 10;
  s.K1 = 33;
  s.K2 = 0;
  s.K3 = 4;
  s.K4 = 100;
  s.K5 = 100;
  s.K6 = 0;
  s.K7 = 0;
  s.Sw_Use = 1;
  s.GenerateCSV = 0;
  s.CSVPeriod = 300;
  s.humSensorPresent = 1;
  s.presSensorPresent = 1;
  s.switchStatus = swClosed;
  snprintf(s.TimeZone, sizeof s.TimeZone, ":GMT");
  const float ranges[8] = {-20, -15, -10, -5, 0, 5, 10, 15};
  memcpy(s.CloudTemperatureRanges, ranges, sizeof ranges);
  SetReadingsUnknown(&s);
}

// Readings of an ordinary night.
inline void Readings(sharedDataType& s) {
  s.skyTempCorr = -1234;
  s.skyTemp.Add(-1500);
  s.ambientTemp.Add(1550);
  s.irSensorTemp.Add(1600);
  s.rainFreq.Add(2345);
  s.rainSensorTemp.Add(2200);
  s.rainHeaterDuty = 512;
  s.ldrLight.Add(1234);
  s.anemoPresent = 1;
  s.windSpeed.Add(10);
  s.windSpeed.Add(14);
  s.windSpeed.Add(12);
  s.relHum.Add(45);
  s.dewPoint = 331;
  s.relPressure.Add(1013.25);
  s.absPressure.Add(950.5);
  s.cloudCond = 1;
  s.rainCond = 1;
  s.lightCond = 1;
  s.windCond = 0;
  s.humCond = 1;
  s.presCond = 1;
  s.cloudSafe = s.rainSafe = s.lightSafe = s.windSafe = s.humSafe = s.presSafe = scSafe;
  snprintf(s.heaterStatus, sizeof s.heaterStatus, " Normal mode: 1.0");
}

// Every test runs on the injected clock and in UTC unless it says otherwise.
class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClockValue() = kMarch5;
    PlimSetClockForTest(FakeNow, nullptr);
    setenv("TZ", ":GMT", 1);
    tzset();
    Configure(station);
  }
  void TearDown() override {
    PlimSetClockForTest(nullptr, nullptr);
    PlimSetFilesForTest(nullptr);
    PlimSetShellForTest(nullptr);
  }

  plimtest::ScratchRoot root;
  sharedDataType station;
};

inline std::string Bytes(const std::string& path) { return plimtest::ReadFile(path); }

inline uint64_t LeU(const std::string& b, size_t off, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(off + i));
  return v;
}
inline int16_t LeI16(const std::string& b, size_t off) { return static_cast<int16_t>(LeU(b, off, 2)); }
inline int32_t LeI32(const std::string& b, size_t off) { return static_cast<int32_t>(LeU(b, off, 4)); }
inline int64_t LeI64(const std::string& b, size_t off) { return static_cast<int64_t>(LeU(b, off, 8)); }
inline double LeF64(const std::string& b, size_t off) {
  uint64_t bits = LeU(b, off, 8);
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

inline void PutLe(std::string& b, size_t off, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b.at(off + i) = static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void PutF64(std::string& b, size_t off, double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  PutLe(b, off, bits, 8);
}

// The outside readers, under the names the publication tests use.
using plimtest::CsvRows;
using plimtest::JsonMembers;
using plimtest::Member;
using plimtest::Run;

// Captured standard error of `body`.
template <typename F>
std::string StderrOf(F body) {
  fflush(stderr);
  ::testing::internal::CaptureStderr();
  body();
  fflush(stderr);
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace pubtest

#endif
