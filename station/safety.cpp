// The safety decision: each condition sorted into its class and judged against
// its switch limit; unsafe takes effect at once, safe only after the delay.
// The relay follows the decision every cycle; a change starts a notification.
#include <cmath>

#include "link/clock.h"
#include "station/notify.h"
#include "station/tvl.h"

namespace {

// The light verdict waits this many calls at or below the limit, so a
// passing lamp or a car's headlights do not close the roof.
constexpr int kLightSteps = 10;
constexpr int kUnknownClass = 3;

// Class names as the status line shows them.
const char* const kSkyNames[4] = {"CLEAR", "CLOUDY", "OVERCAST", "-UNKNOWN-"};
const char* const kRainNames[4] = {"DRY", "WET", "RAIN", "-UNKNOWN-"};
const char* const kLightNames[4] = {"DARK", "LIGHT", "VERYLIGHT", "-UNKNOWN-"};
const char* const kWindNames[4] = {"CALM", "WINDY", "VERYWINDY", "-UNKNOWN-"};
const char* const kHumNames[4] = {"DRY", "NORMAL", "HUMID", "-UNKNOWN-"};
const char* const kPresNames[4] = {"LOW", "NORMAL", "HIGH", "-UNKNOWN-"};

const char* ClassName(const char* const names[4], int cls) {
  if (cls < 0 || cls > 3) return "-- ERROR --";
  return names[cls];
}

// Three rising limits: at or below the first gives 0, and so on; above the
// last, unknown.
int ClassUpTo(double v, double first, double second, double third) {
  if (v <= first) return 0;
  if (v <= second) return 1;
  if (v <= third) return 2;
  return kUnknownClass;
}

int RainClass(int f, const sharedDataType& sd) {
  if (f >= sd.Dry) return 0;
  if (f >= sd.Wet) return 1;
  if (f >= sd.Rain) return 2;
  return kUnknownClass;
}

int LightClass(double l, const sharedDataType& sd) {
  if (std::isnan(l)) return kUnknownClass;
  double top = sd.tsl237Present ? sd.UnknownSQV : sd.unkLight;
  if (l <= sd.Light) return 2;
  if (l <= sd.Dark) return 1;
  if (l <= top) return 0;
  return kUnknownClass;
}

int PressureClass(double p, const sharedDataType& sd) {
  if (std::isnan(p)) return kUnknownClass;
  double whole = std::trunc(p);
  if (whole < sd.PressLow) return 0;
  if (whole < sd.PressMed) return 1;
  if (whole < sd.PressHigh) return 2;
  return kUnknownClass;
}

}  // namespace

void Tavrel::UpdateStatusAndRelay() {
  sharedDataType& sd = sharedData;

  int sky = sd.skyTempCorr;
  int rain = sd.rainFreq.Get();
  double light = getLightSensorSValue(&sd);
  int wind = sd.windSpeed.Max();
  int hum = sd.relHum.Get();
  double pres = sd.relPressure.Get();

  sd.cloudCond = ClassUpTo(sky, sd.Clear, sd.Cloudy, sd.Overcast);
  sd.rainCond = RainClass(rain, sd);
  sd.lightCond = LightClass(light, sd);
  sd.windCond = ClassUpTo(wind, sd.Calm, sd.Windy, sd.VeryWindy);
  if (sd.humSensorPresent) sd.humCond = ClassUpTo(hum, sd.RHDry, sd.Normal, sd.Humid);
  if (sd.presSensorPresent) sd.presCond = PressureClass(pres, sd);

  bool allSafe = true;
  long long mono = PlimMonotonicNow();

  sd.windSafe = scSafe;
  if (wind >= sd.Sw_Wind) {
    if (sd.forceSafe & FORCE_SAFE_WIND) {
      TVL_DebugPrintf(0, "WIND is not safe but forced to be safe\n");
    } else {
      TVL_DebugPrintf(0, "Setting UNSAFE because of WIND, read %i vs unsafe %i\n", wind, sd.Sw_Wind);
      sd.windSafe = scUnsafe;
      allSafe = false;
    }
  }

  sd.lightSafe = scSafe;
  if (light <= sd.Sw_Light) {
    if (lightStepCount < kLightSteps) {
      TVL_DebugPrintf(0, "Light will be unsafe, read %.2lf vs unsafe %i: Step %d/10\n", light,
                      sd.Sw_Light, lightStepCount);
      ++lightStepCount;
    } else if (sd.forceSafe & FORCE_SAFE_LIGHT) {
      TVL_DebugPrintf(0, "LIGHT is not safe but forced to be safe\n");
    } else {
      TVL_DebugPrintf(0, "Setting UNSAFE because of LIGHT, read %.2lf vs unsafe %i\n", light,
                      sd.Sw_Light);
      sd.lightSafe = scUnsafe;
      allSafe = false;
    }
  } else {
    lightStepCount = 0;
  }

  sd.rainSafe = scSafe;
  if (rain <= sd.Sw_Rain) {
    if (sd.forceSafe & FORCE_SAFE_RAIN) {
      TVL_DebugPrintf(0, "RAIN is not safe but forced to be safe\n");
    } else {
      TVL_DebugPrintf(0, "Setting UNSAFE because of RAIN, read %i vs unsafe %i\n", rain, sd.Sw_Rain);
      sd.rainSafe = scUnsafe;
      allSafe = false;
    }
  }

  int cloudLimit = 100 * sd.Sw_Clouds;  // within an int: Sw_Clouds is bounded as it is read
  sd.cloudSafe = scSafe;
  if (sky < cloudLimit) {
    lastClearDetected = mono;
  } else if (sd.forceSafe & FORCE_SAFE_CLOUDS) {
    TVL_DebugPrintf(0, "CLOUDS is not safe but forced to be safe\n");
  } else {
    sd.cloudSafe = scUnsafe;
    // Until a clear sky has been seen there is nothing to wait after.
    if (lastClearDetected != 0 && mono - lastClearDetected < sd.CloudDetectionDelay) {
      TVL_DebugPrintf(0, "Clouds detected but delay enforced... read %i vs unsafe %i\n", sky,
                      cloudLimit);
    } else {
      TVL_DebugPrintf(0, "Setting UNSAFE because of CLOUDS, read %i vs unsafe %i\n", sky,
                      cloudLimit);
      allSafe = false;
    }
  }

  if (!sd.humSensorPresent) {
    sd.humSafe = scUnknown;
  } else {
    sd.humSafe = scSafe;
    if (hum >= sd.Sw_Hum) {
      if (sd.forceSafe & FORCE_SAFE_HUM) {
        TVL_DebugPrintf(0, "RH is not safe but forced to be safe\n");
      } else {
        TVL_DebugPrintf(0, "Setting UNSAFE because of RH, read %i vs unsafe %i\n", hum, sd.Sw_Hum);
        sd.humSafe = scUnsafe;
        allSafe = false;
      }
    }
  }

  if (!sd.presSensorPresent) {
    sd.presSafe = scUnknown;
  } else {
    sd.presSafe = scSafe;
    if (pres < sd.Sw_Press) {
      if (sd.forceSafe & FORCE_SAFE_PRESS) {
        TVL_DebugPrintf(0, "PRESSURE is not safe but forced to be safe\n");
      } else {
        TVL_DebugPrintf(0, "Setting UNSAFE because of pressure, read %lf vs unsafe %lf\n", pres,
                        sd.Sw_Press);
        sd.presSafe = scUnsafe;
        allSafe = false;
      }
    }
  }

  if (sd.UnknownIsUnsafe == 1) {
    if (sd.commErrors > sd.CommsErrsToUnknown) {
      TVL_DebugPrintf(0, "Setting UNSAFE because errors caused UNKNOWN\n");
      allSafe = false;
    }
    if (sd.cloudCond == kUnknownClass || sd.rainCond == kUnknownClass ||
        sd.lightCond == kUnknownClass || sd.windCond == kUnknownClass ||
        sd.humCond == kUnknownClass) {
      TVL_DebugPrintf(0, "Setting UNSAFE because at least 1 sensor is UNKNOWN\n");
      allSafe = false;
    }
  }

  // The waits run on the monotonic clock, so a stepped wall clock neither
  // skips the delay after rain nor stretches it; lastUnsafe is for people.
  int previous = safe;
  time_t now = PlimTimeNow();
  if (!allSafe) {
    safe = 0;
    lastUnsafe = now;
    lastUnsafeMono = mono;
  } else if (mono >= lastUnsafeMono + sd.DelayAfterUnsafe) {
    safe = 1;
  }

  if (sd.Sw_Use == 1) AddToQueue(safe == 1 ? "G!" : "H!");

  if (safe != previous) {
    NotifyReadings r;
    r.ambientC = sd.ambientTemp.Get() / 100.0;
    r.skyC = sky / 100.0;
    r.wind = wind;
    r.rain = rain;
    r.light = light;
    r.relHum = hum;
    r.pressure = pres;
    StartSafetyNotification(safe == 1, now, r);
    TVL_DebugPrintf(0, "Changing safety status to %s\n", safe == 1 ? "SAFE" : "UNSAFE");
  }

  TVL_DebugPrintf(1, "Statuses: - %s - SKY [", safe == 1 ? "SAFE" : "UNSAFE");
  TVL_DebugPrintfNoDateTime(1, "%s] RAIN [%s] LIGHT [%s] WIND [%s", ClassName(kSkyNames, sd.cloudCond),
                            ClassName(kRainNames, sd.rainCond), ClassName(kLightNames, sd.lightCond),
                            ClassName(kWindNames, sd.windCond));
  if (sd.humSensorPresent) TVL_DebugPrintfNoDateTime(1, "] RH [%s", ClassName(kHumNames, sd.humCond));
  if (sd.presSensorPresent) {
    TVL_DebugPrintfNoDateTime(1, "] PRES [%s", ClassName(kPresNames, sd.presCond));
  }
  TVL_DebugPrintfNoDateTime(1, "]\n");
}
