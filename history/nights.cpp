/*
 * Works out the span of recent nights and sums the minute rows in them. SummariseNights steps back
 * from one local noon to the one before, lets NightSpan narrow the noon to noon span to the dark
 * hours when the place is known, then runs one prepared query per night. PrintNights writes the
 * result in local time, so the process's time zone decides both where a night begins and how it is
 * shown.
 */
#include "history/nights.h"

#include <sqlite3.h>

#include <cmath>
#include <ctime>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Astronomical darkness; where the sun never goes that low the night is
// sunset to sunrise (the sun's upper edge on the horizon, with refraction).
constexpr double kDarkAltitude = -18.0;
constexpr double kSetAltitude = -0.833;

double Radians(double d) { return d * kPi / 180.0; }
double Degrees(double r) { return r * 180.0 / kPi; }

// mktime brings a day outside the month back into range, so day 32 of January becomes 1 February
// and day 0 the last of the month before. With tm_isdst at -1 it finds out itself whether summer
// time applies, so two noons may lie 23 or 25 hours apart.
int64_t LocalNoonOf(const struct tm& day, int daysLater) {
  struct tm t = day;
  t.tm_mday += daysLater;
  t.tm_hour = 12;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&t));
}

// The first minute from `noon` on where the sun is below `altitude`, and
// the first after it where it is above again; false when it never goes below.
bool Below(const NightsPlace& place, int64_t noon, int64_t end, double altitude, int64_t* from, int64_t* to) {
  // Steps a minute at a time. A sun already below at noon gives `from` = `noon`, and one that
  // stays below gives `to` = `end`. On false neither output is touched.
  int64_t t = noon;
  while (t < end && SunAltitudeDegrees(place, t) >= altitude) t += kMinuteSeconds;
  if (t >= end) return false;
  *from = t;
  while (t < end && SunAltitudeDegrees(place, t) < altitude) t += kMinuteSeconds;
  *to = t;
  return true;
}

std::string Clock(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  char text[16] = "?";
  if (localtime_r(&tt, &tm)) strftime(text, sizeof text, "%H:%M", &tm);
  return text;
}

std::string Day(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  char text[16] = "?";
  if (localtime_r(&tt, &tm)) strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

}  // namespace

double SunAltitudeDegrees(const NightsPlace& place, int64_t t) {
  // Low-precision solar coordinates (good to about a hundredth of a degree
  // over this century): plenty for a twilight to the minute.
  const double d = (static_cast<double>(t) - 946728000.0) / 86400.0;  // days from J2000.0
  const double g = Radians(std::fmod(357.529 + 0.98560028 * d, 360.0));
  const double q = std::fmod(280.459 + 0.98564736 * d, 360.0);
  // From the mean anomaly `g` and mean longitude `q` to the ecliptic longitude, with the
  // correction for the orbit's eccentricity.
  const double l = Radians(q + 1.915 * std::sin(g) + 0.020 * std::sin(2 * g));
  const double e = Radians(23.439 - 0.00000036 * d);
  const double ra = std::atan2(std::cos(e) * std::sin(l), std::cos(l));
  const double dec = std::asin(std::sin(e) * std::sin(l));
  // Sidereal time in hours; times 15 it is degrees, so 6 h at longitude 10 east gives a local
  // sidereal angle of 100 degrees.
  const double gmst = std::fmod(18.697374558 + 24.06570982441908 * d, 24.0);
  const double hourAngle = Radians(gmst * 15.0 + place.longitude) - ra;
  const double lat = Radians(place.latitude);
  return Degrees(std::asin(std::sin(lat) * std::sin(dec) + std::cos(lat) * std::cos(dec) * std::cos(hourAngle)));
}

int64_t LocalNoonBefore(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm day;
  if (localtime_r(&tt, &day) == nullptr) return t - t % 86400;
  int64_t noon = LocalNoonOf(day, 0);
  // At 08:00 today's noon is still ahead, so the night in progress belongs to yesterday's.
  if (noon > t) noon = LocalNoonOf(day, -1);
  return noon;
}

void NightSpan(const NightsPlace& place, int64_t noon, int64_t* from, int64_t* to) {
  time_t tt = static_cast<time_t>(noon);
  struct tm day;
  localtime_r(&tt, &day);
  const int64_t next = LocalNoonOf(day, 1);
  *from = noon;
  *to = next;
  if (!place.known) return;
  // Tried in this order, so the sunset span is used just where full darkness never comes.
  if (Below(place, noon, next, kDarkAltitude, from, to)) return;
  if (Below(place, noon, next, kSetAltitude, from, to)) return;
  *from = *to = noon;  // the midnight sun
}

bool SummariseNights(sqlite3* db, int64_t now, int count, const NightsPlace& place,
                     std::vector<NightSummary>* out, std::string* why) {
  out->clear();
  int64_t noon = LocalNoonBefore(now);
  for (int i = 0; i < count; ++i) {
    NightSummary n;
    n.noon = noon;
    NightSpan(place, noon, &n.from, &n.to);
    // The loop runs backwards in time; inserting at the front leaves the oldest night first.
    out->insert(out->begin(), n);
    // A noon counts as its own noon before, so one second less is needed to reach the previous
    // day.
    noon = LocalNoonBefore(noon - 1);
  }
  sqlite3_stmt* s = nullptr;
  const char* sql =
      "SELECT minute, samples, safe_seconds, safe_worst, clouds_worst, rain_worst, wind_worst, "
      "light_worst, hum_worst, pressure_worst FROM minutes WHERE minute >= ?1 AND minute < ?2 ORDER BY minute";
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    *why = std::string("cannot read the history: ") + sqlite3_errmsg(db);
    return false;
  }
  // Stays so when no night is asked for, which is then a success.
  int rc = SQLITE_DONE;
  for (NightSummary& n : *out) {
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, n.from);
    sqlite3_bind_int64(s, 2, n.to);
    int64_t runFrom = 0, runLength = 0, previous = 0;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const int64_t minute = sqlite3_column_int64(s, 0);
      if (sqlite3_column_int(s, 1) <= 0) continue;  // a gap
      ++n.recordedMinutes;
      n.safeSeconds += sqlite3_column_int64(s, 2);
      for (int c = 0; c < kConditionCount; ++c) {
        // Columns 4 to 9 follow the order of HistoryCondition. Unknown or NULL doesn't count as
        // observable.
        if (sqlite3_column_type(s, 4 + c) != SQLITE_NULL && sqlite3_column_int(s, 4 + c) == scSafe) {
          ++n.observableMinutes[c];
        }
      }
      if (sqlite3_column_type(s, 5) != SQLITE_NULL && sqlite3_column_int(s, 5) == scUnsafe) ++n.rainMinutes;
      const bool safe = sqlite3_column_type(s, 3) != SQLITE_NULL && sqlite3_column_int(s, 3) == 1;
      if (safe) {
        // A missing row or a gap breaks the run through this test: after 22:00 a safe 22:02 starts
        // a new run of 1.
        if (runLength > 0 && minute == previous + kMinuteSeconds) {
          ++runLength;
        } else {
          runFrom = minute;
          runLength = 1;
        }
        previous = minute;
        // Strictly longer, so the earlier of two equal stretches is kept.
        if (runLength > n.longestSafeMinutes) {
          n.longestSafeMinutes = runLength;
          n.longestSafeFrom = runFrom;
        }
      } else {
        runLength = 0;
      }
    }
    if (rc != SQLITE_DONE) break;
  }
  sqlite3_finalize(s);
  if (rc != SQLITE_DONE) {
    *why = std::string("cannot read the history: ") + sqlite3_errmsg(db);
    return false;
  }
  return true;
}

void PrintNights(const std::vector<NightSummary>& nights, FILE* out) {
  for (const NightSummary& n : nights) {
    if (n.from == n.to) {
      fprintf(out, "%s no night: the sun stays up\n", Day(n.noon).c_str());
      continue;
    }
    fprintf(out, "%s %s-%s recorded %.1f h, safe %.1f h, observable:", Day(n.noon).c_str(),
            Clock(n.from).c_str(), Clock(n.to).c_str(), n.recordedMinutes / 60.0, n.safeSeconds / 3600.0);
    for (int c = 0; c < kConditionCount; ++c) {
      fprintf(out, " %s %.1f h%s", kConditionKinds[c], n.observableMinutes[c] / 60.0,
              c + 1 < kConditionCount ? "," : ";");
    }
    fprintf(out, " rain %lld min; longest safe ", static_cast<long long>(n.rainMinutes));
    if (n.longestSafeMinutes > 0) {
      // The end is the first minute after the stretch: 90 minutes from 22:00 print as 1.5 h
      // (22:00-23:30).
      fprintf(out, "%.1f h (%s-%s)\n", n.longestSafeMinutes / 60.0, Clock(n.longestSafeFrom).c_str(),
              Clock(n.longestSafeFrom + n.longestSafeMinutes * kMinuteSeconds).c_str());
    } else {
      fputs("none\n", out);
    }
  }
}
