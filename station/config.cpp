// The configuration file: every setting read into the station record, each
// missing or empty key written back with its default.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/paths.h"
#include "source/b_debug.h"
#include "source/b_ini.h"
#include "source/b_mem.h"
#include "source/b_str.h"
#include "station/saturate.h"
#include "station/tvl.h"

namespace {

int GetInt(tagIniFile* file, const char* key, const char* def) { return ClampToInt(iniGetLong(file, key, def)); }

// The file holds whole degrees; the record hundredths.
int GetIntX100(tagIniFile* file, const char* key, const char* def) {
  return ClampToInt(static_cast<long long>(GetInt(file, key, def)) * 100);
}

char GetLetter(tagIniFile* file, const char* key, const char* def) { return iniGetString(file, key, def)[0]; }

int GetYesNo(tagIniFile* file, const char* key, const char* def) {
  return B_stricmp(iniGetString(file, key, def), "Yes") == 0 ? 1 : 0;
}

float ToFloat(double d) {
  if (!std::isfinite(d)) return 0.0f;
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

bool IsListSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

// A bad line of the file (one starting with "=") is bad input, not a fault
// of ours: the INI library's check on it must not stop the daemon at a
// prompt on its terminal. The line is read as the check would continue.
class QuietIniChecks {
 public:
  QuietIniChecks() : saved_(debINI) { debINI |= B_DEB_NOASSERT; }
  ~QuietIniChecks() { debINI = saved_; }
  QuietIniChecks(const QuietIniChecks&) = delete;
  QuietIniChecks& operator=(const QuietIniChecks&) = delete;

 private:
  int saved_;
};

}  // namespace

int Tavrel::IniGetRanges(tagIniFile* file, const char* name, float* values, int ranges) {
  int stored = 0;
  const char* text = B_IniFileGetValue(file, name, B_INI_SEARCHONLYKEYS);
  char* copy = nullptr;
  if (text[0] == '\0') {
    // Only a missing key is added: setting an existing empty one again would
    // mark the file and rewrite it at every start.
    if (B_IniDirSearchItem(B_IniFileGetCurrDir(file), name, 0, B_INI_SEARCHONLYKEYS) < 0)
      B_IniFileSetValue(file, name, B_INI_SEARCHONLYKEYS, "");
  } else {
    copy = B_null_strndup(text, 0);
  }
  if (copy != nullptr) {
    char* p = copy;
    for (;;) {
      while (IsListSeparator(*p)) ++p;
      if (*p == '\0') break;
      char* end = p;
      while (*end != '\0' && !IsListSeparator(*end)) ++end;
      if (stored == ranges) {
        TVL_DebugPrintf(0, "%s: More than %d ranges have been configured\n", name, ranges);
        break;
      }
      char saved = *end;
      *end = '\0';
      values[stored++] = ToFloat(strtod(p, nullptr));
      *end = saved;
      p = end;
    }
  }
  if (stored < ranges) {
    TVL_DebugPrintf(0, "%s: Only %d of %d ranges have been configured\n", name, stored, ranges);
    for (int i = stored; i < ranges; ++i) values[i] = std::nanf("");
  }
  if (copy != nullptr) B_free(copy);
  return stored;
}

int Tavrel::ReadConfData() {
  QuietIniChecks quiet;
  tagIniFile* file = B_IniFileOpen(PlimPath(PATH_CONFIG), B_INI_MUSTEXIST);
  if (file == nullptr) {
    TVL_DebugPrintf(1, "ERROR! reading config file...\n");
    TVL_DebugPrintf(2, "Finished reading config file...\n");
    return 0;
  }
  TVL_DebugPrintf(2, "Reading config file...\n");
  sharedDataType& s = sharedData;

  snprintf(s.TimeZone, sizeof s.TimeZone, ":%s", iniGetString(file, "TimeZone", "GMT"));
  s.TempUnits = GetLetter(file, "TempUnits", "C");
  s.WindUnits = GetLetter(file, "WindUnits", "K");
  s.CommsErrsToUnknown = GetInt(file, "CommsErrsToUnknown", "8");
  s.forceSafe = 0;
  s.forceSafe |= iniGetBool(file, "ForceSafeRain", FORCE_SAFE_RAIN, 0);
  s.forceSafe |= iniGetBool(file, "ForceSafeClouds", FORCE_SAFE_CLOUDS, 0);
  s.forceSafe |= iniGetBool(file, "ForceSafeWind", FORCE_SAFE_WIND, 0);
  s.forceSafe |= iniGetBool(file, "ForceSafeLight", FORCE_SAFE_LIGHT, 0);
  s.forceSafe |= iniGetBool(file, "ForceSafeHum", FORCE_SAFE_HUM, 0);
  s.forceSafe |= iniGetBool(file, "ForceSafePress", FORCE_SAFE_PRESS, 0);
  TVL_DebugPrintf(0, "Force safe=%d\n", s.forceSafe);
  s.Altitude = GetInt(file, "Altitude", "0");
  s.Latitude = iniGetDouble(file, "Latitude", "0");
  s.Longitude = iniGetDouble(file, "Longitude", "0");

  iniGoToSection(file, "Limits");
  s.Clear = GetIntX100(file, "Clear", "-15");
  s.Cloudy = GetIntX100(file, "Cloudy", "-5");
  s.Overcast = GetIntX100(file, "Overcast", "30");
  s.Dry = GetInt(file, "Dry", "3200");
  s.Wet = GetInt(file, "Wet", "2800");
  s.Rain = GetInt(file, "Rain", "40");
  s.Calm = GetInt(file, "Calm", "5");
  s.Windy = GetInt(file, "Windy", "25");
  s.VeryWindy = GetInt(file, "VeryWindy", "999");
  s.Dark = GetInt(file, "Dark", "2100");
  s.Light = GetInt(file, "Light", "6");
  s.VeryLight = GetInt(file, "VeryLight", "0");
  s.RHDry = GetInt(file, "RHDry", "50");
  s.Normal = GetInt(file, "Normal", "75");
  s.Humid = GetInt(file, "Humid", "100");
  s.PressLow = iniGetDouble(file, "PressLow", "980.0");
  s.PressMed = iniGetDouble(file, "PressMed", "1030.0");
  s.PressHigh = iniGetDouble(file, "PressHigh", "1200.0");
  IniGetRanges(file, "CloudTemperatureRanges", s.CloudTemperatureRanges, 8);
  IniGetRanges(file, "TemperatureOffsetRanges", TemperatureOffsetRanges, 4);
  IniGetRanges(file, "TemperatureOffsetByRange", TemperatureOffsetByRange, 5);
  s.unkSky = 9900;
  s.unkRainFreq = -1;
  s.unkLight = 65536;
  s.unkWind = -1;
  s.unkTemp = 10000;
  s.unkHum = -1;
  s.unkPressure = -1.0;
  s.GraphCloudMin = GetInt(file, "GraphCloudMin", "-30");
  s.GraphRainMax = GetInt(file, "GraphRainMax", "2700");
  s.GraphLightMax = GetInt(file, "GraphLightMax", "-30");

  iniGoToSection(file, "KFactors");
  s.K1 = GetInt(file, "K1", "3");
  s.K2 = GetInt(file, "K2", "0");
  s.K3 = GetInt(file, "K3", "4");
  s.K4 = GetInt(file, "K4", "100");
  s.K5 = GetInt(file, "K5", "100");
  s.K6 = GetInt(file, "K6", "0");
  s.K7 = GetInt(file, "K7", "0");

  iniGoToSection(file, "Heater");
  s.tempLow = GetIntX100(file, "tempLow", "0");
  s.tempHigh = GetIntX100(file, "tempHigh", "20");
  s.deltaLow = GetIntX100(file, "deltaLow", "6");
  s.deltaHigh = GetIntX100(file, "deltaHigh", "4");
  s.hiTemp = GetIntX100(file, "hiTemp", "10");
  s.hiDurat = GetInt(file, "hiDurat", "60");
  s.hiCycle = GetInt(file, "hiCycle", "600");
  s.minHeating = GetInt(file, "minHeating", "10");

  iniGoToSection(file, "Switch");
  s.Sw_Wind = GetInt(file, "Sw_Wind", "25");
  s.Sw_Light = GetInt(file, "Sw_Light", "6");
  s.Sw_Rain = GetInt(file, "Sw_Rain", "1700");
  s.Sw_Clouds = GetInt(file, "Sw_Clouds", "-5");  // whole degrees
  s.Sw_Hum = GetInt(file, "Sw_Hum", "90");
  s.Sw_Press = iniGetDouble(file, "Sw_Press", "980.0");
  s.Sw_Use = GetYesNo(file, "Sw_Use", "No");
  s.UnknownIsUnsafe = GetYesNo(file, "UnknownIsUnsafe", "Yes");
  s.DelayAfterUnsafe = GetInt(file, "DelayAfterUnsafe", "300");
  s.CloudDetectionDelay = GetInt(file, "CloudDetectionDelay", "0");

  iniGoToSection(file, "Misc");
  s.GenerateCSV = GetYesNo(file, "GenerateCSV", "Yes");
  s.CSVPeriod = GetInt(file, "CSVPeriod", "300");
  s.AmbOffset = GetIntX100(file, "AmbOffset", "0");
  s.IROffset = GetIntX100(file, "IROffset", "0");
  s.AnemoModel = GetInt(file, "AnemoModel", "1") == 2 ? 2 : 1;
  s.AmbSource = GetInt(file, "AmbSource", "1");
  TVL_DebugPrintf(0, "AmbSource=%i\n", s.AmbSource);

  iniGoToSection(file, "SQM");
  s.DarkReferenceValue = iniGetDouble(file, "DarkReferenceValue", "19.6");
  s.SQMGain = iniGetDouble(file, "SQMGain", "2.5");
  s.PulsesIn1Hz = iniGetLong(file, "PulsesIn1Hz", "250000");
  s.TSL237Error = iniGetLong(file, "TSL237Error", "536870910");
  s.UnknownSQV = GetInt(file, "UnknownSQV", "50");
  TVL_DebugPrintf(0, "SQM: %lf - %lf * Log10(%ld/freq) Error Value=%ld\n", s.DarkReferenceValue, s.SQMGain,
                  s.PulsesIn1Hz, s.TSL237Error);

  // A failed write-back leaves the old file; the values read are in force.
  B_IniFileClose(file, B_INI_FLUSH);
  TVL_DebugPrintf(2, "Finished reading config file...\n");
  return 0;
}
