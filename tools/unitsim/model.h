// The weather around the simulated unit and its rain plate: scenarios over
// time, the plate's temperature under the heater and its wetness under rain,
// values fixed from outside, and sensors failing.
#ifndef PLIM_TOOLS_UNITSIM_MODEL_H
#define PLIM_TOOLS_UNITSIM_MODEL_H

#include <map>
#include <string>

namespace unitsim {

// Sensors that can stop answering (they then report 65535).
enum class Sensor { kIr, kHum, kPres, kWind, kTsl, kCount };
bool SensorByName(const std::string& name, Sensor* out);
const char* SensorName(Sensor s);

// Physical values at one moment.
struct Readings {
  double ambient = 10.0;   // degrees C
  double sky = -22.0;      // infrared sky temperature, degrees C
  double irBody = 10.3;    // infrared sensor body, degrees C
  double hum = 55.0;       // relative humidity, %
  double humTemp = 10.0;   // humidity sensor temperature, degrees C
  double pres = 1013.25;   // absolute pressure, hPa
  double presTemp = 11.0;  // pressure sensor temperature, degrees C
  double wind = 4.0;       // km/h
  double light = 20000.0;  // light-dependent resistor, as the daemon computes it
  double sqm = 21.0;       // sky brightness, magnitudes per square arcsecond
  double rain = 0.0;       // rain intensity, 0 (none) to 1 (downpour)
  double plateTemp = 10.0; // rain plate, degrees C
  double rainFreq = 3400;  // rain plate frequency
};

class Model {
 public:
  Model();

  // Names: clear, clouds, rain, dawn, gusty, humid, sensorfail, demo.
  // Restarts the scenario clock.
  bool SetScenario(const std::string& name);
  const std::string& scenario() const { return scenario_; }
  // Scenario seconds per real second.
  void SetTimeScale(double scale) { scale_ = scale; }
  // Length of a scenario's change (clouds arriving, dawn, ...), scenario s.
  void SetDuration(double seconds) { duration_ = seconds; }
  // Length of each of the demo's four phases, scenario s.
  void SetPhase(double seconds) { phase_ = seconds; }
  void SetFailSensor(Sensor s) { failSensor_ = s; }
  void SetSeed(unsigned seed) { seed_ = seed; }

  // Moves the model on by `realSeconds`.
  void Advance(double realSeconds);
  double scenarioTime() const { return time_; }
  // The scenario's current phase ("clear", "rain", ...), for the log.
  std::string Phase() const;

  // Heater power as commanded (0..1024); the duty the unit reports.
  void SetHeaterPower(int power);
  int duty() const { return duty_; }

  // Fixes one value from outside until Unset; keys as in Readings:
  // ambient sky irtemp hum humtemp pres prestemp wind light sqm rain
  // rainfreq platetemp.
  bool Override(const std::string& key, double value);
  bool Unset(const std::string& key);  // "all" unsets every one
  static bool KnownKey(const std::string& key);

  void Fail(Sensor s, bool failing) { failed_[static_cast<int>(s)] = failing; }
  bool Failing(Sensor s) const;

  Readings Now() const;

 private:
  Readings Targets(double t) const;  // the scenario alone, no plate
  double Frac(double t) const;       // 0..1 over the scenario's change
  void Apply(Readings* r) const;     // overrides

  std::string scenario_ = "clear";
  double scale_ = 1.0;
  double duration_ = 300.0;
  double phase_ = 45.0;
  double time_ = 0.0;
  Sensor failSensor_ = Sensor::kPres;
  unsigned seed_ = 1;
  int duty_ = 0;
  double plateTemp_;
  double wetness_ = 0.0;  // 0 dry .. 1 soaked
  bool failed_[static_cast<int>(Sensor::kCount)] = {};
  std::map<std::string, double> overrides_;
};

}  // namespace unitsim

#endif
