// What the weather driver shows of the station: each INDI weather parameter
// with the record reading behind it and the daemon's verdict that decides its
// state. The driver holds no thresholds of its own.
#ifndef PLIM_INDI_WEATHER_PARAMS_H
#define PLIM_INDI_WEATHER_PARAMS_H

#include <libindi/indiapi.h>

#include <cstdint>
#include <vector>

#include "publish/persistent.h"
#include "publish/record_view.h"

struct WeatherParam {
  const char* name;   // the INDI parameter, "WEATHER_TEMPERATURE"
  const char* label;  // for people, with the unit
  // The span a known reading can take, so the base class's own range check
  // never disagrees with the verdicts (rain: 0 is dry, the nominal rate wet).
  double minOk;
  double maxOk;
  Reading (*read)(const TVLPersistentRecord& record);
  // The daemon's verdict for the condition the reading belongs to; null for
  // a reading the daemon does not judge.
  int32_t TVLPersistentRecord::*verdict;
  // Shown only once the record says the unit has the sensor.
  bool needsSensor;
  // Where the daemon publishes the quantity beside the record (the status
  // file), this reads it from the view; `read` is then the record's own.
  Reading (*readView)(const StationView& view) = nullptr;
};

// The reading as the view tells it: through readView where there is one.
Reading ReadParam(const WeatherParam& param, const StationView& view);

// Never a warning zone: the verdicts are safe or unsafe.
constexpr double kPercWarn = 0;

const std::vector<WeatherParam>& WeatherParams();

struct ParamShown {
  bool known = false;
  double value = 0;  // NaN when not known: never the record's sentinel
  IPState state = IPS_IDLE;
};

// A parameter as the station stands: a stale or unreadable record, or an
// unknown reading, is Alert; a judged reading takes its verdict (safe Ok,
// unsafe Alert, not judged Idle); a reading nobody judges is Ok; a sensor
// the unit lacks is Idle.
ParamShown ShowParam(const WeatherParam& param, const StationView& view);

// The daemon's decision while the record tells the present: Ok when safe,
// Alert otherwise.
IPState DecisionState(const StationView& view);

// Whether the parameter belongs on this unit.
bool ParamFitted(const WeatherParam& param, const StationView& view);

#endif
