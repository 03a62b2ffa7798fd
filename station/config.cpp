// The configuration file: every setting read into the station record, each
// missing or empty key written back with its default.
#include <sys/stat.h>
#include <unistd.h>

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
#include "source/saturate.h"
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

// The shipped file holds under 2 kB. A file past a megabyte is no
// configuration anyone wrote by hand, and reading one costs seconds and tens
// of megabytes before the first cycle.
constexpr off_t kConfigMaxBytes = 1 << 20;

// What the file under the configuration's name is, found before reading it.
struct ConfigFile {
  bool tooLarge = false;
  // Why the defaults may not be written back into it; null when they may.
  const char* keepOut = nullptr;
};

// A write-back replaces whatever is under the name by a new file: through a
// link that would put the target's contents where the link was, and a file
// of another user would become ours. Neither is done.
ConfigFile InspectConfigFile(const char* path) {
  ConfigFile conf;
  struct stat st;
  if (lstat(path, &st) != 0) return conf;  // reading it fails as it always did
  if (S_ISLNK(st.st_mode)) {
    conf.keepOut = "a symbolic link";
    struct stat target;
    if (stat(path, &target) == 0 && S_ISREG(target.st_mode)) conf.tooLarge = target.st_size > kConfigMaxBytes;
    return conf;
  }
  if (!S_ISREG(st.st_mode)) {
    conf.keepOut = "not a regular file";
    return conf;
  }
  if (st.st_uid != geteuid() && st.st_uid != 0) conf.keepOut = "not owned by this user or root";
  conf.tooLarge = st.st_size > kConfigMaxBytes;
  return conf;
}

// A tree with no keys, whose every read gives the default. An empty name
// opens no file; the tree is never written.
tagIniFile* EmptyIniTree() { return B_IniFileOpen("", 0); }

void CloseConfigFile(Tavrel& t, tagIniFile* file, const ConfigFile& conf, const char* path) {
  bool writeBack = !conf.tooLarge && conf.keepOut == nullptr;
  if (!writeBack && file->modified && !conf.tooLarge) {
    t.TVL_DebugPrintf(0, "Config file %s is %s: the defaults were not written\n", path, conf.keepOut);
  }
  // A failed write-back leaves the old file; the values read are in force.
  B_IniFileClose(file, writeBack ? B_INI_FLUSH : 0);
}

// Values the configuration rules keep as read, though the station cannot
// work with them; each is named once per read. Why each range:
//   CommsErrsToUnknown  below 0 every cycle counts as too many errors (all
//     readings unknown, the port reopened each cycle); above 100 a unit that
//     answers only garbage keeps its last readings for tens of cycles.
//   DelayAfterUnsafe    below 0 means nothing; above a day one unsafe moment
//     keeps the observatory shut through the next night as well.
//   CloudDetectionDelay the same bounds: above a day, one clear reading
//     hides clouds from the safety decision for longer than a night.
//   AmbSource           only 0 to 3 name a source; any other leaves the
//     ambient temperature, and so the corrected sky, unknown.
void LogValuesOutOfRange(Tavrel& t) {
  const sharedDataType& s = t.sharedData;
  constexpr int kOneDaySeconds = 24 * 60 * 60;
  struct Range {
    const char* key;
    int value;
    int low, high;
  };
  const Range ranges[] = {
      {"CommsErrsToUnknown", s.CommsErrsToUnknown, 0, 100},
      {"DelayAfterUnsafe", s.DelayAfterUnsafe, 0, kOneDaySeconds},
      {"CloudDetectionDelay", s.CloudDetectionDelay, 0, kOneDaySeconds},
      {"AmbSource", s.AmbSource, 0, 3},
  };
  for (const Range& r : ranges) {
    if (r.value < r.low || r.value > r.high) {
      t.TVL_DebugPrintf(0, "%s=%d is outside its meaningful range %d to %d: kept as read\n", r.key, r.value,
                        r.low, r.high);
    }
  }
}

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
  const char* path = PlimPath(PATH_CONFIG);
  const ConfigFile conf = InspectConfigFile(path);
  if (conf.tooLarge) {
    TVL_DebugPrintf(0, "Config file %s is larger than %ld bytes: not read, running on defaults, nothing written\n",
                    path, static_cast<long>(kConfigMaxBytes));
  }
  tagIniFile* file = conf.tooLarge ? EmptyIniTree() : B_IniFileOpen(path, B_INI_MUSTEXIST);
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

  LogValuesOutOfRange(*this);
  CloseConfigFile(*this, file, conf, path);
  TVL_DebugPrintf(2, "Finished reading config file...\n");
  return 0;
}
