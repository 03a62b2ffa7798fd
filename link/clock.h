// The clock seam: wall-clock time for everything logged and published, a
// monotonic clock for waits that must survive the wall clock being stepped,
// and the daemon's only ways of sleeping.
#ifndef PLIM_LINK_CLOCK_H
#define PLIM_LINK_CLOCK_H

#include <ctime>

constexpr long long kPlimNsPerMs = 1000LL * 1000;
constexpr long long kPlimNsPerSec = 1000LL * kPlimNsPerMs;

// Seconds since the Unix epoch (time(nullptr) unless a test replaced it).
time_t PlimTimeNow();

// Seconds on a clock that never steps (CLOCK_MONOTONIC unless replaced).
long long PlimMonotonicNow();

// Tests replace either clock; null restores the real one.
void PlimSetClockForTest(time_t (*wall)(), long long (*monotonic)());

// Nanoseconds on CLOCK_MONOTONIC. Never replaced: the sleeps below and the
// serial waits measure real time even while a test drives the decision's
// clock.
long long PlimMonotonicNs();

// Sleeps `ns` in full: a signal that interrupts the pause does not shorten it.
void PlimPauseNs(long long ns);

// Sleeps until PlimMonotonicNs() reaches `untilNs`, riding out signals. When
// `stop` is given it is asked before the sleep and after every signal, and a
// true answer ends the sleep early. True when the time was reached.
bool PlimSleepUntilNs(long long untilNs, bool (*stop)() = nullptr);

#endif
