// The push notification of a change of the safe decision: one command line
// of fixed text and numbers, started in the background so the cycle never
// waits on the network (likely down in exactly the weather that triggers it).
#ifndef PLIM_STATION_NOTIFY_H
#define PLIM_STATION_NOTIFY_H

#include <cstddef>
#include <ctime>

// The readings the notification carries.
struct NotifyReadings {
  double ambientC;  // degrees
  double skyC;      // corrected sky temperature, degrees
  int wind;         // km/h, the gust
  int rain;         // rain sensor frequency
  double light;     // the light value
  int relHum;       // percent
  double pressure;  // hPa
};

// The longest command line handed to the shell; a longer one is cut.
constexpr int kNotifyCommandMax = 255;

// Formats the command line for a change to safe (`toSafe` non-zero) or to
// unsafe at `now` (local time) into `out`, cut to size - 1 characters.
// Returns the length written.
int FormatSafetyNotification(char* out, size_t size, int toSafe, time_t now,
                             const NotifyReadings& r);

// Formats the command (cut at kNotifyCommandMax) and starts it without waiting,
// when the script is there (PlimStartScript). Returns 0, or -1 when it was not
// started.
int StartSafetyNotification(int toSafe, time_t now, const NotifyReadings& r);

#endif
