// The quantities of the network server's devices, each read from the
// current-readings record (publish/record_view.h) in the units observatory
// software expects.
#ifndef PLIM_ALPACA_STATION_VIEW_H
#define PLIM_ALPACA_STATION_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "publish/persistent.h"
#include "publish/record_view.h"

// One quantity of the observing-conditions device.
struct SensorInfo {
  const char* member;       // Alpaca member, "skytemperature"
  const char* name;         // its SensorName, "SkyTemperature"
  const char* label;        // for people
  const char* unit;         // as the member gives it
  const char* description;  // the sensordescription answer
  Reading (*read)(const TVLPersistentRecord& record);
  // Where the daemon publishes the quantity beside the record (the status
  // file), this reads it from the view; `read` is then the record's own.
  Reading (*readView)(const StationView& view) = nullptr;
};

// The quantity as the view tells it: through readView where there is one.
Reading ReadSensor(const SensorInfo& s, const StationView& view);

// Every quantity of the device, those no sensor gives included.
const std::vector<SensorInfo>& Sensors();
// By SensorName, in any case; null when there is none of that name.
const SensorInfo* FindSensorByName(const std::string& name);
const SensorInfo* FindSensorByMember(const std::string& member);

#endif
