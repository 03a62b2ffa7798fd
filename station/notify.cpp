/*
 * Turns a safety change and its readings into one command line, the script path followed by a
 * quoted title and a quoted text, and hands it to the script starter.
 */
#include "station/notify.h"

#include <cstdio>

#include "link/paths.h"
#include "link/scripts.h"

namespace {

// The script path comes from the path table, whose characters are checked,
// so it needs no quoting; everything else is fixed text and numbers.
constexpr char kFormatSafe[] =
    "%s \"ZODUzev SAFE now\" \"%2.2i:%2.2i:%2.2i AmbT=%6.1lfC - SkyT=%6.1lfC - Wind=%iKmh - "
    "Rain=%i - Light=%lf - RH=%i%% AtmPres=%.2lf\"";
// Must take the same arguments in the same order as kFormatSafe, since one snprintf call fills
// either.
constexpr char kFormatUnsafe[] =
    "%s \"ZODUzev UNSAFE now\" \"%2.2i:%2.2i:%2.2i AmbT=%6.1lfC - SkyT=%6.1lfC - Wind=%iKmh - "
    "Rain=%i - Light=%lf - RH=%i%% AtmPres=%.2lf\"";

}  // namespace

int FormatSafetyNotification(char* out, size_t size, int toSafe, time_t now,
                             const NotifyReadings& r) {
  if (out == nullptr || size == 0) return 0;
  struct tm local = {};
  // A time that cannot be converted is shown as 00:00:00.
  if (localtime_r(&now, &local) == nullptr) local = tm{};
  int n = snprintf(out, size, toSafe ? kFormatSafe : kFormatUnsafe, PlimPath(PATH_PUSHSCRIPT),
                   local.tm_hour, local.tm_min, local.tm_sec, r.ambientC, r.skyC, r.wind, r.rain,
                   r.light, r.relHum, r.pressure);
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  // snprintf returns the length the whole text needed, so a cut is reported as what was stored:
  // size 256 and 300 characters give 255.
  return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

int StartSafetyNotification(int toSafe, time_t now, const NotifyReadings& r) {
  char command[kNotifyCommandMax + 1];
  FormatSafetyNotification(command, sizeof command, toSafe, now, r);
  return PlimStartScript(PlimPath(PATH_PUSHSCRIPT), command);
}
