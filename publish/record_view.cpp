/*
 * Turns the published record into a view with an age and into readings that carry a value or say
 * why there is none. LookAtStation reads and dates the record; LookAtStationAndStatus builds on it
 * and attaches the status file only when both belong to one cycle. The texts and the wait time
 * work from that view, so they can name causes only if it came from the second function. The
 * Record functions need just the raw record and check for a missing sensor or unknown value before
 * scaling.
 */
#include "publish/record_view.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "publish/readers.h"

namespace {

// The daemon writes the status file right after the record; a reader that
// took the new record before the new status waits this long for it, a few
// times, well inside the shortest cycle (about 100 ms).
constexpr int kStatusMatchAttempts = 3;
constexpr useconds_t kStatusMatchWaitUs = 10000;

Reading Value(double v) { return {ReadingState::kValue, v}; }
Reading Unknown() { return {ReadingState::kUnknown, 0}; }
Reading Absent() { return {ReadingState::kAbsent, 0}; }

bool SkyKnown(const TVLPersistentRecord& r) { return r.clouds != kRecordUnknownSky; }

// The sensor check comes first, so a unit without an anemometer is never shown as calm. Any
// negative speed counts as unknown, while 0 is a real reading.
Reading Wind(bool present, int32_t kmh) {
  if (!present) return Absent();
  if (kmh < 0) return Unknown();
  return Value(kmh);
}

}  // namespace

StationView LookAtStation(const std::string& recordPath, int64_t staleAfterSeconds, int64_t now) {
  StationView v;
  v.staleAfterSeconds = staleAfterSeconds;
  // On failure the view keeps its defaults, stale among them, so fresh() and safe() are both
  // false.
  v.readable = ReadPublishedRecord(recordPath.c_str(), &v.record, &v.error) == PUBLISHED_READ_OK;
  if (v.readable) {
    v.ageSeconds = RecordAgeSeconds(v.record, now);
    v.stale = RecordIsStale(v.ageSeconds, staleAfterSeconds);
  }
  return v;
}

StationView LookAtStationAndStatus(const std::string& recordPath, const std::string& statusPath,
                                   int64_t staleAfterSeconds, int64_t now) {
  StationView v = LookAtStation(recordPath, staleAfterSeconds, now);
  // The first try does not wait, so three tries sleep twice, 20 ms at most.
  for (int i = 0; v.readable && i < kStatusMatchAttempts; ++i) {
    if (i > 0) {
      usleep(kStatusMatchWaitUs);
      // The record is read again too, as a new cycle may have replaced it during the wait. Its age
      // still counts from the caller's `now`.
      v = LookAtStation(recordPath, staleAfterSeconds, now);
      if (!v.readable) break;
    }
    PublishedStatus s;
    // A status file is replaced by a rename, never missing once written:
    // one that cannot be read will not be readable a moment later either.
    if (ReadPublishedStatus(statusPath.c_str(), &s, &v.statusError) != PUBLISHED_READ_OK) break;
    if (StatusBelongsTo(s, v.record)) {
      v.status = s;
      v.statusRead = true;
      v.statusError.clear();
      return v;
    }
    v.statusError = statusPath + " belongs to another cycle than the record";
  }
  return v;
}

// The order matters: safe() is also false for an unreadable or stale record, so those cases must
// be told before the daemon's own reasons.
std::string UnsafeReasonText(const StationView& v, int64_t now) {
  if (!v.readable) return "record unreadable: " + v.error;
  if (v.stale) {
    return v.ageSeconds < 0 ? "record stale: dated " + std::to_string(-v.ageSeconds) + " s ahead of the clock"
                            : "record stale: " + std::to_string(v.ageSeconds) + " s old";
  }
  if (v.safe()) return "";
  if (!v.statusRead) return "reason not published: " + v.statusError;
  if (v.status.waiting()) {
    return "waiting after an unsafe spell, " + std::to_string(SecondsUntilSafe(v, now)) + " s left";
  }
  return v.status.ReasonText();
}

std::string LocalTimeOfDay(int64_t t) {
  time_t when = static_cast<time_t>(t);
  struct tm tm;
  char text[16];
  if (localtime_r(&when, &tm) == nullptr || strftime(text, sizeof text, "%H:%M:%S", &tm) == 0) return "?";
  return text;
}

// With safeNoSoonerThan at 1000, a `now` of 940 gives 60 and 1010 gives 0. A 0 alone does not mean
// safe: a stale record or an unread status gives it too.
int64_t SecondsUntilSafe(const StationView& v, int64_t now) {
  if (!v.fresh() || v.safe() || !v.statusRead) return 0;
  int64_t left = v.status.safeNoSoonerThan - now;
  return left > 0 ? left : 0;
}

// A status that calls the cover unknown is final; the record's score is used only when no status
// was read.
Reading StationCloudCoverPercent(const StationView& v) {
  if (!v.statusRead) return RecordCloudCoverPercent(v.record);
  if (!v.status.cloudCoverKnown) return Unknown();
  return Value(v.status.cloudCover);
}

// A score of half kCloudScoreMax gives 50. An unknown sky temperature voids the score even when it
// is in range.
Reading RecordCloudCoverPercent(const TVLPersistentRecord& r) {
  if (!SkyKnown(r) || r.cloudsScore < 0 || r.cloudsScore > kCloudScoreMax) return Unknown();
  return Value(r.cloudsScore * 100.0 / kCloudScoreMax);
}

Reading RecordDewPointC(const TVLPersistentRecord& r) {
  if (!r.humPresent) return Absent();
  // A dew point computed from an unknown humidity is no dew point either.
  if (r.dewp == kRecordUnknownTemp || r.hum == kRecordUnknownHum) return Unknown();
  // Stored in hundredths of a degree: 1234 becomes 12.34.
  return Value(r.dewp / 100.0);
}

Reading RecordHumidityPercent(const TVLPersistentRecord& r) {
  if (!r.humPresent) return Absent();
  if (r.hum < 0 || r.hum > 100) return Unknown();
  return Value(r.hum);
}

// The isfinite test is needed because NaN compares false with everything and would pass the test
// against 0.
Reading RecordPressureHpa(const TVLPersistentRecord& r) {
  if (!r.presPresent) return Absent();
  // Unknown is -1; a record the daemon has not filled yet holds 0.
  if (!std::isfinite(r.abspress) || r.abspress <= 0) return Unknown();
  return Value(r.abspress);
}

// The raw rain value serves only to spot an unknown reading; the rate comes from the verdict, and
// a verdict that is neither safe nor unsafe gives unknown.
Reading RecordRainRateMmPerHour(const TVLPersistentRecord& r) {
  if (r.rain == kRecordUnknownRain) return Unknown();
  if (r.rainSafe == scSafe) return Value(0.0);
  if (r.rainSafe == scUnsafe) return Value(kNominalRainRateMmPerHour);
  return Unknown();
}

Reading RecordSkyQualityMpsas(const TVLPersistentRecord& r) {
  if (!r.tsl237Present) return Absent();
  // The record carries its own unknown marker for light, so the comparison uses that field and not
  // a constant.
  if (!std::isfinite(r.light) || r.light == static_cast<double>(r.unknownLight)) return Unknown();
  return Value(r.light);
}

Reading RecordSkyTemperatureC(const TVLPersistentRecord& r) {
  if (!SkyKnown(r)) return Unknown();
  return Value(r.clouds / 100.0);
}

Reading RecordTemperatureC(const TVLPersistentRecord& r) {
  if (r.temp == kRecordUnknownTemp) return Unknown();
  return Value(r.temp / 100.0);
}

Reading RecordWindSpeedKmh(const TVLPersistentRecord& r) { return Wind(r.anemoPresent != 0, r.wind); }
Reading RecordWindGustKmh(const TVLPersistentRecord& r) { return Wind(r.anemoPresent != 0, r.gust); }

// Built on the first call and kept for the life of the program, so the reference stays valid.
// Apply an entry to a record with `record.*field`.
const std::vector<VerdictInfo>& Verdicts() {
  static const std::vector<VerdictInfo> kVerdicts = {
      {"clouds", "Clouds", &TVLPersistentRecord::cloudsSafe},
      {"rain", "Rain", &TVLPersistentRecord::rainSafe},
      {"wind", "Wind", &TVLPersistentRecord::windSafe},
      {"light", "Light", &TVLPersistentRecord::lightSafe},
      {"humidity", "Humidity", &TVLPersistentRecord::humSafe},
      {"pressure", "Pressure", &TVLPersistentRecord::pressureSafe},
  };
  return kVerdicts;
}

std::string RecordInfoText(const TVLPersistentRecord& record) {
  // strnlen stops at the field's 80 bytes if no terminator is found.
  return std::string(record.tvlinfo, strnlen(record.tvlinfo, sizeof record.tvlinfo));
}

long RecordSerialNumber(const TVLPersistentRecord& record) {
  const std::string info = RecordInfoText(record);
  static const char kSerial[] = "Serial: ";
  if (info.compare(0, sizeof kSerial - 1, kSerial) != 0) return -1;
  const char* digits = info.c_str() + sizeof kSerial - 1;
  // strtol would accept leading blanks or a sign, so the first character must be a digit.
  if (!isdigit(static_cast<unsigned char>(*digits))) return -1;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would reject a
  // good number.
  errno = 0;
  long n = strtol(digits, &end, 10);
  // The daemon writes serial 0 until the unit has told its own.
  return errno == 0 && n > 0 && (*end == ',' || *end == '\0') ? n : -1;
}
