// The configuration file: every setting read into the station record, each
// missing or empty key written back with its default.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "link/clock.h"
#include "link/paths.h"
#include "source/b_debug.h"
#include "source/b_ini.h"
#include "source/b_mem.h"
#include "publish/confcheck.h"
#include "source/b_str.h"
#include "station/config_check.h"
#include "station/config_file.h"
#include "station/tvl.h"

namespace {

// Where one read of the configuration puts its values and its messages: the
// controller's record and lists, or (for a check from the command line) a
// record of its own and no log at all.
struct ConfigSink {
  sharedDataType& sharedData;
  float* TemperatureOffsetRanges;   // 4 slots
  float* TemperatureOffsetByRange;  // 5 slots
  Tavrel* log;                      // null: nothing is logged

  void TVL_DebugPrintf(int level, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    if (log == nullptr || log->debugLevel < level) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log->TVL_DebugPrintf(level, "%s", text);
  }
};

// A whole number of the file held within +-bound: the file keeps what was
// written, the station works with the bounded value.
int GetBounded(tagIniFile* file, const char* key, const char* def, int bound) {
  long v = iniGetLong(file, key, def);
  if (v > bound) return bound;
  if (v < -bound) return -bound;
  return static_cast<int>(v);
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
  bool found = true;  // false only when a test's load says there is no file
  bool tooLarge = false;
  // Why the defaults may not be written back into it; null when they may.
  const char* keepOut = nullptr;
};

ConfigFileHooks gFileHooks{nullptr, nullptr};
// A test hands over the bytes and takes the write-back.
bool InMemory() { return gFileHooks.load != nullptr && gFileHooks.store != nullptr; }

// A write-back replaces whatever is under the name by a new file: through a
// link that would put the target's contents where the link was, and a file
// of another user would become ours. Neither is done.
ConfigFile InspectConfigFile(const char* path, std::string* text) {
  ConfigFile conf;
  if (InMemory()) {
    conf.found = gFileHooks.load(path, text);
    conf.tooLarge = conf.found && text->size() > static_cast<size_t>(kConfigMaxBytes);
    return conf;
  }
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

// The file's tree, from the file or from a test's bytes; null when there is
// none (errno tells why). `text` holds a test's bytes while the tree is read.
tagIniFile* OpenConfigFile(const char* path, const ConfigFile& conf, const std::string& text) {
  if (conf.tooLarge) return EmptyIniTree();
  if (!InMemory()) return B_IniFileOpen(path, B_INI_MUSTEXIST);
  if (!conf.found) {
    errno = ENOENT;
    return nullptr;
  }
  return B_IniFileOpenText(path, text.data(), text.size());
}

// What B_IniFileFlush would write, handed to the test's store.
void StoreConfigFile(tagIniFile* file, const char* path) {
  if (!file->modified) return;
  char* out = nullptr;
  size_t outLen = 0;
  FILE* mem = open_memstream(&out, &outLen);
  if (mem == nullptr) return;
  const int ok = B_IniFileWrite(file, mem, B_INI_FLUSH);
  const bool closed = fclose(mem) == 0;
  if (ok && closed) gFileHooks.store(path, std::string(out, outLen));
  free(out);
}

void CloseConfigFile(ConfigSink& t, tagIniFile* file, const ConfigFile& conf, const char* path, bool wanted) {
  bool writeBack = wanted && !conf.tooLarge && conf.keepOut == nullptr;
  if (wanted && !writeBack && file->modified && !conf.tooLarge) {
    t.TVL_DebugPrintf(0, "Config file %s is %s: the defaults were not written\n", path, conf.keepOut);
  }
  if (writeBack && InMemory()) {
    StoreConfigFile(file, path);
    writeBack = false;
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
struct MeaningfulRange {
  const char* key;
  int sharedDataType::*field;
  int low, high;
};
constexpr int kOneDaySeconds = 24 * 60 * 60;
const MeaningfulRange kMeaningfulRanges[] = {
    {"CommsErrsToUnknown", &sharedDataType::CommsErrsToUnknown, 0, 100},
    {"DelayAfterUnsafe", &sharedDataType::DelayAfterUnsafe, 0, kOneDaySeconds},
    {"CloudDetectionDelay", &sharedDataType::CloudDetectionDelay, 0, kOneDaySeconds},
    {"AmbSource", &sharedDataType::AmbSource, 0, 3},
};

void LogValuesOutOfRange(ConfigSink& t) {
  for (const MeaningfulRange& r : kMeaningfulRanges) {
    const int value = t.sharedData.*r.field;
    if (value < r.low || value > r.high) {
      t.TVL_DebugPrintf(0, "%s=%d is outside its meaningful range %d to %d: kept as read\n", r.key, value,
                        r.low, r.high);
    }
  }
}

// How the text of a key becomes its value.
enum class Kind {
  Zone,     // the time zone: ":" and the text, cut to the field
  Letter,   // the first character
  Int,      // a whole number within +-kSettingBound
  Seconds,  // a whole number within +-kSecondsSettingBound
  Degrees,  // whole degrees within +-kTemperatureSettingBoundC, held in hundredths
  Long,     // a whole number in a long
  Real,     // strtod
  YesNo,    // 1 for "Yes" in any case, else 0
  Flag,     // its bit into forceSafe for "yes" in any case
  List,     // numbers into every slot of a float list
};

struct FloatList {
  float* values;
  int count;
};

// The field a key fills; which member is set follows from the kind.
struct Field {
  constexpr Field() {}
  constexpr Field(int sharedDataType::*p) : i(p) {}
  constexpr Field(long sharedDataType::*p) : l(p) {}
  constexpr Field(double sharedDataType::*p) : d(p) {}
  constexpr Field(char sharedDataType::*p) : c(p) {}
  constexpr Field(FloatList (*p)(ConfigSink&)) : list(p) {}
  int sharedDataType::*i = nullptr;
  long sharedDataType::*l = nullptr;
  double sharedDataType::*d = nullptr;
  char sharedDataType::*c = nullptr;
  FloatList (*list)(ConfigSink&) = nullptr;
};

struct Setting {
  const char* section;  // null: the top of the file, outside any section
  const char* key;
  const char* def;      // written into the file when the key is missing or empty
  Kind kind;
  Field field;
  int bit = 0;                         // a Flag's forceSafe bit
  void (*after)(ConfigSink& t) = nullptr;  // what follows the read of this key
};

void LogForceSafe(ConfigSink& t) { t.TVL_DebugPrintf(0, "Force safe=%d\n", t.sharedData.forceSafe); }
void TwoModelsOfAnemometer(ConfigSink& t) { t.sharedData.AnemoModel = t.sharedData.AnemoModel == 2 ? 2 : 1; }
void LogAmbSource(ConfigSink& t) { t.TVL_DebugPrintf(0, "AmbSource=%i\n", t.sharedData.AmbSource); }
void LogSqm(ConfigSink& t) {
  const sharedDataType& s = t.sharedData;
  t.TVL_DebugPrintf(0, "SQM: %lf - %lf * Log10(%ld/freq) Error Value=%ld\n", s.DarkReferenceValue, s.SQMGain,
                    s.PulsesIn1Hz, s.TSL237Error);
}

FloatList CloudRanges(ConfigSink& t) {
  return {t.sharedData.CloudTemperatureRanges, static_cast<int>(std::size(t.sharedData.CloudTemperatureRanges))};
}
// The controller's two offset lists, in slots.
constexpr int kOffsetRangesSlots = static_cast<int>(std::extent<decltype(Tavrel::TemperatureOffsetRanges)>::value);
constexpr int kOffsetByRangeSlots = static_cast<int>(std::extent<decltype(Tavrel::TemperatureOffsetByRange)>::value);
FloatList OffsetRanges(ConfigSink& t) { return {t.TemperatureOffsetRanges, kOffsetRangesSlots}; }
FloatList OffsetByRange(ConfigSink& t) { return {t.TemperatureOffsetByRange, kOffsetByRangeSlots}; }

using S = sharedDataType;
constexpr const char* kTop = nullptr;

// Every key in the order it is read, and so the order a new file is written
// in: the top keys, then the sections Limits, KFactors, Heater, Switch, Misc
// and SQM, each visited once.
const Setting kSettings[] = {
    {kTop, "TimeZone", "GMT", Kind::Zone, {}},
    {kTop, "TempUnits", "C", Kind::Letter, &S::TempUnits},
    {kTop, "WindUnits", "K", Kind::Letter, &S::WindUnits},
    {kTop, "CommsErrsToUnknown", "8", Kind::Int, &S::CommsErrsToUnknown},
    {kTop, "ForceSafeRain", "No", Kind::Flag, {}, FORCE_SAFE_RAIN},
    {kTop, "ForceSafeClouds", "No", Kind::Flag, {}, FORCE_SAFE_CLOUDS},
    {kTop, "ForceSafeWind", "No", Kind::Flag, {}, FORCE_SAFE_WIND},
    {kTop, "ForceSafeLight", "No", Kind::Flag, {}, FORCE_SAFE_LIGHT},
    {kTop, "ForceSafeHum", "No", Kind::Flag, {}, FORCE_SAFE_HUM},
    {kTop, "ForceSafePress", "No", Kind::Flag, {}, FORCE_SAFE_PRESS, LogForceSafe},
    {kTop, "Altitude", "0", Kind::Int, &S::Altitude},
    {kTop, "Latitude", "0", Kind::Real, &S::Latitude},
    {kTop, "Longitude", "0", Kind::Real, &S::Longitude},

    {"Limits", "Clear", "-15", Kind::Degrees, &S::Clear},
    {"Limits", "Cloudy", "-5", Kind::Degrees, &S::Cloudy},
    {"Limits", "Overcast", "30", Kind::Degrees, &S::Overcast},
    {"Limits", "Dry", "3200", Kind::Int, &S::Dry},
    {"Limits", "Wet", "2800", Kind::Int, &S::Wet},
    {"Limits", "Rain", "40", Kind::Int, &S::Rain},
    {"Limits", "Calm", "5", Kind::Int, &S::Calm},
    {"Limits", "Windy", "25", Kind::Int, &S::Windy},
    {"Limits", "VeryWindy", "999", Kind::Int, &S::VeryWindy},
    {"Limits", "Dark", "2100", Kind::Int, &S::Dark},
    {"Limits", "Light", "6", Kind::Int, &S::Light},
    {"Limits", "VeryLight", "0", Kind::Int, &S::VeryLight},
    {"Limits", "RHDry", "50", Kind::Int, &S::RHDry},
    {"Limits", "Normal", "75", Kind::Int, &S::Normal},
    {"Limits", "Humid", "100", Kind::Int, &S::Humid},
    {"Limits", "PressLow", "980.0", Kind::Real, &S::PressLow},
    {"Limits", "PressMed", "1030.0", Kind::Real, &S::PressMed},
    {"Limits", "PressHigh", "1200.0", Kind::Real, &S::PressHigh},
    {"Limits", "CloudTemperatureRanges", "", Kind::List, CloudRanges},
    {"Limits", "TemperatureOffsetRanges", "", Kind::List, OffsetRanges},
    {"Limits", "TemperatureOffsetByRange", "", Kind::List, OffsetByRange},
    {"Limits", "GraphCloudMin", "-30", Kind::Int, &S::GraphCloudMin},
    {"Limits", "GraphRainMax", "2700", Kind::Int, &S::GraphRainMax},
    {"Limits", "GraphLightMax", "-30", Kind::Int, &S::GraphLightMax},

    {"KFactors", "K1", "3", Kind::Int, &S::K1},
    {"KFactors", "K2", "0", Kind::Int, &S::K2},
    {"KFactors", "K3", "4", Kind::Int, &S::K3},
    {"KFactors", "K4", "100", Kind::Int, &S::K4},
    {"KFactors", "K5", "100", Kind::Int, &S::K5},
    {"KFactors", "K6", "0", Kind::Int, &S::K6},
    {"KFactors", "K7", "0", Kind::Int, &S::K7},

    {"Heater", "tempLow", "0", Kind::Degrees, &S::tempLow},
    {"Heater", "tempHigh", "20", Kind::Degrees, &S::tempHigh},
    {"Heater", "deltaLow", "6", Kind::Degrees, &S::deltaLow},
    {"Heater", "deltaHigh", "4", Kind::Degrees, &S::deltaHigh},
    {"Heater", "hiTemp", "10", Kind::Degrees, &S::hiTemp},
    {"Heater", "hiDurat", "60", Kind::Int, &S::hiDurat},
    {"Heater", "hiCycle", "600", Kind::Int, &S::hiCycle},
    {"Heater", "minHeating", "10", Kind::Int, &S::minHeating},

    {"Switch", "Sw_Wind", "25", Kind::Int, &S::Sw_Wind},
    {"Switch", "Sw_Light", "6", Kind::Int, &S::Sw_Light},
    {"Switch", "Sw_Rain", "1700", Kind::Int, &S::Sw_Rain},
    {"Switch", "Sw_Clouds", "-5", Kind::Int, &S::Sw_Clouds},  // whole degrees, not hundredths
    {"Switch", "Sw_Hum", "90", Kind::Int, &S::Sw_Hum},
    {"Switch", "Sw_Press", "980.0", Kind::Real, &S::Sw_Press},
    {"Switch", "Sw_Use", "No", Kind::YesNo, &S::Sw_Use},
    {"Switch", "UnknownIsUnsafe", "Yes", Kind::YesNo, &S::UnknownIsUnsafe},
    {"Switch", "DelayAfterUnsafe", "300", Kind::Seconds, &S::DelayAfterUnsafe},
    {"Switch", "CloudDetectionDelay", "0", Kind::Seconds, &S::CloudDetectionDelay},

    {"Misc", "GenerateCSV", "Yes", Kind::YesNo, &S::GenerateCSV},
    {"Misc", "CSVPeriod", "300", Kind::Seconds, &S::CSVPeriod},
    {"Misc", "AmbOffset", "0", Kind::Degrees, &S::AmbOffset},
    {"Misc", "IROffset", "0", Kind::Degrees, &S::IROffset},
    {"Misc", "AnemoModel", "1", Kind::Int, &S::AnemoModel, 0, TwoModelsOfAnemometer},
    {"Misc", "AmbSource", "1", Kind::Int, &S::AmbSource, 0, LogAmbSource},

    {"SQM", "DarkReferenceValue", "19.6", Kind::Real, &S::DarkReferenceValue},
    {"SQM", "SQMGain", "2.5", Kind::Real, &S::SQMGain},
    {"SQM", "PulsesIn1Hz", "250000", Kind::Long, &S::PulsesIn1Hz},
    {"SQM", "TSL237Error", "536870910", Kind::Long, &S::TSL237Error},
    {"SQM", "UnknownSQV", "50", Kind::Int, &S::UnknownSQV, 0, LogSqm},
};

int GetRanges(ConfigSink& t, tagIniFile* file, const char* name, float* values, int ranges) {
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
        t.TVL_DebugPrintf(0, "%s: More than %d ranges have been configured\n", name, ranges);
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
    t.TVL_DebugPrintf(0, "%s: Only %d of %d ranges have been configured\n", name, stored, ranges);
    for (int i = stored; i < ranges; ++i) values[i] = std::nanf("");
  }
  if (copy != nullptr) B_free(copy);
  return stored;
}

void ReadSetting(ConfigSink& t, tagIniFile* file, const Setting& k) {
  sharedDataType& s = t.sharedData;
  const Field& f = k.field;
  switch (k.kind) {
    case Kind::Zone:
      snprintf(s.TimeZone, sizeof s.TimeZone, ":%s", iniGetString(file, k.key, k.def));
      break;
    case Kind::Letter:
      s.*f.c = GetLetter(file, k.key, k.def);
      break;
    case Kind::Int:
      s.*f.i = GetBounded(file, k.key, k.def, kSettingBound);
      break;
    case Kind::Seconds:
      s.*f.i = GetBounded(file, k.key, k.def, kSecondsSettingBound);
      break;
    case Kind::Degrees:
      s.*f.i = GetBounded(file, k.key, k.def, kTemperatureSettingBoundC) * 100;
      break;
    case Kind::Long:
      s.*f.l = iniGetLong(file, k.key, k.def);
      break;
    case Kind::Real:
      s.*f.d = iniGetDouble(file, k.key, k.def);
      break;
    case Kind::YesNo:
      s.*f.i = GetYesNo(file, k.key, k.def);
      break;
    case Kind::Flag:
      s.forceSafe |= iniGetBool(file, k.key, k.bit, 0);
      break;
    case Kind::List: {
      FloatList list = f.list(t);
      GetRanges(t, file, k.key, list.values, list.count);
      break;
    }
  }
}


std::string FormatReal(double v) {
  char text[64];
  snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// The meaningful range of a setting, or null; the table is matched by name
// once, not at every read.
const MeaningfulRange* RangeOf(const Setting& k) {
  struct Ranges {
    const MeaningfulRange* of[std::size(kSettings)] = {};
    Ranges() {
      for (size_t i = 0; i < std::size(kSettings); ++i)
        for (const MeaningfulRange& r : kMeaningfulRanges)
          if (strcmp(r.key, kSettings[i].key) == 0) of[i] = &r;
    }
  };
  static const Ranges ranges;
  return ranges.of[&k - kSettings];
}

// The value a setting has in force, as the file would say it.
ConfigKeyView ViewOf(ConfigSink& t, const Setting& k) {
  const sharedDataType& s = t.sharedData;
  const Field& f = k.field;
  ConfigKeyView v{k.section, k.key, ConfigValueKind::Whole, "", std::nan(""), false, std::nan(""), std::nan("")};
  switch (k.kind) {
    case Kind::Zone:
      v.kind = ConfigValueKind::Text;
      v.inForce = s.TimeZone[0] == ':' ? s.TimeZone + 1 : s.TimeZone;
      break;
    case Kind::Letter:
      v.kind = ConfigValueKind::Text;
      v.inForce = s.*f.c != '\0' ? std::string(1, s.*f.c) : std::string();
      break;
    case Kind::Int:
    case Kind::Seconds:
      v.number = s.*f.i;
      break;
    case Kind::Degrees:
      v.number = (s.*f.i) / 100;
      break;
    case Kind::Long:
      v.number = static_cast<double>(s.*f.l);
      break;
    case Kind::Real:
      v.kind = ConfigValueKind::Real;
      v.number = s.*f.d;
      break;
    case Kind::YesNo:
      v.kind = ConfigValueKind::YesNo;
      v.inForce = s.*f.i ? "Yes" : "No";
      break;
    case Kind::Flag:
      v.kind = ConfigValueKind::YesNo;
      v.inForce = (s.forceSafe & k.bit) ? "Yes" : "No";
      break;
    case Kind::List: {
      v.kind = ConfigValueKind::List;
      // Both the cloud score and the offset table walk their bounds upwards.
      v.ascending = f.list != OffsetByRange;
      FloatList list = f.list(t);
      for (int i = 0; i < list.count && !std::isnan(list.values[i]); ++i)
        v.inForce += (i ? ", " : "") + FormatReal(list.values[i]);
      break;
    }
  }
  if (v.kind == ConfigValueKind::Whole) {
    // A long may hold more digits than a double keeps: the text comes from
    // the integer itself.
    v.inForce = std::to_string(static_cast<long long>(k.kind == Kind::Long ? s.*f.l : static_cast<long>(v.number)));
  } else if (v.kind == ConfigValueKind::Real) {
    v.inForce = FormatReal(v.number);
  }
  if (const MeaningfulRange* r = RangeOf(k)) {
    v.low = r->low;
    v.high = r->high;
  }
  return v;
}

struct ConfigRead {
  bool opened = false;
  std::vector<ConfigProblem> problems;
  std::vector<ConfigKeyView> values;
};

// One read of the file at `path` into `t`, with its messages; with
// `writeBack` the defaults it had to add are written into the file.
ConfigRead ReadConfigInto(ConfigSink& t, const char* path, bool writeBack) {
  QuietIniChecks quiet;
  ConfigRead out;
  std::string text;
  const ConfigFile conf = InspectConfigFile(path, &text);
  if (conf.tooLarge) {
    t.TVL_DebugPrintf(0, "Config file %s is larger than %ld bytes: not read, running on defaults, nothing written\n",
                      path, static_cast<long>(kConfigMaxBytes));
    out.problems.push_back({0, ConfigPlace(path, 0) + "larger than " + std::to_string(kConfigMaxBytes) +
                                   " bytes: not read, every setting is its default", true});
  }
  errno = 0;
  tagIniFile* file = OpenConfigFile(path, conf, text);
  if (file == nullptr) {
    const int why = errno;
    t.TVL_DebugPrintf(1, "ERROR! reading config file...\n");
    out.problems.push_back({0, ConfigPlace(path, 0) + "cannot be read (" + strerror(why != 0 ? why : ENOENT) +
                                   "): no setting was taken from it"});
    return out;
  }
  out.opened = true;
  t.TVL_DebugPrintf(2, "Reading config file...\n");
  sharedDataType& s = t.sharedData;
  s.forceSafe = 0;
  SetUnknownSentinels(&s);

  const char* section = nullptr;
  for (const Setting& k : kSettings) {
    if (k.section != section) {
      iniGoToSection(file, k.section);
      section = k.section;
    }
    ReadSetting(t, file, k);
    if (k.after) k.after(t);
  }

  LogValuesOutOfRange(t);
  out.values.reserve(std::size(kSettings));
  for (const Setting& k : kSettings) out.values.push_back(ViewOf(t, k));
  std::vector<ConfigProblem> found = CheckConfigTree(file, path, out.values);
  out.problems.insert(out.problems.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  CloseConfigFile(t, file, conf, path, writeBack);
  return out;
}

}  // namespace

int Tavrel::IniGetRanges(tagIniFile* file, const char* name, float* values, int ranges) {
  ConfigSink sink{sharedData, TemperatureOffsetRanges, TemperatureOffsetByRange, this};
  return GetRanges(sink, file, name, values, ranges);
}

int Tavrel::ReadConfData() {
  const char* path = PlimPath(PATH_CONFIG);
  ConfigSink sink{sharedData, TemperatureOffsetRanges, TemperatureOffsetByRange, this};
  ConfigRead read = ReadConfigInto(sink, path, true);

  // Each problem where the operator looks: the debug log (the ones it does
  // not already tell in older words), the journal through standard error,
  // and the check file for the status command and the dashboard.
  ConfigCheckReport report;
  report.readTime = PlimTimeNow();
  report.configPath = path;
  report.problemCount = static_cast<int>(read.problems.size());
  // The journal's lines go out with one write: a file of many mistakes is
  // told at every start and SIGUSR2 re-read.
  std::string journal;
  int listed = 0;
  for (const ConfigProblem& p : read.problems) {
    if (listed++ == kConfigProblemsListed) {
      const std::string more = ConfigPlace(path, 0) + std::to_string(read.problems.size() - kConfigProblemsListed) +
                               " more problems not listed";
      TVL_DebugPrintf(0, "%s\n", more.c_str());
      (journal += more) += '\n';
      break;
    }
    if (!p.logged) TVL_DebugPrintf(0, "%s\n", p.text.c_str());
    (journal += p.text.c_str()) += '\n';
    report.problems.push_back(p.text);
  }
  if (!journal.empty()) fwrite(journal.data(), 1, journal.size(), stderr);
  PublishConfigCheck(PlimPath(PATH_CONFCHECK), report);
  TVL_DebugPrintf(2, "Finished reading config file...\n");
  return 0;
}

void SetConfigFileForTest(const ConfigFileHooks* hooks) {
  gFileHooks = hooks ? *hooks : ConfigFileHooks{nullptr, nullptr};
}

ConfigFileCheck CheckConfigFile(const char* path) {
  // A record of its own: nothing of a running daemon is touched.
  auto record = std::make_unique<sharedDataType>();
  float offsetRanges[kOffsetRangesSlots] = {};
  float offsetByRange[kOffsetByRangeSlots] = {};
  ConfigSink sink{*record, offsetRanges, offsetByRange, nullptr};
  ConfigRead read = ReadConfigInto(sink, path, false);
  ConfigFileCheck out;
  out.read = read.opened;
  out.problems = std::move(read.problems);
  out.values = std::move(read.values);
  return out;
}
