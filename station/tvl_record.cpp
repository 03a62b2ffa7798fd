/*
 * Gives the display text for condition classes and safety verdicts, and puts the station record's
 * readings into their unknown state. SetReadingsUnknown copies the sentinel fields that
 * SetUnknownSentinels fills, so the sentinels must be set first; otherwise the windows would
 * report the fields' initial 0 as a reading.
 */
#include "station/tvl_record.h"

const char* const swStatusTxt[3] = {"Open", "Closed", "-"};
const char* const cloudyTypeTxt[4] = {"Clear", "Cloudy", "Overcast", "Unknown"};
const char* const rainTypeTxt[4] = {"Dry", "Wet", "Rain", "Unknown"};
const char* const lightTypeTxt[4] = {"Dark", "Light", "Very light", "Unknown"};
const char* const windTypeTxt[4] = {"Calm", "Windy", "Very Windy", "Unknown"};
const char* const humTypeTxt[4] = {"Dry", "Normal", "Humid", "Unknown"};
const char* const presTypeTxt[4] = {"Low", "Normal", "High", "Unknown"};

const char* safeConditionTypeToString(int c) {
  if (c == scSafe) return "Safe";
  if (c == scUnsafe) return "Unsafe";
  return "Unknown";
}

// The array size in the parameter is not enforced, and the fallback reads entry 3, so the
// three-entry swStatusTxt must not be passed.
const char* ClassText(const char* const table[4], int cls) {
  if (cls < 0 || cls > 3) return table[3];
  return table[cls];
}

void SetUnknownSentinels(sharedDataType* station) {
  sharedDataType& s = *station;
  s.unkSky = kUnknownSky;
  s.unkRainFreq = kUnknownRainFreq;
  s.unkLight = kUnknownLight;
  s.unkWind = kUnknownWind;
  s.unkTemp = kUnknownTemp;
  s.unkHum = kUnknownHum;
  s.unkPressure = kUnknownPressure;
}

void SetReadingsUnknown(sharedDataType* station) {
  sharedDataType& s = *station;
  // Reset, not sampled: Get reports the sentinel at once, and the next real
  // sample starts its window afresh instead of being averaged with it.
  s.irSensorTemp.ResetTo(s.unkTemp);
  s.ambientTemp.ResetTo(s.unkTemp);
  s.humSensorTemp.ResetTo(s.unkTemp);
  s.presSensorTemp.ResetTo(s.unkTemp);
  s.skyTemp.ResetTo(s.unkSky);
  s.rainFreq.ResetTo(s.unkRainFreq);
  s.ldrLight.ResetTo(s.unkLight);
  s.windSpeed.ResetTo(s.unkWind);
  s.relHum.ResetTo(s.unkHum);
  s.relPressure.ResetTo(s.unkPressure);
  s.absPressure.ResetTo(s.unkPressure);
  // This value is not among those SetUnknownSentinels sets; TSL237Error must already be in the
  // record.
  s.tslFreq.ResetTo(s.TSL237Error);
  s.dewPoint = s.unkTemp;
}
