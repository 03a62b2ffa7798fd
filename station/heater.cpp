// The rain plate heater loop: keeps the plate a configured margin above the
// air, gives it a hotter impulse once it has stayed wet for a while, and steps
// the heater power toward the goal from the duty the unit last reported.
#include <cstdio>

#include "link/clock.h"
#include "source/saturate.h"
#include "station/tvl.h"

namespace {

// The unit's heater takes 0 to 1024; anything else is not a command it knows.
constexpr int kHeaterMin = 0;
constexpr int kHeaterMax = 1024;
// Plate and air temperatures outside this range (hundredths) are not readings.
constexpr int kPlausibleLowPC = -3000;
constexpr int kPlausibleHighPC = 5000;
// A plate this much colder than the air means one of the two is wrong.
constexpr int kColdPlateMarginPC = 500;
// Below this duty a step up would barely move.
constexpr int kLowestDutyToStep = 10;
constexpr int kMinHeatingFactor = 10;

// Percent of the step by distance from the goal (hundredths), first match.
struct StepRow {
  int threshold;
  int percent;
};
constexpr StepRow rstCnt[] = {
    {801, 40}, {401, 20}, {301, 10}, {201, 6}, {101, 4}, {51, 2}, {31, 1}, {0, 0}, {-1, -1},
};

int ClampHeater(int v) {
  if (v < kHeaterMin) return kHeaterMin;
  if (v > kHeaterMax) return kHeaterMax;
  return static_cast<int>(v);
}

// Converts a real duty to a heater value, saturating before the cast.
int TruncDuty(double v) {
  if (!(v > kHeaterMin)) return kHeaterMin;  // NaN too
  if (v > kHeaterMax) return kHeaterMax + 1;
  return static_cast<int>(v);
}

int StepPercent(int distance) {
  int a = distance < 0 ? -distance : distance;
  for (const StepRow& row : rstCnt) {
    if (row.threshold < 0) break;
    if (row.threshold <= a) return row.percent;
  }
  return 0;
}

bool Plausible(int t) { return t >= kPlausibleLowPC && t <= kPlausibleHighPC; }

}  // namespace

int Tavrel::ControlRainSensor() {
  sharedDataType& sd = sharedData;
  char command[8];

  time_t now = PlimTimeNow();
  long long elapsed = static_cast<long long>(now) - static_cast<long long>(heaterTimeStamp);
  int dt = elapsed < 0 ? 0 : ClampToInt(elapsed);
  heaterTimeStamp = now;

  int freq = sd.rainFreq.Get();
  if (freq < sd.Dry) {
    TVL_DebugPrintf(3, "WetRain [%i]\n", cntWetRainSecs);
    cntWetRainSecs = SaturatingAdd(SaturatingAdd(cntWetRainSecs, dt), 1);
    if (cntWetRainSecs >= sd.hiCycle) {
      cntWetRainSecs = 0;
      cntHeatImpulse = sd.hiDurat;
    }
  } else {
    cntWetRainSecs = 0;
  }

  int ambient = sd.ambientTemp.Get();
  int plate = sd.rainSensorTemp.Get();
  int floorValue = ClampHeater(kMinHeatingFactor * sd.minHeating);

  // Plausible first: a reading from the unit may be any int.
  if (!Plausible(plate) || !Plausible(ambient) || plate + kColdPlateMarginPC < ambient) {
    TVL_DebugPrintf(1,
                    "RainSensorTemp, something out of bounds!: ambtempPC[%i] raintempPC[%i] new "
                    "pwm(min)[%i]\n",
                    ambient, plate, floorValue);
    snprintf(command, sizeof command, "P%04i!", floorValue);
    AddToQueue(command);
    return 0;
  }

  const char* mode = " Normal mode: ";
  // The air is plausible and the settings within their bounds here, so no
  // sum or product below leaves an int.
  int goalPC;
  if (cntHeatImpulse > 0) {
    mode = " Heat impulse: ";
    cntHeatImpulse -= dt;  // from above 0, never past INT_MIN
    goalPC = ambient + sd.hiTemp;
  } else if (ambient < sd.tempLow) {
    goalPC = ambient + sd.deltaLow;
  } else if (ambient > sd.tempHigh) {
    goalPC = ambient + sd.deltaHigh;
  } else if (sd.tempLow == sd.tempHigh) {
    goalPC = ambient + (sd.deltaLow + sd.deltaHigh) / 2;
  } else {
    // tempLow <= ambient <= tempHigh and tempLow < tempHigh.
    goalPC = ambient + sd.deltaLow +
             (ambient - sd.tempLow) * (sd.deltaHigh - sd.deltaLow) / (sd.tempHigh - sd.tempLow);
  }

  int distance = plate - goalPC;
  int percent = StepPercent(distance);

  snprintf(sd.heaterStatus, sizeof sd.heaterStatus, "%starget %i\xEF\xBF\xBD", mode,
           static_cast<int>(goalPC / 100.0));

  int duty = sd.rainHeaterDuty;
  double factor = 1 + percent / 100.0;
  int next;
  if (distance < 0) {
    int base = duty > kLowestDutyToStep ? duty : kLowestDutyToStep;
    next = TruncDuty(base * factor);
  } else {
    next = TruncDuty(duty / factor);
  }
  if (next < floorValue) next = floorValue;
  int value = ClampHeater(next);

  TVL_DebugPrintf(2, "RainSensorTemp: current[%i] goal[%i] (cur pwm [%i] new pwm[%i]) HeatImp [%i]\n",
                  plate, goalPC, duty, value, cntHeatImpulse);
  snprintf(command, sizeof command, "P%04i!", value);
  AddToQueue(command);
  return 0;
}
