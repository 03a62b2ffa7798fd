#include "tools/unitsim/protocol.h"

#include <cmath>
#include <cstdio>

namespace unitsim {

namespace {

// Sky-brightness settings the daemon ships with; a unit cannot know the
// ones configured, so scenarios speak in these.
constexpr double kDarkReference = 19.6;
constexpr double kSqmGain = 2.5;
constexpr double kPulsesIn1Hz = 250000.0;
// At and above this the daemon takes the light frequency as unknown.
constexpr long kTslError = 536870910;
// What a 12-character field holds at most.
constexpr double kFieldMax = 99999999.0;

long Bounded(double v, double lo, double hi) {
  if (!std::isfinite(v)) return static_cast<long>(lo);
  if (v < lo) v = lo;
  if (v > hi) v = hi;
  return std::lround(v);
}

}  // namespace

std::string Block(char code, char sub, const std::string& field12) {
  std::string b;
  b.reserve(kBlockSize);
  b += '!';
  b += code;
  b += sub;
  b += field12.substr(0, 12);
  b.resize(kBlockSize, ' ');
  return b;
}

std::string NumberBlock(char code, long value, char sub) {
  char field[32];
  snprintf(field, sizeof field, "%12ld", value);
  return Block(code, sub, field);
}

std::string RealBlock(char code, double value, int decimals, char sub) {
  char field[64];
  if (!std::isfinite(value)) value = 0;
  if (value > kFieldMax) value = kFieldMax;
  if (value < -kFieldMax) value = -kFieldMax;
  snprintf(field, sizeof field, "%12.*f", decimals, value);
  return Block(code, sub, field);
}

std::string TextBlock(char code, const std::string& text) {
  char field[32];
  snprintf(field, sizeof field, "%-12.12s", text.c_str());
  return Block(code, ' ', field);
}

std::string EndBlock() { return std::string("!\x11") + std::string(12, ' ') + "0"; }

void CommandReader::Feed(const char* data, size_t n, std::vector<std::string>* out) {
  for (size_t i = 0; i < n; ++i) {
    partial_ += data[i];
    const char first = partial_[0];
    if (first == 'L' || first == 'l') {
      if (partial_.size() == kBinaryCommandSize) out->push_back(TakePartial());
    } else if (data[i] == '!' || partial_.size() >= kMaxTextCommand) {
      out->push_back(TakePartial());
    }
  }
}

std::string CommandReader::TakePartial() {
  std::string p;
  p.swap(partial_);
  return p;
}

std::string Escape(const std::string& bytes) {
  std::string out;
  for (unsigned char ch : bytes) {
    if (ch > 0x20 && ch < 0x7f && ch != '\\') {
      out += static_cast<char>(ch);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", ch);
      out += hex;
    }
  }
  return out;
}

long ZenerAdc(int trueSupply, int trueZener) {
  if (trueSupply <= 0) return 1023;
  // Rounded down: the daemon's integer quotient then comes out at the true
  // supply, not one below it.
  return Bounded(std::floor(trueZener * 1023.0 / trueSupply + 1e-9), 1, 1023);
}

long LdrAdc(double resistance, const Constants& c) {
  const int pullUp = c.daemonLdrPullUp();
  if (pullUp <= 0 || !(resistance > 0)) return 1022;
  return Bounded(1023.0 / (1.0 + pullUp / resistance), 1, 1022);
}

long ThermistorAdc(double celsius, const Constants& c) {
  const int pullUp = c.daemonRainPullUp();
  const int res25 = c.daemonRainResAt25();
  if (pullUp <= 0 || res25 <= 0 || c.rainBeta == 0 || !(celsius > -273.0)) return 511;
  const double h = 1.0 / (celsius + 273.15);
  const double x = std::exp((h - 1.0 / 298.15) * c.rainBeta);
  const double q = pullUp / (x * res25);
  const long nearest = Bounded(1023.0 / (q + 1.0), 1, 1022);
  // The daemon keeps whole degrees, cut toward zero: of the counts around
  // the exact one, take the one that reads nearest the middle of the
  // intended degree, so the cut lands on it.
  const double aim = std::trunc(celsius) + (celsius >= 0 ? 0.5 : -0.5);
  long best = nearest;
  double bestErr = 1e9;
  for (long r = std::max(1L, nearest - 2); r <= std::min(1022L, nearest + 2); ++r) {
    const double qr = 1023.0 / r - 1.0;
    const double hr = std::log(pullUp / qr / res25) / c.rainBeta + 1.0 / 298.15;
    const double err = std::fabs(1.0 / hr - 273.15 - aim);
    if (err < bestErr) best = r, bestErr = err;
  }
  return best;
}

long TslCount(double magnitude, double ambientC) {
  const double v = magnitude + 0.042 - 0.00212 * ambientC;
  const double f = kPulsesIn1Hz / std::pow(10.0, (kDarkReference - v) / kSqmGain);
  return Bounded(f, 1, kTslError - 1);
}

long HumidityHiRes(double rh) { return Bounded((rh + 6.0) * 65536.0 / 125.0, 0, 65534); }

double HumidityDuty(double rh) {
  const double d = (rh + 6.0) * 100.0 / 125.0;
  return d < 0 ? 0 : (d > 99.99 ? 99.99 : d);
}

long HumTempHiRes(double celsius) {
  return Bounded((celsius * 100.0 + 4685.0) * 65536.0 / 17572.0, 0, 65534);
}

double HumTempDuty(double celsius) {
  const double d = (celsius * 100.0 + 4685.0) / 175.72;
  return d < 0 ? 0 : (d > 99.99 ? 99.99 : d);
}

long PressureSixteenths(double hpa) { return Bounded(hpa * 16.0, 0, 65534); }

long WindModel2(int kmh) {
  if (kmh <= 3) return 0;
  // The smallest raw value the daemon maps to at least kmh.
  long v = static_cast<long>((kmh - 3) / 0.84);
  while (static_cast<long>(v * 0.84) + 3 < kmh) ++v;
  return v;
}

long Hundredths(double celsius) { return Bounded(celsius * 100.0, -999999, 999999); }

}  // namespace unitsim
