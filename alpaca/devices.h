// The two Alpaca devices, observingconditions/0 and safetymonitor/0: every
// member's answer to a GET or PUT, from the station view of the moment.
#ifndef PLIM_ALPACA_DEVICES_H
#define PLIM_ALPACA_DEVICES_H

#include <atomic>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "alpaca/params.h"
#include "alpaca/station_view.h"

// ASCOM error numbers, answered with HTTP 200.
constexpr int kErrNotImplemented = 0x400;
constexpr int kErrInvalidValue = 0x401;
constexpr int kErrValueNotSet = 0x402;
constexpr int kErrNotConnected = 0x407;
constexpr int kErrInvalidOperation = 0x40B;
constexpr int kErrActionNotImplemented = 0x40C;

struct AlpacaAnswer {
  int httpStatus = 200;
  std::string reason;  // the plain-text body of a 400
  bool hasValue = false;
  nlohmann::json value;
  int errorNumber = 0;
  std::string errorMessage;
};

struct DeviceIdentity {
  std::string version;
  std::string conditionsId;  // UniqueIDs, stable across restarts
  std::string safetyId;
};

enum class AlpacaDevice { kObservingConditions, kSafetyMonitor };

struct ConfiguredDevice {
  AlpacaDevice device;
  const char* urlType;  // "observingconditions"
  const char* type;     // "ObservingConditions"
  const char* name;
};
const ConfiguredDevice* ConfiguredDevices();  // two entries
constexpr int kConfiguredDeviceCount = 2;

class AlpacaDevices {
 public:
  AlpacaDevices(std::function<StationView()> look, DeviceIdentity identity);

  // `isPut` false for GET. `type` and `member` as in the URL, `number` the
  // device number's text. A 400 answer for anything malformed.
  AlpacaAnswer Handle(bool isPut, const std::string& type, const std::string& number,
                      const std::string& member, const AlpacaParams& params);

  const DeviceIdentity& identity() const { return identity_; }

 private:
  AlpacaAnswer Common(AlpacaDevice d, bool isPut, const std::string& member,
                      const AlpacaParams& params, bool* handled);
  AlpacaAnswer Conditions(bool isPut, const std::string& member, const AlpacaParams& params);
  AlpacaAnswer Safety(bool isPut, const std::string& member, const AlpacaParams& params);

  std::function<StationView()> look_;
  DeviceIdentity identity_;
  // Connected state, per device and shared by every client, as ASCOM keeps it.
  std::atomic<bool> connected_[2];
};

#endif
