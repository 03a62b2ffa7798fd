// The pressure sensor's two answers: absolute pressure ("p", sixteenths of a
// hectopascal) and its own temperature ("q", hundredths of a degree).
#include "station/decode.h"

namespace {

constexpr double kHpaPerStep = 0.0625;

// Consecutive absent readings tolerated before the sensor is taken as absent.
constexpr int kFailuresBeforeAbsent = 10;

// Stand-in pressure while the sensor is absent.
constexpr double kAbsentPressure = 1000.0;

}  // namespace

void DecodePressure(Tavrel& t, const AnswerBlock& b) {
  sharedDataType& s = t.sharedData;
  t.TVL_DebugPrintf(2, "Atm pressure HiRes by LPS35 [%s] ->", b.field);
  double raw = 0.0;
  // A field that holds no finite number is as good as no reading.
  if (b.present && ParseRealField(b.field, &raw)) {
    double p = raw * kHpaPerStep;
    t.cntPresFails = 0;
    t.TVL_DebugPrintfNoDateTime(2, "{%f Pa}\n", p);
    s.presSensorPresent = 1;
    s.absPressure.Add(p);
    s.relPressure.Add(t.CalcRelPres(p));
    return;
  }
  CountOne(&t.cntPresFails);
  if (t.cntPresFails > kFailuresBeforeAbsent) {
    t.TVL_DebugPrintfNoDateTime(2, "{ATM pres sensor not present or out of bounds}\n");
    s.presSensorPresent = 0;
    s.relPressure.ResetTo(kAbsentPressure);
    s.absPressure.ResetTo(kAbsentPressure);
  }
}

void DecodePressureSensorTemp(Tavrel& t, const AnswerBlock& b) {
  sharedDataType& s = t.sharedData;
  t.TVL_DebugPrintf(2, "Amb temp segun pressure HiRes by LPS35 [%s] ->", b.field);
  // Judged only against the absent marker: no range check here, unlike the
  // humidity sensor's temperature.
  if (b.present) {
    t.cntPresTempFails = 0;
    s.presSensorPresent = 1;
    s.presSensorTemp.Add(b.value);
    t.UpdateAmbientTemp(ambPressure);
    t.TVL_DebugPrintfNoDateTime(2, "{%i" TVL_DEG "C}\n", s.presSensorTemp.Get() / 100);
    return;
  }
  CountOne(&t.cntPresTempFails);
  if (t.cntPresTempFails > kFailuresBeforeAbsent) {
    t.TVL_DebugPrintf(2, "{ATM pres sensor not present or out of bounds}\n");
    s.presSensorPresent = 0;
    s.presSensorTemp.ResetTo(s.unkTemp);
    if (s.AmbSource == ambPressure) s.AmbSource = ambLowest;
  }
}
