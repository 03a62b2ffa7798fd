// When plim-mqtt publishes what: the retained state at each change and at
// least every interval, safe and availability when they change, the
// discovery configs when the unit's sensors change, and all of it again
// after every (re)connection and when Home Assistant restarts. The broker
// is behind a seam, so the rules are tested without one.
#ifndef PLIM_MQTT_PUBLISHER_H
#define PLIM_MQTT_PUBLISHER_H

#include <cstdint>
#include <functional>
#include <string>

#include "mqtt/discovery.h"

// Publishes one retained message; false when the client would not take it
// (the connection is gone: all is sent again after the next one).
using PublishFn = std::function<bool(const std::string& topic, const std::string& payload)>;

class StationPublisher {
 public:
  StationPublisher(StationNames names, bool discovery, int intervalSeconds, PublishFn publish)
      : names_(std::move(names)), discovery_(discovery), interval_(intervalSeconds),
        publish_(std::move(publish)) {}

  // The connection is (again) up: everything retained is sent anew.
  void Connected(const StationView& v, int64_t now);
  // Gone: nothing is sent until Connected.
  void Disconnected() { connected_ = false; }
  // Home Assistant came (back) online: its configs and the state again.
  void HomeAssistantOnline(const StationView& v, int64_t now);
  // A look at the record: sends what changed.
  void Look(const StationView& v, int64_t now);

  const StationNames& names() const { return names_; }

 private:
  bool Send(const std::string& topic, const std::string& payload);
  void Learn(const StationView& v);
  void SendDiscovery();
  void SendState(const StationView& v, int64_t now, bool force);

  StationNames names_;
  bool discovery_;
  int interval_;
  PublishFn publish_;
  bool connected_ = false;
  std::string lastKey_;
  int64_t lastStateAt_ = 0;
  std::string lastSafe_;
  std::string lastAvailability_;
  // The last record in which the unit answered: its sensors and identity
  // make the configs (a unit lost reads as one without sensors).
  StationView unit_;
  std::string unitSet_;  // what of it the configs show
  std::string sentSet_;  // the set whose configs went out on this connection
};

#endif
