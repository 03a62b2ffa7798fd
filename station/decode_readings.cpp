// Answers whose value is the reading itself: sky and infrared-sensor
// temperatures, rain frequency, heater duty, wind.
#include "station/decode.h"

namespace {

// Range of infrared-sensor body temperatures the unit can really report.
constexpr int kIrSensorMinPC = -3999;
// Both ends are accepted: 7999 passes and 8000 does not. The absent marker 65535 lies far above,
// so DecodeIrSensorTemp needs no separate test for it.
constexpr int kIrSensorMaxPC = 7999;

// Calibration of the second anemometer model.
constexpr int kAnemoScaledModel = 2;
constexpr double kAnemoScale = 0.84;
constexpr int kAnemoOffset = 3;

}  // namespace

// The offset comes off before the sample is added, so skyTemp holds offset hundredths of a degree:
// with an offset of 200, a field of -1500 goes in as -1700. The subtraction saturates because the
// field can be any int.
void DecodeSkyTemp(Tavrel& t, const AnswerBlock& b) {
  sharedDataType& s = t.sharedData;
  t.TVL_DebugPrintf(2, "Sky temp: [%s] ->", b.field);
  s.skyTemp.Add(SaturatingSub(b.value, s.IROffset));
  t.TVL_DebugPrintfNoDateTime(2, "{%lf" TVL_DEG "C}\n", s.skyTemp.Get() / 100.0);
}

void DecodeIrSensorTemp(Tavrel& t, const AnswerBlock& b) {
  sharedDataType& s = t.sharedData;
  t.TVL_DebugPrintf(2, "IR/Ambient sensor temp: [%s] ->", b.field);
  if (b.value < kIrSensorMinPC || b.value > kIrSensorMaxPC) {
    // One reading out of range is enough here, with no count of failures as for humidity and
    // pressure. An ambient taken from this sensor moves to the lowest-of-three rule.
    if (s.AmbSource == ambInfrared) s.AmbSource = ambLowest;
    s.irSensorTemp.ResetTo(s.unkTemp);
    return;
  }
  s.irSensorTemp.Add(b.value);
  // Must follow the Add, since UpdateAmbientTemp reads irSensorTemp back.
  t.UpdateAmbientTemp(ambInfrared);
  t.TVL_DebugPrintfNoDateTime(2, "{%lf}\n", s.irSensorTemp.Get() / 100.0);
}

void DecodeOldAmbientTemp(Tavrel& t, const AnswerBlock& b) {
  t.TVL_DebugPrintf(2, "NO IMPLEMENTADO! Fw v 1.x. Ambient temp: [%s] ->", b.field);
}

void DecodeHeaterDuty(Tavrel& t, const AnswerBlock& b) {
  t.sharedData.rainHeaterDuty = b.value;
  t.TVL_DebugPrintf(2, "Rain heater PWM duty: [%s] ->", b.field);
  t.TVL_DebugPrintfNoDateTime(2, "{%i}\n", t.sharedData.rainHeaterDuty);
}

void DecodeRainFrequency(Tavrel& t, const AnswerBlock& b) {
  sharedDataType& s = t.sharedData;
  t.TVL_DebugPrintf(2, "Rain frequency: [%s] ->", b.field);
  s.rainFreq.Add(b.value);
  t.TVL_DebugPrintfNoDateTime(2, "{%i}\n", s.rainFreq.Get());
}

void DecodeWindPresent(Tavrel& t, const AnswerBlock& b) {
  sharedDataType& s = t.sharedData;
  s.anemoPresent = b.value;
  if (b.value == 0) s.windSpeed.ResetTo(0);
  t.TVL_DebugPrintf(2, "Wind sensor present [%s] ->", b.field);
  t.TVL_DebugPrintfNoDateTime(2, "%s\n", s.anemoPresent ? "Si" : "No");
}

void DecodeWindSpeed(Tavrel& t, const AnswerBlock& b) {
  sharedDataType& s = t.sharedData;
  int speed = b.value;
  // Zero skips the calibration, or the offset would turn calm into 3 km/h. A raw 10 gives 8.4, cut
  // to 8, plus 3: 11.
  if (s.AnemoModel == kAnemoScaledModel && speed != 0) {
    speed = SaturatingAdd(TruncToInt(speed * kAnemoScale, 0), kAnemoOffset);
  }
  t.TVL_DebugPrintf(2, "Wind speed [%s] ->", b.field);
  s.windSpeed.Add(speed);
  t.TVL_DebugPrintfNoDateTime(2, "{%iKm/h} Gust{%iKm/h}\n", s.windSpeed.Get(), s.windSpeed.Max());
}
