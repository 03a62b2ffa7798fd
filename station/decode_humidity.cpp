// The humidity sensor's two answers, relative humidity ("h") and its own
// temperature ("t"), in both sensor forms: sub-code "h" is the
// high-resolution code form, any other the duty-cycle form.
#include "station/decode.h"

namespace {

constexpr char kHiResSubCode = 'h';

// A raw value of exactly 100 is what the duty form reports without a sensor.
constexpr int kNoSensorDuty = 100;

// Humidity-sensor temperatures outside this open range are failures.
constexpr double kHumTempMinPC = -4000.0;
constexpr double kHumTempMaxPC = 8000.0;

// Consecutive failures tolerated before the sensor is taken as absent.
constexpr int kFailuresBeforeAbsent = 10;

// Stand-ins while the sensor is absent.
constexpr int kAbsentRelHum = 50;
constexpr int kAbsentDewPointPC = -2000;

}  // namespace

void DecodeHumidity(Tavrel& t, const AnswerBlock& b) {
  sharedDataType& s = t.sharedData;
  bool hiRes = b.sub == kHiResSubCode;
  double raw = 0.0;
  bool isNumber = ParseRealField(b.field, &raw) != 0;
  double rh;
  if (hiRes) {
    t.TVL_DebugPrintf(2, "Relative humidity HiRes [%s] ->", b.field);
    rh = raw * 125.0 / 65536.0 - 6.0;
  } else {
    t.TVL_DebugPrintfNoDateTime(2, "Relative humidity duty [%s] ->", b.field);
    rh = raw * 125.0 / 100.0 - 6.0;
  }
  if (!isNumber || (hiRes && !b.present) || b.value == kNoSensorDuty || !(rh > 0.0) || rh > 100.0) {
    t.TVL_DebugPrintfNoDateTime(2, "{RH sensor not present or out of bounds}\n");
    return;
  }
  int sample = rh != s.unkHum ? t.CalcRelHum(rh) : TruncToInt(rh, s.unkHum);
  s.relHum.Add(sample);
  s.dewPoint = t.CalcDewPointPC();
  t.TVL_DebugPrintfNoDateTime(2, "{%i%%RH DP:%i" TVL_DEG "C}\n", s.relHum.Get(), s.dewPoint / 100);
}

void DecodeHumiditySensorTemp(Tavrel& t, const AnswerBlock& b) {
  sharedDataType& s = t.sharedData;
  bool hiRes = b.sub == kHiResSubCode;
  double raw = 0.0;
  bool isNumber = ParseRealField(b.field, &raw) != 0;
  double temp;
  if (hiRes) {
    t.TVL_DebugPrintf(2, "Ambient temp HiRes by Si7021 [%s] ->", b.field);
    temp = raw * 17572.0 / 65536.0 - 4685.0;
  } else {
    t.TVL_DebugPrintfNoDateTime(2, "Ambient temp by Si7007 [%s] ->", b.field);
    temp = raw * 175.72 - 4685.0;
  }
  bool good = isNumber && !(hiRes && !b.present) && b.value != kNoSensorDuty && temp > kHumTempMinPC &&
              temp < kHumTempMaxPC;
  if (good) {
    s.humSensorTemp.Add(TruncToInt(temp, s.unkTemp));
    t.UpdateAmbientTemp(ambHumidity);
    s.dewPoint = t.CalcDewPointPC();
    t.cntHumFails = 0;
    t.TVL_DebugPrintfNoDateTime(2, "{%i" TVL_DEG "C DP:%i" TVL_DEG "C}\n", s.humSensorTemp.Get() / 100,
                                s.dewPoint / 100);
    return;
  }
  CountOne(&t.cntHumFails);
  if (t.cntHumFails > kFailuresBeforeAbsent) {
    if (s.AmbSource == ambHumidity) s.AmbSource = ambLowest;
    s.humSensorPresent = 0;
    s.relHum.ResetTo(kAbsentRelHum);
    s.humSensorTemp.ResetTo(s.unkTemp);
    s.dewPoint = kAbsentDewPointPC;
    t.TVL_DebugPrintfNoDateTime(2, "{RH sensor not present}\n");
  }
}
