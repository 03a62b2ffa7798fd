// What plim-mqtt says of the station, built from the published record alone:
// the state JSON, the safe payload and the availability. The verdicts and
// the decision are the daemon's; nothing here judges.
#ifndef PLIM_MQTT_STATION_STATE_H
#define PLIM_MQTT_STATION_STATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "publish/record_view.h"

// One reading of the state JSON. The key names its unit.
struct MqttReading {
  const char* key;           // "temperature_c"
  const char* label;         // "Ambient temperature"
  const char* unit;          // "°C"
  const char* deviceClass;   // Home Assistant's sensor class; null: none fits
  Reading (*read)(const StationView& view);
};
const std::vector<MqttReading>& MqttReadings();

// The payloads of <base>/safe and <base>/availability.
constexpr const char* kSafeOn = "ON";    // safe: the decision, of a fresh record
constexpr const char* kSafeOff = "OFF";  // unsafe, stale or unreadable
constexpr const char* kOnline = "online";
constexpr const char* kOffline = "offline";

// Safe exactly when plim-alpaca's issafe is true.
const char* SafePayload(const StationView& v);
// Online while the record tells the present.
const char* AvailabilityPayload(const StationView& v);

// "safe", "unsafe", or empty for unknown.
const char* VerdictText(int32_t verdict);

// The state JSON. `changeKey` (may be null) gets the same text without the
// record's time and age: two cycles with the same key said nothing new.
std::string StateJson(const StationView& v, int64_t now, std::string* changeKey);

// The unit's firmware as tvlinfo gives it ("5.89"); empty when not there.
std::string RecordFirmware(const TVLPersistentRecord& record);

#endif
