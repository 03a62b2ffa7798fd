// The clock seam: wall-clock time for everything logged and published, and a
// monotonic clock for waits that must survive the wall clock being stepped.
#ifndef PLIM_LINK_CLOCK_H
#define PLIM_LINK_CLOCK_H

#include <ctime>

// Seconds since the Unix epoch (time(nullptr) unless a test replaced it).
time_t PlimTimeNow();

// Seconds on a clock that never steps (CLOCK_MONOTONIC unless replaced).
long long PlimMonotonicNow();

// Tests replace either clock; null restores the real one.
void PlimSetClockForTest(time_t (*wall)(), long long (*monotonic)());

#endif
