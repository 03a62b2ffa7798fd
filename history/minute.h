// One minute of the station as the history keeps it: per reading the least,
// mean and largest known value and the count of unknown ones, the worst
// verdict of each condition, and the seconds the decision was safe.
#ifndef PLIM_HISTORY_MINUTE_H
#define PLIM_HISTORY_MINUTE_H

#include <array>
#include <cstdint>
#include <string>

#include "publish/record_view.h"

constexpr int64_t kMinuteSeconds = 60;

// The readings in the order of the database's columns.
enum HistoryReading {
  kSkyTemp, kTemp, kHumidity, kDewPoint, kPressure, kWind, kGust, kSkyQuality, kLight,
  kRainFreq, kCloudCover, kReadingCount
};
// "sky_temp_c", ...: the column names' stem.
extern const char* const kReadingColumns[kReadingCount];

// The conditions in the order of the database's *_worst columns and event kinds.
enum HistoryCondition { kClouds, kRain, kWindC, kLightC, kHum, kPressureC, kConditionCount };
extern const char* const kConditionKinds[kConditionCount];  // "clouds", ... "pressure"

// The verdict of condition `c` in the record (0 unknown, 1 safe, 2 unsafe).
int RecordVerdict(const TVLPersistentRecord& r, int c);

// Unsafe above unknown above safe: unknown is never a reason to open.
int WorseVerdict(int a, int b);

// Every reading of one fresh look at the station.
std::array<Reading, kReadingCount> StationReadings(const StationView& v);

struct ReadingStats {
  int known = 0;
  int unknown = 0;
  double min = 0, max = 0, sum = 0;
  bool absent() const { return known == 0 && unknown == 0; }  // all NULL
  double mean() const { return known ? sum / known : 0; }
  void Add(const Reading& r);
};

struct MinuteRow {
  int64_t minute = 0;  // its start, a multiple of 60
  int samples = 0;
  int safeSamples = 0;  // of the fresh ones, safe (not a column)
  int staleSamples = 0;
  int safeSeconds = 0;
  bool allSafe = true;  // every fresh look safe and no stale one
  std::array<int, kConditionCount> worst{};  // valid when samples > 0
  std::array<ReadingStats, kReadingCount> readings{};

  explicit MinuteRow(int64_t m = 0) : minute(m) { worst.fill(scSafe); }
  bool empty() const { return samples == 0 && staleSamples == 0; }
  void AddFresh(const StationView& v);
  void AddStale() { ++staleSamples; allSafe = false; }
};

// The minute holding `t`.
inline int64_t MinuteOf(int64_t t) {
  int64_t m = t - t % kMinuteSeconds;
  return t < 0 && t % kMinuteSeconds ? m - kMinuteSeconds : m;
}

#endif
