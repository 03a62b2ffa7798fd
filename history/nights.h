// A night at a glance, from the minute rows: hours safe, hours each
// condition allowed observing, minutes of rain, and the longest safe
// stretch. A night is local noon to noon, or dusk to dawn (the sun 18
// degrees below the horizon, or at sunset and sunrise where it never gets so
// low) when the station's place is known.
#ifndef PLIM_HISTORY_NIGHTS_H
#define PLIM_HISTORY_NIGHTS_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "history/minute.h"

struct sqlite3;

struct NightsPlace {
  bool known = false;
  double latitude = 0, longitude = 0;  // degrees, north and east positive
};

struct NightSummary {
  int64_t noon = 0;      // the local noon the night follows
  int64_t from = 0, to = 0;  // the span summed; from == to: no dark at all
  int64_t recordedMinutes = 0;
  int64_t safeSeconds = 0;
  std::array<int64_t, kConditionCount> observableMinutes{};
  int64_t rainMinutes = 0;
  int64_t longestSafeFrom = 0, longestSafeMinutes = 0;
};

// The sun's altitude in degrees at `t` seen from `place`.
double SunAltitudeDegrees(const NightsPlace& place, int64_t t);

// The span of the night after the local noon `noon`.
void NightSpan(const NightsPlace& place, int64_t noon, int64_t* from, int64_t* to);

// The local noon at or before `t`.
int64_t LocalNoonBefore(int64_t t);

// The `count` nights up to the one holding `now`, oldest first.
bool SummariseNights(sqlite3* db, int64_t now, int count, const NightsPlace& place,
                     std::vector<NightSummary>* out, std::string* why);

void PrintNights(const std::vector<NightSummary>& nights, FILE* out);

#endif
