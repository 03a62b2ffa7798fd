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

// Ints are exact in a double; the check logs them back as ints.
double Real(int v) { return v; }

struct SwitchCheck;
// A condition's own judgement, for those with a delay of their own.
using OwnJudgement = bool (*)(Tavrel& t, const SwitchCheck& c, double light, int sky, long long mono);

// One condition against its switch limit.
struct SwitchCheck {
  int* verdict;              // the record's safe flag of the condition
  bool present;              // its sensor is fitted; the verdict is unknown otherwise
  bool over;                 // the value is past the limit
  int forcedBit;             // its forceSafe bit
  const char* name;          // as "is not safe but forced to be safe" names it
  const char* unsafeFormat;  // the line that sets it unsafe: value, then limit
  double value, limit;
  OwnJudgement own = nullptr;
  bool real = false;  // value and limit are logged as reals, not ints
  unsigned reason = 0;  // the SafetyReasonBit it stands for when unsafe
};

// A verdict on one switch limit: unknown without its sensor, else safe,
// unless the value is past the limit and not forced safe. False when it
// makes the observatory unsafe.
bool JudgeSwitch(Tavrel& t, const SwitchCheck& c, double light, int sky, long long mono) {
  if (!c.present) {
    *c.verdict = scUnknown;
    return true;
  }
  *c.verdict = scSafe;
  if (c.own != nullptr) return c.own(t, c, light, sky, mono);
  if (!c.over) return true;
  if (t.sharedData.forceSafe & c.forcedBit) {
    t.TVL_DebugPrintf(0, "%s is not safe but forced to be safe\n", c.name);
    t.sharedData.reason.forcedBits |= c.forcedBit;
    return true;
  }
  if (c.real) {
    t.TVL_DebugPrintf(0, c.unsafeFormat, c.value, c.limit);
  } else {
    t.TVL_DebugPrintf(0, c.unsafeFormat, static_cast<int>(c.value), static_cast<int>(c.limit));
  }
  *c.verdict = scUnsafe;
  return false;
}

// Light at or below its limit counts kLightSteps calls before it is judged.
bool JudgeLight(Tavrel& t, const SwitchCheck& c, double light, int, long long) {
  const sharedDataType& sd = t.sharedData;
  if (!(light <= sd.Sw_Light)) {  // NaN too
    t.lightStepCount = 0;
    return true;
  }
  if (t.lightStepCount < kLightSteps) {
      t.TVL_DebugPrintf(0, "Light will be unsafe, read %.2lf vs unsafe %i: Step %d/%d\n", light, sd.Sw_Light,
                      t.lightStepCount, kLightSteps);
    ++t.lightStepCount;
  } else if (sd.forceSafe & c.forcedBit) {
    t.TVL_DebugPrintf(0, "LIGHT is not safe but forced to be safe\n");
    t.sharedData.reason.forcedBits |= c.forcedBit;
  } else {
    t.TVL_DebugPrintf(0, "Setting UNSAFE because of LIGHT, read %.2lf vs unsafe %i\n", light, sd.Sw_Light);
    *c.verdict = scUnsafe;
    return false;
  }
  return true;
}

// Clouds soon after a clear sky are marked but do not decide while the
// detection delay runs.
bool JudgeClouds(Tavrel& t, const SwitchCheck& c, double, int sky, long long mono) {
  sharedDataType& sd = t.sharedData;
  int cloudLimit = 100 * sd.Sw_Clouds;  // within an int: Sw_Clouds is bounded as it is read
  if (sky < cloudLimit) {
    t.lastClearDetected = mono;
    return true;
  }
  if (sd.forceSafe & c.forcedBit) {
    t.TVL_DebugPrintf(0, "CLOUDS is not safe but forced to be safe\n");
    sd.reason.forcedBits |= c.forcedBit;
    return true;
  }
  *c.verdict = scUnsafe;
  // Until a clear sky has been seen there is nothing to wait after.
  if (t.lastClearDetected != 0 && mono - t.lastClearDetected < sd.CloudDetectionDelay) {
    t.TVL_DebugPrintf(0, "Clouds detected but delay enforced... read %i vs unsafe %i\n", sky, cloudLimit);
    return true;
  }
  t.TVL_DebugPrintf(0, "Setting UNSAFE because of CLOUDS, read %i vs unsafe %i\n", sky, cloudLimit);
  return false;
}

// The cause each condition stands for when it is unsafe: its own word, or
// unknown when it is unsafe only because its reading is.
unsigned RainReason(int rain, const sharedDataType& sd) {
  if (rain == sd.unkRainFreq) return REASON_UNKNOWN;
  return sd.rainCond == 1 ? REASON_WET : REASON_RAIN;
}
unsigned CloudReason(int sky, const sharedDataType& sd) {
  if (sky == sd.unkSky) return REASON_UNKNOWN;
  return sd.cloudCond <= 1 ? REASON_CLOUDY : REASON_OVERCAST;
}
unsigned LightReason(double light) { return std::isnan(light) ? REASON_UNKNOWN : REASON_DAYLIGHT; }
unsigned HumidityReason(int hum, const sharedDataType& sd) {
  return hum == sd.unkHum ? REASON_UNKNOWN : REASON_HUMIDITY;
}
unsigned PressureReason(double pres, const sharedDataType& sd) {
  return pres == sd.unkPressure || std::isnan(pres) ? REASON_UNKNOWN : REASON_PRESSURE;
}

// Since when the decision is unsafe and when it may turn safe again, on the
// wall clock people read, from the wait the decision keeps on the monotonic one.
void KeepReasonTimes(SafetyReasonType& r, int safe, int previous, time_t now, long long waitLeft) {
  if (safe == 1) {
    r.unsafeSince = 0;
    r.safeNoSoonerThan = 0;
    return;
  }
  if (previous == 1 || r.unsafeSince == 0) r.unsafeSince = now;
  r.safeNoSoonerThan = now + (waitLeft > 0 ? waitLeft : 0);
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

  long long mono = PlimMonotonicNow();
  SafetyReasonType& reason = sd.reason;
  reason.unsafeBits = 0;
  reason.forcedBits = 0;

  // The switch limits in the order they are judged (and logged); light and
  // clouds carry delays of their own.
  const SwitchCheck checks[] = {
      {&sd.windSafe, true, wind >= sd.Sw_Wind, FORCE_SAFE_WIND, "WIND",
       "Setting UNSAFE because of WIND, read %i vs unsafe %i\n", Real(wind), Real(sd.Sw_Wind), nullptr, false,
       REASON_WINDY},
      {&sd.lightSafe, true, false, FORCE_SAFE_LIGHT, nullptr, nullptr, 0, 0, JudgeLight, false, LightReason(light)},
      {&sd.rainSafe, true, rain <= sd.Sw_Rain, FORCE_SAFE_RAIN, "RAIN",
       "Setting UNSAFE because of RAIN, read %i vs unsafe %i\n", Real(rain), Real(sd.Sw_Rain), nullptr, false,
       RainReason(rain, sd)},
      {&sd.cloudSafe, true, false, FORCE_SAFE_CLOUDS, nullptr, nullptr, 0, 0, JudgeClouds, false,
       CloudReason(sky, sd)},
      {&sd.humSafe, sd.humSensorPresent != 0, hum >= sd.Sw_Hum, FORCE_SAFE_HUM, "RH",
       "Setting UNSAFE because of RH, read %i vs unsafe %i\n", Real(hum), Real(sd.Sw_Hum), nullptr, false,
       HumidityReason(hum, sd)},
      {&sd.presSafe, sd.presSensorPresent != 0, pres < sd.Sw_Press, FORCE_SAFE_PRESS, "PRESSURE",
       "Setting UNSAFE because of pressure, read %lf vs unsafe %lf\n", pres, sd.Sw_Press, nullptr, true,
       PressureReason(pres, sd)},
  };
  bool allSafe = true;
  for (const SwitchCheck& c : checks) {
    if (!JudgeSwitch(*this, c, light, sky, mono)) {
      allSafe = false;
      reason.unsafeBits |= c.reason;
    }
  }

  if (sd.UnknownIsUnsafe == 1) {
    if (sd.commErrors > sd.CommsErrsToUnknown) {
      TVL_DebugPrintf(0, "Setting UNSAFE because errors caused UNKNOWN\n");
      allSafe = false;
      reason.unsafeBits |= REASON_UNIT_LOST;
    }
    if (sd.cloudCond == kUnknownClass || sd.rainCond == kUnknownClass ||
        sd.lightCond == kUnknownClass || sd.windCond == kUnknownClass ||
        sd.humCond == kUnknownClass) {
      TVL_DebugPrintf(0, "Setting UNSAFE because at least 1 sensor is UNKNOWN\n");
      allSafe = false;
      reason.unsafeBits |= REASON_UNKNOWN;
    }
  }
  // Readings unknown because the unit stopped answering: the lost unit is
  // the cause, whether or not unknown counts as unsafe.
  if (sd.commErrors > sd.CommsErrsToUnknown && (reason.unsafeBits & (REASON_UNKNOWN | REASON_UNIT_LOST))) {
    reason.unsafeBits = (reason.unsafeBits & ~REASON_UNKNOWN) | REASON_UNIT_LOST;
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
  KeepReasonTimes(reason, safe, previous, now, lastUnsafeMono + sd.DelayAfterUnsafe - mono);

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
