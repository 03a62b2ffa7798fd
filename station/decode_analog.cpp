// Readings the unit sends as ADC counts (light-dependent resistor, rain-plate
// thermistor, zener reference) and the light-to-frequency count.
#include <cmath>

#include "station/decode.h"

namespace {

// 10-bit ADC: the ends of the scale would put the divider's ratio at 0 or
// infinity, so counts are kept one step inside them.
constexpr int kAdcFull = 1023;
constexpr int kAdcMin = 1;
constexpr int kAdcMax = 1022;

constexpr double kInverseT25 = 0.0033540164346805303;  // 1 / 298.15 K
constexpr double kKelvin = 273.15;

// Ratio of the divider's two resistors for an ADC count.
double DividerRatio(int adc) {
  int r = adc < kAdcMin ? kAdcMin : (adc > kAdcMax ? kAdcMax : adc);
  return static_cast<double>(kAdcFull) / r - 1.0;
}

}  // namespace

int LdrResistance(int adc, int pullUp) { return TruncToInt(pullUp / DividerRatio(adc), 0); }

int RainThermistorTempPC(int adc, int pullUp, int resAt25, int beta, int unknown) {
  // A constant of 0 (a unit that reports none) leaves the formula undefined.
  if (resAt25 == 0 || beta == 0) return unknown;
  double x = pullUp / DividerRatio(adc) / resAt25;
  if (!(x > 0.0)) return unknown;
  double h = std::log(x) / beta + kInverseT25;
  double kelvin = 1.0 / h;
  double celsius = kelvin - kKelvin;
  if (!std::isfinite(h) || !std::isfinite(celsius) || !(kelvin > 0.0)) return unknown;
  // Whole degrees, as the unit's own conversion gives them.
  return SaturatingMul(TruncToInt(celsius, 0), 100);
}

void DecodeLdrVoltage(Tavrel& t, const AnswerBlock& b) {
  sharedDataType& s = t.sharedData;
  t.TVL_DebugPrintf(2, "LDR voltage: [%s] ->", b.field);
  s.ldrLight.Add(LdrResistance(b.value, t.ldrPullUp));
  t.TVL_DebugPrintfNoDateTime(2, "{%i}\n", s.ldrLight.Get());
}

void DecodeRainSensorTemp(Tavrel& t, const AnswerBlock& b) {
  sharedDataType& s = t.sharedData;
  t.TVL_DebugPrintf(2, "Rain sensor temp: [%s] ->", b.field);
  s.rainSensorTemp.Add(RainThermistorTempPC(b.value, t.rainPullUp, t.rainResAt25, t.rainBeta, s.unkTemp));
  t.TVL_DebugPrintfNoDateTime(2, "{%i" TVL_DEG "C}\n", s.rainSensorTemp.Get());
}

void DecodeZenerVoltage(Tavrel& t, const AnswerBlock& b) {
  long long volt = 0;
  if (b.value != 0) volt = static_cast<long long>(t.zenerVoltPC) * kAdcFull / b.value;
  t.supplyVoltPC = ClampToInt(volt);
  t.TVL_DebugPrintf(2, "Supply voltPC: [%i]\n", t.supplyVoltPC);
}

void DecodeLightFrequency(Tavrel& t, const AnswerBlock& b) {
  sharedDataType& s = t.sharedData;
  s.tsl237Present = 1;
  long sample = b.value <= 0 ? 1 : (b.value < s.TSL237Error ? b.value : s.TSL237Error);
  t.TVL_DebugPrintf(2, "TSL237 Frequency: [%s] ->", b.field);
  s.tslFreq.Add(sample);
  if (sample == s.TSL237Error) {
    t.TVL_DebugPrintfNoDateTime(2, "UNKNOWN\n");
  } else {
    t.TVL_DebugPrintfNoDateTime(2, "{%lf}\n", static_cast<double>(s.tslFreq.Get()));
  }
}
