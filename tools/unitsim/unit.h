// The unit itself: what it is fitted with, what it has been programmed
// with, and the answer it gives to each command.
#ifndef PLIM_TOOLS_UNITSIM_UNIT_H
#define PLIM_TOOLS_UNITSIM_UNIT_H

#include <string>
#include <vector>

#include "tools/unitsim/model.h"
#include "tools/unitsim/protocol.h"

namespace unitsim {

enum class HumidityForm { kNone, kHiRes, kDuty };

struct UnitConfig {
  std::string firmware = "5.88";
  std::string name = "SIMUNIT";  // internal name
  int serial = 1234;
  Constants constants;
  int trueSupply = 500;  // hundredths of a volt
  int trueZener = 280;   // hundredths of a volt
  HumidityForm humidity = HumidityForm::kHiRes;
  bool pressure = true;
  bool tsl = false;
  int anemometer = 1;  // 0 none, else the model (1 or 2)
  int shutdownDelay = 60;
  int shutdownSwitch = 2;  // 0 open, 1 closed, 2 no change
  int shutdownPercent = 25;
  bool relayClosed = false;
  long errors[4] = {0, 0, 0, 0};
};

// Firmware text ("5.88") as the number 588; 0 when it is not of that form.
int FirmwareNumber(const std::string& text);

class Unit {
 public:
  Unit(const UnitConfig& config, Model* model) : cfg_(config), model_(model) {}

  // The full answer to `command`, or "" when the unit does not know the
  // command (it then stays silent). Relay changes and programming go to
  // `events` as log texts.
  std::string Answer(const std::string& command, std::vector<std::string>* events);

  UnitConfig& config() { return cfg_; }
  const UnitConfig& config() const { return cfg_; }

 private:
  std::string Analog(const Readings& r) const;
  std::string Humidity(const Readings& r) const;
  std::string HumidityTemp(const Readings& r) const;
  std::string Relay(bool closed, std::vector<std::string>* events);
  bool Program(const std::string& command, std::vector<std::string>* events);

  UnitConfig cfg_;
  Model* model_;
};

}  // namespace unitsim

#endif
