// What the network server knows of the station: the current-readings record
// as the daemon last published it, how old it is, and each reading in the
// units observatory software expects. Nothing here decides anything: the
// verdicts and the safe decision are the daemon's.
#ifndef PLIM_ALPACA_STATION_VIEW_H
#define PLIM_ALPACA_STATION_VIEW_H

#include <cstdint>
#include <string>
#include <vector>

#include "publish/persistent.h"

struct StationView {
  bool readable = false;
  std::string error;  // why the record could not be read
  TVLPersistentRecord record{};
  int64_t ageSeconds = 0;
  int64_t staleAfterSeconds = 0;
  bool stale = true;

  bool fresh() const { return readable && !stale; }
  // The daemon's decision, and only while the record tells the present.
  bool safe() const { return fresh() && record.safe == 1; }
};

StationView LookAtStation(const std::string& recordPath, int64_t staleAfterSeconds, int64_t now);

enum class ReadingState {
  kValue,
  kUnknown,      // the daemon holds the reading as unknown
  kAbsent,       // the unit has no such sensor
  kNotMeasured,  // no sensor of the unit gives this quantity
};

struct Reading {
  ReadingState state = ReadingState::kNotMeasured;
  double value = 0;
};

// One quantity of the observing-conditions device.
struct SensorInfo {
  const char* member;       // Alpaca member, "skytemperature"
  const char* name;         // its SensorName, "SkyTemperature"
  const char* label;        // for people
  const char* unit;         // as the member gives it
  const char* description;  // the sensordescription answer
  Reading (*read)(const TVLPersistentRecord& record);
};

// Every quantity of the device, those no sensor gives included.
const std::vector<SensorInfo>& Sensors();
// By SensorName, in any case; null when there is none of that name.
const SensorInfo* FindSensorByName(const std::string& name);
const SensorInfo* FindSensorByMember(const std::string& member);

// Rain rate while the daemon's rain verdict is unsafe: the sensor tells a
// wet plate, not millimetres, so the rate is a nominal light rain.
constexpr double kNominalRainRateMmPerHour = 1.0;

// The six verdicts of the record, as the daemon judged them.
struct VerdictInfo {
  const char* key;
  const char* label;
  int32_t TVLPersistentRecord::*field;
};
const std::vector<VerdictInfo>& Verdicts();

// The text of the record's tvlinfo field, bounded by the field.
std::string RecordInfoText(const TVLPersistentRecord& record);

#endif
