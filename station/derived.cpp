// Quantities derived from the raw readings: the ambient temperature from the
// chosen sensor, the sky temperature corrected for ambient and season, the
// humidity referred to ambient, the dew point and the sea-level pressure.
#include <cmath>
#include <iterator>

#include "station/decode.h"
#include "station/tvl.h"

namespace {

constexpr double kDewA = 17.67;
constexpr double kDewB = 243.5;
constexpr double kRelHumPerDegreePC = 0.06235398 / 100;  // per hundredth
constexpr double kLapseRate = 0.0065;                     // degrees per metre
constexpr double kKelvin = 273.15;
constexpr double kPressureExponent = 5.257;

constexpr int kRelHumFloor = 1;
constexpr int kRelHumCap = 99;

double Sign(double v) { return v < 0 ? -1.0 : 1.0; }

}  // namespace

int Tavrel::AdjustSkyTempPC() {
  sharedDataType& s = sharedData;
  int sky = s.skyTemp.Get();
  int amb = s.ambientTemp.Get();
  if (amb == s.unkTemp || sky == s.unkSky) return sky;

  double t = amb / 100.0;
  double d = t - s.K2 / 10.0;
  double g = 0.0;
  if (s.K6 != 0) {
    if (std::fabs(d) < 1.0) {
      g = Sign(s.K6) * d;
    } else {
      g = (s.K7 / 100.0 + std::log10(std::fabs(d))) * (s.K6 / 10.0) * Sign(d);
    }
  }
  double q = (s.K1 / 100.0) * d + (s.K3 / 100.0) * std::pow(std::exp(s.K4 / 1000.0 * t), s.K5 / 100.0) + g;
  double m = sky / 100.0 - q;

  // Seasonal offset from the long-term ambient average: the first range
  // bound above the average (or unset) picks the offset.
  double avg = 0.0;
  double offset = 0.0;
  if (ambientHistory.last != -1) {
    avg = ambientHistory.Get() / 100.0;
    int i = 0;
    const int ranges = static_cast<int>(std::size(TemperatureOffsetRanges));
    while (i < ranges && !std::isnan(TemperatureOffsetRanges[i]) && !(TemperatureOffsetRanges[i] > avg)) ++i;
    if (!std::isnan(TemperatureOffsetByRange[i])) offset = TemperatureOffsetByRange[i];
  }

  // Factors that overflow the formula leave the sky unknown.
  int result = TruncToInt((m + offset) * 100.0, s.unkSky);
  TVL_DebugPrintf(2,
                  "Corrected sky temp: reading [%i] corr factor [%i] corrected [%i] avg temp [%.2lf] avg offset "
                  "[%.2lf] result [%i]\n",
                  TruncToInt(sky / 100.0, 0), TruncToInt(q, 0), TruncToInt(m, 0), avg, offset, result);
  return result;
}

int Tavrel::UpdateAmbientTemp(int source) {
  sharedDataType& s = sharedData;
  TVL_DebugPrintf(2, "Updating ambient temp from %i. Current source %i\n", source, s.AmbSource);
  int v;
  switch (s.AmbSource) {
    case ambInfrared:
      if (source != ambInfrared) return 0;
      TVL_DebugPrintf(2, "Updating ambient temp from IR\n");
      v = s.irSensorTemp.Get();
      break;
    case ambHumidity:
      if (source != ambHumidity) return 0;
      TVL_DebugPrintf(2, "Updating ambient temp from RH\n");
      v = s.humSensorTemp.Get();
      break;
    case ambPressure:
      if (source != ambPressure) return 0;
      TVL_DebugPrintf(2, "Updating ambient temp from ATM\n");
      v = s.presSensorTemp.Get();
      break;
    case ambLowest: {
      TVL_DebugPrintf(2, "Updating ambient temp from LOWEST\n");
      int pres = s.presSensorTemp.Get();
      int hum = s.humSensorTemp.Get();
      int ir = s.irSensorTemp.Get();
      v = pres < hum ? pres : hum;
      if (ir < v) v = ir;
      break;
    }
    default:
      TVL_DebugPrintf(0, "No amb temp source!!\n");
      s.ambientTemp.ResetTo(s.unkTemp);
      return 0;
  }
  // An unknown source leaves the ambient unknown: lowered by the offset it
  // would read as a known 98 degrees and "correct" an overcast sky into a
  // clear one; averaged in, it would skew the real samples around it.
  if (v == s.unkTemp) {
    s.ambientTemp.ResetTo(s.unkTemp);
    return 0;
  }
  s.ambientTemp.Add(SaturatingSub(v, s.AmbOffset));
  return 0;
}

int Tavrel::CalcRelHum(double reading) {
  sharedDataType& s = sharedData;
  if (reading == static_cast<double>(s.unkHum)) return TruncToInt(reading, s.unkHum);
  int amb = s.ambientTemp.Get();
  if (amb == s.unkTemp) return TruncToInt(reading, s.unkHum);
  int hum = s.humSensorTemp.Get();
  if (hum == s.unkTemp) return TruncToInt(reading, s.unkHum);

  double f = std::exp((static_cast<double>(hum) - amb) * kRelHumPerDegreePC);
  double y = reading * f;
  int result;
  if (!(y > kRelHumFloor)) {
    result = kRelHumFloor;
  } else if (y < kRelHumCap) {
    result = TruncToInt(y, kRelHumFloor);
  } else {
    result = kRelHumCap;
  }
  TVL_DebugPrintf(2, "RH calculation: reading %i sensor temp %i ambient temp %i: result %i%%\n",
                  TruncToInt(reading, s.unkHum), hum / 100, amb / 100, result);
  return result;
}

int Tavrel::CalcDewPointPC() {
  sharedDataType& s = sharedData;
  int amb = s.ambientTemp.Get();
  if (amb == s.unkTemp) return s.unkTemp;
  int rh = s.relHum.Get();
  if (rh == s.unkHum) return s.unkTemp;
  // A humidity of 0 or less has no logarithm: no dew point either.
  if (rh <= 0) return s.unkTemp;
  double t = amb / 100.0;
  double y = kDewA * t / (t + kDewB) + std::log(rh / 100.0);
  return TruncToInt(kDewB * y / (kDewA - y) * 100.0, s.unkTemp);
}

double Tavrel::CalcRelPres(double absolute) {
  sharedDataType& s = sharedData;
  double h = s.Altitude * kLapseRate;
  int t = s.ambientTemp.Get() / 100;  // whole degrees
  double rel = absolute / std::pow(1.0 - h / (t + h + kKelvin), kPressureExponent);
  // An altitude that breaks the formula must not publish a non-number.
  if (!std::isfinite(rel)) return s.unkPressure;
  return rel;
}
