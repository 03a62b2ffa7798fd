/*
 * Answers one complete command with the bytes the unit would send, reading physical values from
 * the model and settings from cfg_. Answer sorts commands by their first letter: Program takes the
 * ones that write stored settings, P sets the heater, and the rest must be a letter and "!". An
 * empty string means no answer, which is how malformed, unknown and firmware-gated commands end.
 * Changes worth logging go to the caller through `events`.
 */
#include "tools/unitsim/unit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace unitsim {

namespace {

// Firmware from which the unit has the humidity commands, the pressure
// commands and the wind commands.
constexpr int kFirstHumidityFirmware = 560;
constexpr int kFirstPressureFirmware = 582;
constexpr int kFirstWindFirmware = 500;
// What a duty-form humidity sensor reads when it is missing: its line stuck.
constexpr long kDutyStuck = 100;

bool AllDigits(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i) {
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// The casts matter where char is signed: a byte such as 0xC8 would otherwise widen to a negative
// number. The bytes 01 18 give 280. The caller checks the length first.
int Be16(const std::string& s, size_t at) {
  return (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
}

void PutBe16(std::string* s, uint16_t v) {
  *s += static_cast<char>(v >> 8);
  *s += static_cast<char>(v & 0xFF);
}

}  // namespace

// Gives major x 100 plus two decimals, so "5.88" is 588 and "5.6" is 560, which compares correctly
// with the thresholds above. Text without digits before a dot gives 0, which turns off every
// firmware-gated command.
int FirmwareNumber(const std::string& text) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || !AllDigits(text, 0, dot)) return 0;
  const int major = atoi(text.substr(0, dot).c_str());
  int m1 = 0, m2 = 0;
  if (dot + 1 < text.size() && isdigit(static_cast<unsigned char>(text[dot + 1]))) {
    m1 = text[dot + 1] - '0';
  }
  if (dot + 2 < text.size() && isdigit(static_cast<unsigned char>(text[dot + 2]))) {
    m2 = text[dot + 2] - '0';
  }
  return std::min(major, 99) * 100 + m1 * 10 + m2;
}

std::string Unit::Analog(const Readings& r) const {
  // Uses the true voltages, not the programmed zener constant. With 500 and 280 the count is 572,
  // from which a zener constant of 280 reads back as 500; programming another constant changes
  // that reading but not the count.
  std::string a = NumberBlock('6', ZenerAdc(cfg_.trueSupply, cfg_.trueZener));
  a += NumberBlock('4', LdrAdc(r.light, cfg_.constants));
  a += NumberBlock('5', ThermistorAdc(r.plateTemp, cfg_.constants));
  if (cfg_.tsl) {
    a += NumberBlock('8', model_->Failing(Sensor::kTsl) ? kNoSensor : TslCount(r.sqm, r.ambient));
  }
  return a;
}

// The 'h' in byte 2 marks the high-resolution form. At 50 % that form sends 29360 and the duty
// form 44.80. Real duty values stop at 99.99, so 100 can only mean a missing sensor. With no
// sensor fitted, the high-resolution form is used, carrying kNoSensor.
std::string Unit::Humidity(const Readings& r) const {
  const bool missing = cfg_.humidity == HumidityForm::kNone || model_->Failing(Sensor::kHum);
  if (cfg_.humidity == HumidityForm::kDuty) {
    return missing ? NumberBlock('h', kDutyStuck) : RealBlock('h', HumidityDuty(r.hum), 2);
  }
  return NumberBlock('h', missing ? kNoSensor : HumidityHiRes(r.hum), 'h');
}

std::string Unit::HumidityTemp(const Readings& r) const {
  const bool missing = cfg_.humidity == HumidityForm::kNone || model_->Failing(Sensor::kHum);
  if (cfg_.humidity == HumidityForm::kDuty) {
    return missing ? NumberBlock('t', kDutyStuck) : RealBlock('t', HumTempDuty(r.humTemp), 2);
  }
  return NumberBlock('t', missing ? kNoSensor : HumTempHiRes(r.humTemp), 'h');
}

std::string Unit::Relay(bool closed, std::vector<std::string>* events) {
  // Asking for the state the relay already has is answered as usual but logs no event.
  if (closed != cfg_.relayClosed) {
    cfg_.relayClosed = closed;
    events->push_back(closed ? "relay closed" : "relay open");
  }
  return std::string(closed ? NumberBlock('Y', 0) : NumberBlock('X', 0)) + EndBlock();
}

// Each branch checks the whole command before it writes, so a refused one leaves the settings
// untouched and logs nothing.
bool Unit::Program(const std::string& c, std::vector<std::string>* events) {
  char text[160];
  if (c[0] == 'L') {
    if (c.size() != kBinaryCommandSize || c[13] != '!') return false;
    Constants& k = cfg_.constants;
    k.zener = Be16(c, 1);
    k.ldrMaxRes = Be16(c, 3);
    k.ldrPullUp = Be16(c, 5);
    k.rainBeta = Be16(c, 7);
    k.rainResAt25 = Be16(c, 9);
    k.rainPullUp = Be16(c, 11);
    snprintf(text, sizeof text, "programmed constants %d %d %d %d %d %d", k.zener, k.ldrMaxRes,
             k.ldrPullUp, k.rainBeta, k.rainResAt25, k.rainPullUp);
  } else if (c[0] == 'l') {
    if (c.size() != kBinaryCommandSize || c[13] != '!') return false;
    cfg_.shutdownDelay = Be16(c, 1);
    // The switch travels as an ASCII digit, but the percentage after it as a raw byte.
    cfg_.shutdownSwitch = static_cast<unsigned char>(c[3]) - '0';
    cfg_.shutdownPercent = static_cast<unsigned char>(c[4]);
    snprintf(text, sizeof text, "programmed auto-shutdown %d %d %d", cfg_.shutdownDelay,
             cfg_.shutdownSwitch, cfg_.shutdownPercent);
  } else {  // "J" digits, blanks, "!"
    size_t digits = 1;
    while (digits < c.size() && isdigit(static_cast<unsigned char>(c[digits]))) ++digits;
    // Accepts one to nine digits, so the number fits an int; `digits` is the index just past the
    // last one. "J1234   !" gives 5, and the four characters from index 1 are the serial.
    if (digits == 1 || digits > 10 || c.back() != '!') return false;
    for (size_t i = digits; i + 1 < c.size(); ++i) {
      if (c[i] != ' ') return false;
    }
    cfg_.serial = atoi(c.substr(1, digits - 1).c_str());
    snprintf(text, sizeof text, "programmed serial %d", cfg_.serial);
  }
  events->push_back(text);
  return true;
}

std::string Unit::Answer(const std::string& c, std::vector<std::string>* events) {
  if (c.empty()) return "";
  const int fw = FirmwareNumber(cfg_.firmware);
  // Taken once, so all blocks of one answer describe the same moment.
  const Readings r = model_->Now();
  if (c[0] == 'L' || c[0] == 'l' || c[0] == 'J') {
    return Program(c, events) ? EndBlock() : "";
  }
  if (c[0] == 'P') {
    // Three to six characters leave room for one to four digits. atoi stops at the "!".
    if (c.size() < 3 || c.size() > 6 || c.back() != '!' || !AllDigits(c, 1, c.size() - 1)) {
      return "";
    }
    model_->SetHeaterPower(atoi(c.substr(1).c_str()));
    // Read back after the set, so the answer carries the duty the model now holds.
    return NumberBlock('Q', model_->duty()) + EndBlock();
  }
  if (c.size() != 2 || c[1] != '!') return "";
  const std::string end = EndBlock();
  const bool hasWind = fw >= kFirstWindFirmware;
  const bool windHere = cfg_.anemometer != 0 && !model_->Failing(Sensor::kWind);
  const bool presHere = cfg_.pressure && !model_->Failing(Sensor::kPres);
  switch (c[0]) {
    case 'A':
      return TextBlock('N', cfg_.name) + end;
    case 'B':
      // Padded on the left to right-align the text. The max keeps a version longer than 12
      // characters from turning into a huge pad count; Block then cuts it.
      return Block('V', ' ', std::string(std::max(0, 12 - static_cast<int>(cfg_.firmware.size())), ' ') +
                                 cfg_.firmware);
    case 'C':
      return Analog(r) + end;
    case 'D': {
      std::string a;
      for (int i = 0; i < 4; ++i) a += NumberBlock('E', cfg_.errors[i], static_cast<char>('1' + i));
      return a + end;
    }
    case 'E':
      return NumberBlock('R', std::lround(std::max(0.0, std::min(r.rainFreq, 99999.0)))) + end;
    case 'F':
      return std::string(cfg_.relayClosed ? NumberBlock('Y', 0) : NumberBlock('X', 0)) + end;
    case 'G':
      return Relay(false, events);
    case 'H':
      return Relay(true, events);
    case 'K': {
      char field[32];
      // The number fills 13 characters, one more than NumberBlock offers, which with "!K" makes
      // the 15 bytes of a block.
      snprintf(field, sizeof field, "%13d", cfg_.serial);
      return std::string("!K") + field;
    }
    case 'M': {
      const Constants& k = cfg_.constants;
      std::string b = "!M";
      // Same order and byte order as the L command, so what L stored comes back unchanged.
      for (uint16_t v : {k.zener, k.ldrMaxRes, k.ldrPullUp, k.rainBeta, k.rainResAt25, k.rainPullUp}) {
        PutBe16(&b, v);
      }
      return b + ' ';
    }
    case 'Q':
      return NumberBlock('Q', model_->duty()) + end;
    case 'S':
      return NumberBlock('1', model_->Failing(Sensor::kIr) ? kNoSensor : Hundredths(r.sky)) + end;
    case 'T':
      return NumberBlock('2', model_->Failing(Sensor::kIr) ? kNoSensor : Hundredths(r.irBody)) + end;
    case 'V': {
      if (!hasWind) return "";
      const int kmh = static_cast<int>(std::lround(std::max(0.0, std::min(r.wind, 999.0))));
      // For model 2, 20 km/h is sent as 21: 21 x 0.84 cut to 17, plus 3, is 20. A missing
      // anemometer sends 0 here, and the 'v' command tells it from calm air.
      const long raw = !windHere ? 0 : (cfg_.anemometer == 2 ? WindModel2(kmh) : kmh);
      return NumberBlock('w', raw) + end;
    }
    case 'v':
      return hasWind ? NumberBlock('v', windHere ? 1 : 0) + end : "";
    case 'd':
      return TextBlock('d', "sim ok") + end;
    case 'h':
      return fw >= kFirstHumidityFirmware ? Humidity(r) + end : "";
    case 't':
      return fw >= kFirstHumidityFirmware ? HumidityTemp(r) + end : "";
    case 'p':
      if (fw < kFirstPressureFirmware) return "";
      // 1013.25 hPa goes out as 16212.
      return NumberBlock('p', presHere ? PressureSixteenths(r.pres) : kNoSensor) + end;
    case 'q':
      if (fw < kFirstPressureFirmware) return "";
      return NumberBlock('q', presHere ? Hundredths(r.presTemp) : kNoSensor) + end;
    case 'm': {
      std::string field;
      // The delay is split over two places: its high byte goes in byte 2 of the block and its low
      // byte starts the field. A delay of 300 (0x012C) sends 01 there and 2C here, followed by
      // switch and percentage as in the l command.
      field += static_cast<char>(cfg_.shutdownDelay & 0xFF);
      field += static_cast<char>('0' + cfg_.shutdownSwitch);
      field += static_cast<char>(cfg_.shutdownPercent & 0xFF);
      field.resize(12, ' ');
      return Block('m', static_cast<char>((cfg_.shutdownDelay >> 8) & 0xFF), field) + end;
    }
    case 'z':
      return end;
    default:
      return "";
  }
}

}  // namespace unitsim
