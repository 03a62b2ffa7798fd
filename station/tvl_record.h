// The station record: everything the controller knows about the sky and the
// unit between cycles. The controller writes it; publishers only read it
// (taking a smoothed value may refresh a window's cache).
#ifndef PLIM_STATION_TVL_RECORD_H
#define PLIM_STATION_TVL_RECORD_H

#include <cstdio>
#include <ctime>
#include <limits>
#include <type_traits>

// A window of the last N samples with a cached smoothed value: the mean of the
// samples that lie within the mean plus or minus the sample variance.
template <typename T, int N>
struct SmoothData {
  T values[N] = {};
  int last = -1;      // slot of the newest sample; -1 before the first
  int count = 0;      // samples held, 0 to N
  int dirty = 1;      // sval must be recomputed before it is returned
  T sval = 0;         // cached smoothed value
  T defVal = 0;       // returned while the window has never had a sample
  // The held value is a reset value (unknown, or a fixed stand-in), not a
  // sample: it is reported until the next Add, which starts afresh, so a
  // sentinel is never averaged into real readings.
  int placeholder = 0;

  void Empty() {
    for (int i = 0; i < N; ++i) values[i] = 0;
    last = -1;
    count = 0;
    dirty = 1;
    sval = 0;
    defVal = 0;
    placeholder = 0;
  }

  void Add(T v) {
    if (placeholder) {
      last = -1;
      count = 0;
      placeholder = 0;
    }
    last = (last + 1) % N;
    values[last] = v;
    if (count < N) ++count;
    dirty = 1;
  }

  // Puts the window to `v` alone (first slot, last 0, count 1), reported at
  // once by Get.
  void ResetTo(T v) {
    values[0] = v;
    last = 0;
    count = 1;
    dirty = 1;
    placeholder = 1;
  }

  T Get() {
    if (last == -1) return defVal;
    if (!dirty) return sval;
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += static_cast<double>(values[i]);
    double m = sum / count;
    double sq = 0;
    for (int i = 0; i < count; ++i) {
      double d = static_cast<double>(values[i]) - m;
      sq += d * d;
    }
    double band = sq / (count - 1);  // 0/0 for one sample: nothing qualifies
    double kept = 0;
    int nkept = 0;
    for (int i = 0; i < count; ++i) {
      double x = static_cast<double>(values[i]);
      if (x >= m - band && x <= m + band) {
        kept += x;
        ++nkept;
      }
    }
    double result = nkept > 0 ? kept / nkept : m;
    sval = FromMean(result);
    dirty = 0;
    return sval;
  }

  // Toward zero; a mean of samples at the top of a long rounds past it in
  // double, which no cast may take.
  static T FromMean(double r) {
    if constexpr (std::is_integral<T>::value) {
      if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
      if (r <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
    }
    return static_cast<T>(r);
  }

  // The highest sample held (the gust of the wind window), or defVal while
  // the window has never had a sample.
  T Max() const {
    if (last == -1) return defVal;
    T best = values[0];
    for (int i = 1; i < count; ++i) {
      if (values[i] > best) best = values[i];
    }
    return best;
  }

  // One line: every held sample as "[%s] - ", then the smoothed value and the
  // default. Each number is cut to 9 characters. A null file is stdout.
  void Dump(FILE* file, const char* format) {
    FILE* out = file ? file : stdout;
    char buf[10];
    for (int i = 0; i < count; ++i) {
      snprintf(buf, sizeof buf, format, values[i]);
      fprintf(out, "[%s] - ", buf);
    }
    char sbuf[10];
    char dbuf[10];
    snprintf(sbuf, sizeof sbuf, format, Get());
    snprintf(dbuf, sizeof dbuf, format, defVal);
    fprintf(out, "SVal: [%s] DefVal: [%s]\n", sbuf, dbuf);
  }
};

enum swStatusType { swOpen = 0, swClosed = 1, swNoChange = 2 };
enum safeConditionType { scUnknown = 0, scSafe = 1, scUnsafe = 2 };
enum sourceOfAmbientType { ambInfrared = 0, ambHumidity = 1, ambPressure = 2, ambLowest = 3 };

extern const char* const swStatusTxt[3];
extern const char* const cloudyTypeTxt[4];
extern const char* const rainTypeTxt[4];
extern const char* const lightTypeTxt[4];
extern const char* const windTypeTxt[4];
extern const char* const humTypeTxt[4];
extern const char* const presTypeTxt[4];

// "Safe" for 1, "Unsafe" for 2, "Unknown" for anything else.
const char* safeConditionTypeToString(int c);

// The class text of `table` for `cls`, "Unknown" for a class outside 0..3.
const char* ClassText(const char* const table[4], int cls);

// What made the last decision unsafe, one bit per cause.
enum SafetyReasonBit {
  REASON_UNIT_LOST = 1 << 0,  // communication errors past CommsErrsToUnknown
  REASON_UNKNOWN = 1 << 1,    // a reading the decision needs is unknown
  REASON_RAIN = 1 << 2,
  REASON_WET = 1 << 3,        // the rain verdict on a plate that is wet, not raining
  REASON_OVERCAST = 1 << 4,
  REASON_CLOUDY = 1 << 5,
  REASON_DAYLIGHT = 1 << 6,
  REASON_WINDY = 1 << 7,
  REASON_HUMIDITY = 1 << 8,
  REASON_PRESSURE = 1 << 9,
};

// Why the decision is what it is, as the safety evaluation left it in the
// last cycle, for the programs that show it to people.
struct SafetyReasonType {
  unsigned unsafeBits = 0;      // SafetyReasonBit of this cycle's unsafe verdicts
  int forcedBits = 0;           // forceSafe bits that overrode a verdict this cycle
  time_t unsafeSince = 0;       // wall time the decision turned unsafe; 0 while safe
  time_t safeNoSoonerThan = 0;  // while unsafe: the earliest wall time it can turn safe
};

struct sharedDataType {
  time_t lastUpdate = 0;
  int switchStatus = 0;  // swStatusType
  SmoothData<int, 5> rainFreq;
  SmoothData<int, 5> rainSensorTemp;
  SmoothData<int, 5> irSensorTemp;
  SmoothData<int, 5> skyTemp;
  int skyTempCorr = 0;
  int rainHeaterDuty = 0;
  SmoothData<int, 5> ambientTemp;
  SmoothData<int, 5> ldrLight;
  int anemoPresent = 0;
  SmoothData<int, 5> windSpeed;
  int humSensorPresent = 0;
  SmoothData<int, 5> relHum;
  SmoothData<int, 5> humSensorTemp;
  int dewPoint = 0;
  int presSensorPresent = 0;
  SmoothData<double, 5> relPressure;
  SmoothData<double, 5> absPressure;
  SmoothData<int, 5> presSensorTemp;
  int Altitude = 0;
  double Latitude = 0;
  double Longitude = 0;
  int commErrors = 0;
  int AmbSource = 0;  // sourceOfAmbientType
  int cloudCond = 0;
  int cloudSafe = 0;  // safeConditionType
  int rainCond = 0;
  int rainSafe = 0;
  int lightCond = 0;
  int lightSafe = 0;
  int windCond = 0;
  int windSafe = 0;
  int humCond = 0;
  int humSafe = 0;
  int presCond = 0;
  int presSafe = 0;
  char heaterStatus[30] = {};
  char TempUnits = 0;
  char WindUnits = 0;
  int UnknownIsUnsafe = 0;
  char TimeZone[100] = {};
  int Clear = 0, Cloudy = 0, Overcast = 0;
  int Dry = 0, Wet = 0, Rain = 0;
  int Dark = 0, Light = 0, VeryLight = 0;
  int Calm = 0, Windy = 0, VeryWindy = 0;
  int RHDry = 0, Normal = 0, Humid = 0;
  int unkSky = 0;
  double PressLow = 0, PressMed = 0, PressHigh = 0;
  int unkRainFreq = 0;
  int unkLight = 0;
  int unkWind = 0;
  int unkTemp = 0;
  int unkHum = 0;
  double unkPressure = 0;
  int GraphCloudMin = 0, GraphRainMax = 0, GraphLightMax = 0;
  int K1 = 0, K2 = 0, K3 = 0, K4 = 0, K5 = 0, K6 = 0, K7 = 0;
  int tempLow = 0, tempHigh = 0, deltaLow = 0, deltaHigh = 0;
  int minHeating = 0, hiTemp = 0, hiDurat = 0, hiCycle = 0;
  int Sw_Use = 0, Sw_Wind = 0, Sw_Light = 0, Sw_Rain = 0, Sw_Clouds = 0, Sw_Hum = 0;
  double Sw_Press = 0;
  int CommsErrsToUnknown = 0;
  int DelayAfterUnsafe = 0;
  int CloudDetectionDelay = 0;
  int GenerateCSV = 0;
  int CSVPeriod = 0;
  int AmbOffset = 0;
  int IROffset = 0;
  int AnemoModel = 0;
  double DarkReferenceValue = 0;
  double SQMGain = 0;
  long PulsesIn1Hz = 0;
  long TSL237Error = 0;
  int tsl237Present = 0;
  SmoothData<long, 5> tslFreq;
  int UnknownSQV = 0;
  float CloudTemperatureRanges[8] = {};
  int forceSafe = 0;
  SafetyReasonType reason;
};

// The unknown sentinels the configuration reader puts in force on every read;
// no key sets them. A reading is unknown when it equals its sentinel field.
constexpr int kUnknownSky = 9900;
constexpr int kUnknownRainFreq = -1;
constexpr int kUnknownLight = 65536;
constexpr int kUnknownWind = -1;
constexpr int kUnknownTemp = 10000;  // 100.00 degrees
constexpr int kUnknownHum = -1;
constexpr double kUnknownPressure = -1.0;

// Whole-number settings are held within +-kSettingBound as they are read,
// the safety and CSV delays within +-kSecondsSettingBound (about 31 years)
// and temperature settings within +-kTemperatureSettingBoundC degrees: far
// wider than any setting that means something, narrow enough that the
// arithmetic of their uses stays inside an int (the heater's interpolation
// multiplies two temperature spans; the delays only meet 64-bit clocks). The
// file keeps what the operator wrote.
constexpr int kSettingBound = 1000000;
constexpr int kSecondsSettingBound = 1000000000;
constexpr int kTemperatureSettingBoundC = 200;

// forceSafe bits: the condition is never judged unsafe.
enum {
  FORCE_SAFE_RAIN = 1,
  FORCE_SAFE_CLOUDS = 2,
  FORCE_SAFE_WIND = 4,
  FORCE_SAFE_LIGHT = 8,
  FORCE_SAFE_HUM = 16,
  FORCE_SAFE_PRESS = 32,
};

// The light value of the record: the light-dependent resistor reading, or,
// with a light-to-frequency sensor, the sky brightness in magnitudes per
// square arcsecond (UnknownSQV while the frequency is unknown).
double getLightSensorSValue(sharedDataType* station);

// The sentinel fields set to the values above.
void SetUnknownSentinels(sharedDataType* station);

// Every reading window reset to its unknown sentinel (the light-to-frequency
// count to its error value), and the dew point unknown.
void SetReadingsUnknown(sharedDataType* station);

#endif
