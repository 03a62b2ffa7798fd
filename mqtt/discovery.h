// Home Assistant's MQTT discovery for one station: one device, a sensor per
// reading the unit has, a binary sensor for the decision and one per
// verdict, all tied to the station's availability.
#ifndef PLIM_MQTT_DISCOVERY_H
#define PLIM_MQTT_DISCOVERY_H

#include <string>
#include <vector>

#include "publish/record_view.h"

struct StationNames {
  std::string stationId;        // "unit1234"
  std::string baseTopic;        // "plim/unit1234"
  std::string discoveryPrefix;  // "homeassistant"
  std::string deviceName;       // "plim unit1234"
  std::string version;          // plim-mqtt's
  int expireAfter = 0;          // seconds without a state before a sensor is unavailable

  std::string StateTopic() const { return baseTopic + "/state"; }
  std::string SafeTopic() const { return baseTopic + "/safe"; }
  std::string AvailabilityTopic() const { return baseTopic + "/availability"; }
  // Where Home Assistant says it (re)started.
  std::string StatusTopic() const { return discoveryPrefix + "/status"; }
};

struct DiscoveryMessage {
  std::string topic;
  std::string payload;  // empty: removes the entity
};

// Every config of the station as the record `v` shows the unit: a sensor the
// unit lacks gets the empty payload that removes it, a quantity no unit
// measures is not there at all. Nothing while the record is unreadable: the
// unit's sensors are not known then.
std::vector<DiscoveryMessage> DiscoveryMessages(const StationNames& names, const StationView& v);

#endif
