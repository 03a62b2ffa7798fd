/*
 * Turns looks at the station into the figures of one minute. AddFresh takes a fresh view, folds
 * the condition verdicts into the worst so far, and passes the values from StationReadings to the
 * ReadingStats at the same index. The name tables, the enums and the list in StationReadings must
 * therefore keep one order.
 */
#include "history/minute.h"

#include <cmath>

#include "publish/readers.h"

const char* const kReadingColumns[kReadingCount] = {
    "sky_temp_c", "temp_c",  "humidity_pct", "dew_point_c", "pressure_hpa",   "wind_kmh",
    "gust_kmh",   "sky_quality_mpsas", "light", "rain_freq", "cloud_cover_pct"};

const char* const kConditionKinds[kConditionCount] = {"clouds", "rain", "wind", "light", "hum",
                                                      "pressure"};

// A value other than safe or unsafe, or a condition out of range, comes back as unknown.
int RecordVerdict(const TVLPersistentRecord& r, int c) {
  int32_t v = scUnknown;
  switch (c) {
    case kClouds: v = r.cloudsSafe; break;
    case kRain: v = r.rainSafe; break;
    case kWindC: v = r.windSafe; break;
    case kLightC: v = r.lightSafe; break;
    case kHum: v = r.humSafe; break;
    case kPressureC: v = r.pressureSafe; break;
    default: break;
  }
  return v == scSafe || v == scUnsafe ? v : scUnknown;
}

int WorseVerdict(int a, int b) {
  // The codes can't be compared directly: unknown is 0 and safe is 1, so a plain maximum would let
  // safe hide unknown.
  auto rank = [](int v) { return v == scUnsafe ? 2 : v == scSafe ? 0 : 1; };
  return rank(a) >= rank(b) ? a : b;
}

namespace {

Reading Known(double v) { return {ReadingState::kValue, v}; }
Reading Unknown() { return {ReadingState::kUnknown, 0}; }

// The light sensor's raw value as the record holds it (the sky quality when
// the light-to-frequency sensor is fitted, the daylight reading otherwise).
Reading RecordLight(const TVLPersistentRecord& r) {
  // A NaN must not get through as known: it would turn the minute's sum, and so its mean, into
  // NaN.
  if (!std::isfinite(r.light) || r.light == static_cast<double>(r.unknownLight)) return Unknown();
  return Known(r.light);
}

// The rain sensor's frequency.
Reading RecordRainFreq(const TVLPersistentRecord& r) {
  if (r.rain == kRecordUnknownRain || r.rain < 0) return Unknown();
  return Known(r.rain);
}

}  // namespace

std::array<Reading, kReadingCount> StationReadings(const StationView& v) {
  const TVLPersistentRecord& r = v.record;
  return {RecordSkyTemperatureC(r), RecordTemperatureC(r),   RecordHumidityPercent(r),
          RecordDewPointC(r),       RecordPressureHpa(r),    RecordWindSpeedKmh(r),
          RecordWindGustKmh(r),     RecordSkyQualityMpsas(r), RecordLight(r),
          RecordRainFreq(r),        StationCloudCoverPercent(v)};
}

// A reading in neither state changes nothing, so it stays absent. Values 4 and 6 with one unknown
// give min 4, max 6 and mean 5.
void ReadingStats::Add(const Reading& r) {
  if (r.state == ReadingState::kUnknown) {
    ++unknown;
  } else if (r.state == ReadingState::kValue) {
    // The first value replaces the initial 0, which would otherwise pass for a minimum.
    if (known == 0 || r.value < min) min = r.value;
    if (known == 0 || r.value > max) max = r.value;
    sum += r.value;
    ++known;
  }
}

void MinuteRow::AddFresh(const StationView& v) {
  // Counted first, so that 1 marks the first fresh look below.
  ++samples;
  if (v.record.safe == 1) ++safeSamples;
  else allSafe = false;
  for (int c = 0; c < kConditionCount; ++c) {
    const int verdict = RecordVerdict(v.record, c);
    worst[c] = samples == 1 ? verdict : WorseVerdict(worst[c], verdict);
  }
  const auto values = StationReadings(v);
  for (int i = 0; i < kReadingCount; ++i) readings[i].Add(values[i]);
}
