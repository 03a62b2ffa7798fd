/*
 * Reads the wall and monotonic clocks, which a test can replace, and sleeps until absolute
 * deadlines, which it cannot shift.
 */
#include "link/clock.h"

#include <cerrno>

namespace {
time_t (*gWall)() = nullptr;
long long (*gMonotonic)() = nullptr;

struct timespec ToTimespec(long long ns) {
  struct timespec ts;
  // 1,500,000,000 ns becomes 1 s and 500,000,000 ns; a negative input would give a negative
  // tv_nsec, hence the clamp in PlimSleepUntilNs.
  ts.tv_sec = static_cast<time_t>(ns / kPlimNsPerSec);
  ts.tv_nsec = static_cast<long>(ns % kPlimNsPerSec);
  return ts;
}
}  // namespace

time_t PlimTimeNow() { return gWall ? gWall() : time(nullptr); }

long long PlimMonotonicNow() {
  if (gMonotonic) return gMonotonic();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec);
}

void PlimSetClockForTest(time_t (*wall)(), long long (*monotonic)()) {
  gWall = wall;
  gMonotonic = monotonic;
}

long long PlimMonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * kPlimNsPerSec + ts.tv_nsec;
}

void PlimPauseNs(long long ns) {
  if (ns > 0) PlimSleepUntilNs(PlimMonotonicNs() + ns);
}

bool PlimSleepUntilNs(long long untilNs, bool (*stop)()) {
  if (untilNs < 0) untilNs = 0;
  const struct timespec until = ToTimespec(untilNs);
  for (;;) {
    if (stop != nullptr && stop()) return false;
    // The deadline is absolute, so a retry after a signal needs no remainder and adds no drift.
    // The error is the return value, not errno.
    int r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    if (r == 0) return true;
    if (r != EINTR) return PlimMonotonicNs() >= untilNs;
  }
}
