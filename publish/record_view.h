// The current-readings record as the programs beside the daemon see it: how
// old it is, and each reading in physical units or told apart as unknown or
// not fitted. Nothing here decides anything: the verdicts and the safe
// decision are the daemon's.
#ifndef PLIM_PUBLISH_RECORD_VIEW_H
#define PLIM_PUBLISH_RECORD_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "publish/persistent.h"
#include "publish/status_file.h"

// A record older than this no longer tells the present, unless a program is
// told otherwise: the daemon rewrites it about once a second.
constexpr int64_t kDefaultStaleAfterSeconds = 60;

struct StationView {
  bool readable = false;
  std::string error;  // why the record could not be read
  TVLPersistentRecord record{};
  int64_t ageSeconds = 0;
  int64_t staleAfterSeconds = 0;
  bool stale = true;
  // The status file of the same cycle, when LookAtStationAndStatus found it.
  bool statusRead = false;
  std::string statusError;  // why not
  PublishedStatus status;

  bool fresh() const { return readable && !stale; }
  // The daemon's decision, and only while the record tells the present.
  bool safe() const { return fresh() && record.safe == 1; }
};

StationView LookAtStation(const std::string& recordPath, int64_t staleAfterSeconds, int64_t now);

// The record and the status file written after it in the same cycle. A
// status of another cycle (read between the daemon's two writes) is read
// again; one that never matches is left out with the reason in statusError.
StationView LookAtStationAndStatus(const std::string& recordPath, const std::string& statusPath,
                                   int64_t staleAfterSeconds, int64_t now);

// Why the decision is unsafe, in words for people: the causes ("rain,
// cloudy"), the wait after an unsafe spell with the seconds left at `now`,
// or what keeps the record from telling ("record stale: 161 s old"). Empty
// while the decision is safe.
std::string UnsafeReasonText(const StationView& v, int64_t now);

// "02:14:05": the local time of day of `t`, as the operator's clock shows it.
std::string LocalTimeOfDay(int64_t t);

// Seconds from `now` until the decision may turn safe; 0 while safe or
// unknown.
int64_t SecondsUntilSafe(const StationView& v, int64_t now);

enum class ReadingState {
  kValue,
  kUnknown,      // the daemon holds the reading as unknown
  kAbsent,       // the unit has no such sensor
  kNotMeasured,  // no sensor of the unit gives this quantity
};

struct Reading {
  ReadingState state = ReadingState::kNotMeasured;
  double value = 0;
};

// Rain rate while the daemon's rain verdict is unsafe: the sensor tells a
// wet plate, not millimetres, so the rate is a nominal light rain.
constexpr double kNominalRainRateMmPerHour = 1.0;

// Each reading of the record, in the unit named.
Reading RecordCloudCoverPercent(const TVLPersistentRecord& r);  // from the cloud score
// The cover the daemon published for the cycle (from its own cloud limits
// when no CloudTemperatureRanges are configured); the record's score when
// no status of the cycle was read.
Reading StationCloudCoverPercent(const StationView& v);
Reading RecordDewPointC(const TVLPersistentRecord& r);
Reading RecordHumidityPercent(const TVLPersistentRecord& r);
Reading RecordPressureHpa(const TVLPersistentRecord& r);        // absolute
Reading RecordRainRateMmPerHour(const TVLPersistentRecord& r);  // from the rain verdict
Reading RecordSkyQualityMpsas(const TVLPersistentRecord& r);    // light-to-frequency sensor only
Reading RecordSkyTemperatureC(const TVLPersistentRecord& r);    // corrected
Reading RecordTemperatureC(const TVLPersistentRecord& r);
Reading RecordWindSpeedKmh(const TVLPersistentRecord& r);
Reading RecordWindGustKmh(const TVLPersistentRecord& r);

// The six verdicts of the record, as the daemon judged them.
struct VerdictInfo {
  const char* key;
  const char* label;
  int32_t TVLPersistentRecord::*field;
};
const std::vector<VerdictInfo>& Verdicts();

// The text of the record's tvlinfo field, bounded by the field.
std::string RecordInfoText(const TVLPersistentRecord& record);

// The unit's serial number as the daemon wrote it into tvlinfo ("Serial:
// 1234, FW: ..."); -1 when the text carries none, or serial 0 (no unit
// identified yet).
long RecordSerialNumber(const TVLPersistentRecord& record);

#endif
