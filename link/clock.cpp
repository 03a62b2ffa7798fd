#include "link/clock.h"

namespace {
time_t (*gWall)() = nullptr;
long long (*gMonotonic)() = nullptr;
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
