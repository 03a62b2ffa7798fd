/*
 * Works out what the sensors would measure as scenario time passes. Targets computes the
 * scenario's values from the time and the settings, Apply lays the fixed values over them, and
 * Advance steps the plate's temperature and wetness, which depend on their own past. Now combines
 * these into one Readings without moving the clock, so time passes only through Advance.
 */
#include "tools/unitsim/model.h"

#include <algorithm>
#include <cmath>

namespace unitsim {

namespace {

// Plate: full heater duty holds it this far above the air; it follows its
// equilibrium with this time constant (scenario seconds).
constexpr double kPlateRise = 30.0;
constexpr double kPlateTau = 30.0;
// Rain cools the plate by up to this much.
constexpr double kRainChill = 2.0;
// Wetting per second under a downpour; drying per second of a plate at air
// temperature, faster by a quarter for each degree it is warmer.
constexpr double kWetRate = 0.2;
constexpr double kDryRate = 0.02;
// Plate frequency dry and soaked.
constexpr double kDryFreq = 3400.0;
constexpr double kWetFreq = 900.0;
// Integration step, scenario seconds; and the most one Advance covers.
constexpr double kStep = 0.5;
// Caps the loop in Advance at about 43200 steps.
constexpr double kMaxAdvance = 6 * 3600.0;

// Indexed by Sensor, so the order must match the enum.
const char* const kSensorNames[] = {"ir", "hum", "pres", "wind", "tsl"};
// A key added here also needs a branch in Apply, or Override takes it without effect; "platetemp"
// and "rainfreq" are handled in Advance and Now instead.
const char* const kKeys[] = {"ambient", "sky", "irtemp", "hum", "humtemp", "pres", "prestemp",
                             "wind", "light", "sqm", "rain", "rainfreq", "platetemp"};

double Lerp(double a, double b, double f) { return a + (b - a) * f; }

double Clamp01(double f) { return f < 0 ? 0 : (f > 1 ? 1 : f); }

// A fixed pseudo-random number in 0..1 for slot n.
double Noise(unsigned seed, long n) {
  // Depends on seed and slot alone, so a gust keeps its strength however often its slot is asked
  // for.
  unsigned long x = static_cast<unsigned long>(n) * 2654435761UL + seed * 40503UL + 12345UL;
  x ^= x >> 13;
  x *= 1274126177UL;
  x ^= x >> 16;
  return static_cast<double>(x & 0xFFFF) / 65535.0;
}

}  // namespace

bool SensorByName(const std::string& name, Sensor* out) {
  for (int i = 0; i < static_cast<int>(Sensor::kCount); ++i) {
    if (name == kSensorNames[i]) {
      *out = static_cast<Sensor>(i);
      return true;
    }
  }
  return false;
}

const char* SensorName(Sensor s) { return kSensorNames[static_cast<int>(s)]; }

Model::Model() : plateTemp_(Readings().ambient) {}

bool Model::SetScenario(const std::string& name) {
  static const char* const kNames[] = {"clear", "clouds", "rain",       "dawn",
                                       "gusty", "humid",  "sensorfail", "demo"};
  for (const char* n : kNames) {
    if (name == n) {
      scenario_ = name;
      // Only the clock restarts; plate temperature, wetness and overrides carry over into the new
      // scenario.
      time_ = 0.0;
      return true;
    }
  }
  return false;
}

double Model::Frac(double t) const { return duration_ > 0 ? Clamp01(t / duration_) : 1.0; }

std::string Model::Phase() const {
  const double t = time_;
  const double d = duration_;
  // These limits must match those in Targets. With a duration of 300, rain falls from 75 to 225.
  if (scenario_ == "rain") return t < d / 4 ? "clouds" : (t < 3 * d / 4 ? "rain" : "after");
  if (scenario_ == "sensorfail") return t < d / 3 ? "ok" : (t < 2 * d / 3 ? "failed" : "back");
  if (scenario_ == "demo") {
    const double p = phase_ > 0 ? phase_ : 1;
    if (t < p) return "clear";
    if (t < 2 * p) return "cloudy";
    if (t < 3 * p) return "rain";
    return "clear-again";
  }
  return scenario_;
}

Readings Model::Targets(double t) const {
  Readings r;  // a clear, calm, dark night
  const double f = Frac(t);
  if (scenario_ == "clouds") {
    r.sky = Lerp(-22.0, 3.0, f);
    r.hum = Lerp(55.0, 70.0, f);
    r.sqm = Lerp(21.0, 19.0, f);
  } else if (scenario_ == "rain") {
    const double d = duration_;
    r.sky = Lerp(-22.0, 3.0, Clamp01(t / (d / 4)));
    if (t >= d / 4 && t < 3 * d / 4) {
      r.rain = 1.0;
      r.hum = 92.0;
      r.ambient = 8.5;
    }
  } else if (scenario_ == "dawn") {
    // Falls by four decades: 20000 at the start, 200 halfway, 2 at the end.
    r.light = 20000.0 * std::pow(10.0, -4.0 * f);
    r.sqm = Lerp(21.0, 5.0, f);
    r.ambient = Lerp(8.0, 10.0, f);
    r.sky = Lerp(-22.0, -15.0, f);
  } else if (scenario_ == "gusty") {
    const long slot = static_cast<long>(t / 7.0);
    double gust = 0;
    // Each 7-second slot ends in a 2-second gust: slot 1 covers 7 to 14 and blows from 12, adding
    // 10 to 25 km/h.
    if (std::fmod(t, 7.0) >= 5.0) gust = 10.0 + 15.0 * Noise(seed_, slot);
    r.wind = 15.0 + 8.0 * std::sin(2 * M_PI * t / 40.0) + gust;
  } else if (scenario_ == "humid") {
    r.hum = Lerp(75.0, 97.0, f);
    r.ambient = Lerp(8.0, 5.0, f);
    r.sky = Lerp(-22.0, -14.0, f);
  } else if (scenario_ == "demo") {
    const double p = phase_ > 0 ? phase_ : 1;
    if (t >= p && t < 2 * p) {
      // The clouds arrive in the first third of the phase: with 45 s phases, between 45 and 60.
      r.sky = Lerp(-22.0, -2.0, Clamp01((t - p) / (p / 3)));
      r.hum = 70.0;
    } else if (t >= 2 * p && t < 3 * p) {
      r.sky = 3.0;
      r.rain = 1.0;
      r.hum = 92.0;
    }
  }
  r.irBody = r.ambient + 0.3;
  r.humTemp = r.ambient;
  r.presTemp = r.ambient + 1.0;
  return r;
}

void Model::Advance(double realSeconds) {
  // Written as a negation so that NaN is turned away along with zero and negative times.
  if (!(realSeconds > 0)) return;
  double left = std::min(realSeconds * scale_, kMaxAdvance);
  const auto fixedPlate = overrides_.find("platetemp");
  while (left > 0) {
    const double dt = std::min(left, kStep);
    left -= dt;
    time_ += dt;
    Readings r = Targets(time_);
    Apply(&r);
    if (fixedPlate != overrides_.end()) {
      plateTemp_ = fixedPlate->second;
    } else {
      // At an ambient of 10, full duty in a downpour aims for 10 + 30 - 2 = 38 degrees.
      const double eq = r.ambient + kPlateRise * duty_ / 1023.0 - kRainChill * r.rain;
      // The exponential step cannot overshoot; half a second closes about 1.7 % of the gap.
      plateTemp_ += (eq - plateTemp_) * (1.0 - std::exp(-dt / kPlateTau));
    }
    const double warmth = std::max(0.0, plateTemp_ - r.ambient);
    wetness_ += dt * (kWetRate * r.rain - kDryRate * (1.0 + warmth / 4.0) * wetness_);
    wetness_ = Clamp01(wetness_);
  }
}

// A commanded 1024 becomes 1023, the divisor in Advance, so the heater's share never passes
// kPlateRise.
void Model::SetHeaterPower(int power) { duty_ = std::max(0, std::min(power, 1023)); }

bool Model::KnownKey(const std::string& key) {
  for (const char* k : kKeys) {
    if (key == k) return true;
  }
  return false;
}

bool Model::Override(const std::string& key, double value) {
  if (!KnownKey(key) || !std::isfinite(value)) return false;
  overrides_[key] = value;
  // Shows in Now at once, without waiting for Advance; after Unset the plate drifts on from this
  // value.
  if (key == "platetemp") plateTemp_ = value;
  return true;
}

bool Model::Unset(const std::string& key) {
  if (key == "all") {
    overrides_.clear();
    return true;
  }
  return overrides_.erase(key) > 0;
}

bool Model::Failing(Sensor s) const {
  if (failed_[static_cast<int>(s)]) return true;
  return scenario_ == "sensorfail" && s == failSensor_ && Phase() == "failed";
}

void Model::Apply(Readings* r) const {
  // The map walks its keys in sorted order, so a fixed "irtemp" comes after "ambient" and replaces
  // the value derived from it.
  for (const auto& [key, v] : overrides_) {
    if (key == "ambient") {  // first in key order: the sensors near the air follow it
      r->ambient = v;
      r->irBody = v + 0.3;
      r->humTemp = v;
      r->presTemp = v + 1.0;
    } else if (key == "sky") r->sky = v;
    else if (key == "irtemp") r->irBody = v;
    else if (key == "hum") r->hum = v;
    else if (key == "humtemp") r->humTemp = v;
    else if (key == "pres") r->pres = v;
    else if (key == "prestemp") r->presTemp = v;
    else if (key == "wind") r->wind = v;
    else if (key == "light") r->light = v;
    else if (key == "sqm") r->sqm = v;
    else if (key == "rain") r->rain = Clamp01(v);
  }
}

Readings Model::Now() const {
  Readings r = Targets(time_);
  Apply(&r);
  r.plateTemp = plateTemp_;
  r.rainFreq = Lerp(kDryFreq, kWetFreq, wetness_);
  const auto freq = overrides_.find("rainfreq");
  // Replaces the result only; wetness_ goes on changing underneath.
  if (freq != overrides_.end()) r.rainFreq = freq->second;
  return r;
}

}  // namespace unitsim
