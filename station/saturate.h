// Saturating narrowing shared by the controller's parts: a number from the
// unit, the line or the configuration never meets an out-of-range cast.
#ifndef PLIM_STATION_SATURATE_H
#define PLIM_STATION_SATURATE_H

#include <climits>

inline int ClampToInt(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

#endif
