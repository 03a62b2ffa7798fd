// Saturating arithmetic for every layer: a number from the unit, the line,
// the configuration or the command line never meets an out-of-range cast or
// an overflowing sum; it stops at the end of the range instead.
#ifndef PLIM_SOURCE_SATURATE_H
#define PLIM_SOURCE_SATURATE_H

#include <climits>
#include <cmath>

inline int ClampToInt(long long v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

inline long ClampToLong(long long v) {
  if (v > LONG_MAX) return LONG_MAX;
  if (v < LONG_MIN) return LONG_MIN;
  return static_cast<long>(v);
}

inline int SaturatingAdd(int a, int b) { return ClampToInt(static_cast<long long>(a) + b); }
inline int SaturatingSub(int a, int b) { return ClampToInt(static_cast<long long>(a) - b); }
inline int SaturatingMul(int a, int b) { return ClampToInt(static_cast<long long>(a) * b); }

// Truncation toward zero, saturated to the int range; `ifNotFinite` for NaN
// and infinities.
inline int TruncToInt(double v, int ifNotFinite) {
  if (!std::isfinite(v)) return ifNotFinite;
  // Compare before converting: a double outside the int range has no int.
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

#endif
