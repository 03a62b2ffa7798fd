/*
 * Turns one parsed Alpaca request into an AlpacaAnswer for either device. Handle picks the device
 * by its URL type, checks the number, tries Common for the members both devices share, and passes
 * what Common leaves to Conditions or Safety. Readings come from look_, called anew by each
 * request that needs the record, so no view is kept between requests. The connected flags are the
 * only member state that changes after construction. A malformed request ends in HTTP 400; a
 * device error travels in errorNumber under HTTP 200.
 */
#include "alpaca/devices.h"

#include <ctime>

namespace {

// The order is fixed: Common indexes this table and connected_ alike, 0 for observingconditions
// and 1 for safetymonitor, and Conditions and Safety read their own flag by that number.
const ConfiguredDevice kDevices[kConfiguredDeviceCount] = {
    {AlpacaDevice::kObservingConditions, "observingconditions", "ObservingConditions",
     "plim sky-condition station"},
    {AlpacaDevice::kSafetyMonitor, "safetymonitor", "SafetyMonitor", "plim safe decision"},
};

// Interface versions of the members served: connect, disconnect, connecting
// and devicestate belong to these.
constexpr int kConditionsInterfaceVersion = 2;
constexpr int kSafetyInterfaceVersion = 3;

AlpacaAnswer BadRequest(const std::string& reason) {
  AlpacaAnswer a;
  a.httpStatus = 400;
  a.reason = reason;
  return a;
}

AlpacaAnswer Ok() { return AlpacaAnswer(); }

// Setting hasValue keeps Handle from substituting the member's default, so a real false, 0 or
// empty list passes through unchanged.
AlpacaAnswer Value(nlohmann::json v) {
  AlpacaAnswer a;
  a.hasValue = true;
  a.value = std::move(v);
  return a;
}

// Leaves httpStatus at 200 and hasValue false; on a GET, Handle then fills in an empty value of
// the member's type.
AlpacaAnswer Error(int number, const std::string& message) {
  AlpacaAnswer a;
  a.errorNumber = number;
  a.errorMessage = message;
  return a;
}

AlpacaAnswer WrongMethod(bool isPut, const std::string& member) {
  return BadRequest(isPut ? member + " is read with GET, not set with PUT"
                          : member + " is set with PUT, not read with GET");
}

AlpacaAnswer NotConnected() {
  return Error(kErrNotConnected, "Not connected: set connected to true first");
}

// The record could not tell the present: why, as an error, or nothing.
// InvalidOperation is what clients and the conformance checker take for
// "not ready yet, ask again"; any other number reads as a fault.
bool RecordFault(const StationView& v, AlpacaAnswer* out) {
  // Tested before staleness, so an unreadable record is reported with its own error text and not
  // with an age. When neither test applies, out is left untouched.
  if (!v.readable) {
    *out = Error(kErrInvalidOperation, "The station record cannot be read: " + v.error);
    return true;
  }
  if (v.stale) {
    *out = Error(kErrInvalidOperation,
                 "The station record is stale: " + std::to_string(v.ageSeconds) + " s old (limit " +
                     std::to_string(v.staleAfterSeconds) + " s); is the plim daemon running?");
    return true;
  }
  return false;
}

// The Value an error answer to a GET carries: the member's type, empty.
nlohmann::json DefaultValue(const std::string& member) {
  // Members in none of these lists fall through to 0.0, so a new text, flag or list member has to
  // be entered here for its errors to carry the right type.
  static const char* const kText[] = {"description", "driverinfo", "driverversion", "name",
                                      "sensordescription"};
  static const char* const kFlag[] = {"connected", "connecting", "issafe"};
  for (const char* m : kText) {
    if (member == m) return "";
  }
  for (const char* m : kFlag) {
    if (member == m) return false;
  }
  if (member == "interfaceversion") return 0;
  if (member == "supportedactions" || member == "devicestate") return nlohmann::json::array();
  return 0.0;  // the readings, averageperiod, timesincelastupdate
}

// A PUT's required parameter, by its exact name; false with a 400 when it
// is missing.
bool Required(const AlpacaParams& params, const char* name, std::string* value, AlpacaAnswer* out) {
  // Find fills value on success; out is written only when the parameter is missing, so callers can
  // return it directly.
  if (params.Find(name, value)) return true;
  *out = BadRequest(std::string(name) + " is missing (parameter names of a PUT are case-sensitive)");
  return false;
}

AlpacaAnswer NotMeasuredError(const SensorInfo& s) {
  return Error(kErrNotImplemented, std::string(s.name) + " is not measured by this station");
}

AlpacaAnswer AbsentError(const SensorInfo& s) {
  return Error(kErrNotImplemented,
               std::string(s.name) + " is not available: the unit has no such sensor fitted");
}

// UTC text, so 0 gives 1970-01-01T00:00:00Z. A time gmtime_r cannot convert leaves the buffer as
// initialised and yields an empty string.
std::string IsoTime(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tmv;
  char buf[40] = "";
  if (gmtime_r(&tt, &tmv) != nullptr) strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tmv);
  return buf;
}

// Both inner pairs start with a string, which makes the JSON library build one object with two
// keys, not an array of arrays.
nlohmann::json StateItem(const std::string& name, nlohmann::json value) {
  return nlohmann::json{{"Name", name}, {"Value", std::move(value)}};
}

}  // namespace

const ConfiguredDevice* ConfiguredDevices() { return kDevices; }

// Both devices start disconnected. The flags are set explicitly because a default-constructed
// std::atomic holds no defined value before C++20.
AlpacaDevices::AlpacaDevices(std::function<StationView()> look, DeviceIdentity identity)
    : look_(std::move(look)), identity_(std::move(identity)) {
  connected_[0] = false;
  connected_[1] = false;
}

AlpacaAnswer AlpacaDevices::Handle(bool isPut, const std::string& type, const std::string& number,
                                   const std::string& member, const AlpacaParams& params) {
  const ConfiguredDevice* device = nullptr;
  for (const ConfiguredDevice& d : kDevices) {
    if (type == d.urlType) device = &d;
  }
  if (device == nullptr) return BadRequest("No such device type: " + type);
  uint32_t n = 0;
  if (!ParseUint32(number, &n)) return BadRequest("The device number is not a number: " + number);
  // Judged on the parsed number, while the message repeats the client's own text.
  if (n != 0) return BadRequest("No " + type + " device number " + number + " (only 0)");
  bool handled = false;
  AlpacaAnswer a = Common(device->device, isPut, member, params, &handled);
  // Common's answer counts only when it set handled; otherwise it is overwritten here.
  if (!handled) {
    a = device->device == AlpacaDevice::kObservingConditions ? Conditions(isPut, member, params)
                                                             : Safety(isPut, member, params);
  }
  // Gives a failed GET a value of the type its client expects. For example, averageperiod read
  // while disconnected leaves Conditions as error 0x407 without a value and goes out with 0.0. PUT
  // answers and 400s stay without one.
  if (!isPut && a.httpStatus == 200 && !a.hasValue) {
    a.hasValue = true;
    a.value = DefaultValue(member);
  }
  return a;
}

AlpacaAnswer AlpacaDevices::Common(AlpacaDevice d, bool isPut, const std::string& member,
                                   const AlpacaParams& params, bool* handled) {
  *handled = true;
  // handled is already true here and is cleared only at the very end, so each early return below,
  // errors included, counts as the final answer.
  const int index = d == AlpacaDevice::kObservingConditions ? 0 : 1;
  std::atomic<bool>& connected = connected_[index];
  const bool conditions = d == AlpacaDevice::kObservingConditions;

  struct Getter {
    const char* member;
    std::function<AlpacaAnswer()> get;
  };
  // The lambdas capture locals by reference, so the table must not outlive this call. None of them
  // calls look_ or checks the connection: these members answer while disconnected and without a
  // readable record.
  const Getter getters[] = {
      {"connected", [&] { return Value(connected.load()); }},
      {"connecting", [&] { return Value(false); }},
      {"description",
       [&] {
         return Value(conditions ? "Sky conditions measured by the station's sensor unit, as the "
                                   "plim daemon publishes them"
                                 : "The plim daemon's safe decision, unsafe when its record is "
                                   "stale or unreadable");
       }},
      {"driverinfo",
       [&] {
         return Value("plim-alpaca " + identity_.version +
                      ": serves the files the plim daemon publishes; never talks to the unit");
       }},
      {"driverversion", [&] { return Value(identity_.version); }},
      {"interfaceversion",
       [&] { return Value(conditions ? kConditionsInterfaceVersion : kSafetyInterfaceVersion); }},
      {"name", [&] { return Value(kDevices[index].name); }},
      {"supportedactions", [&] { return Value(nlohmann::json::array()); }},
  };
  for (const Getter& g : getters) {
    if (member == g.member) {
      // connected is the one member in the table that can also be set; its PUT leaves the loop and
      // is handled below.
      if (isPut && member != "connected") return WrongMethod(isPut, member);
      if (!isPut) return g.get();
    }
  }

  if (member == "connected" || member == "connect" || member == "disconnect") {
    // A GET of connected has already returned from the table, so this turns away only GETs of
    // connect and disconnect.
    if (!isPut) return WrongMethod(isPut, member);
    // True for connect and false for disconnect; for connected the parsed parameter replaces it.
    bool to = member == "connect";
    if (member == "connected") {
      std::string text;
      AlpacaAnswer bad;
      if (!Required(params, "Connected", &text, &bad)) return bad;
      if (!ParseBool(text, &to)) return BadRequest("Connected must be true or false: " + text);
    }
    // The change is complete when the PUT is answered, which is why connecting is always false.
    // The record is not consulted, so a client can connect while it is stale or unreadable.
    connected = to;
    return Ok();
  }
  if (member == "action") {
    if (!isPut) return WrongMethod(isPut, member);
    std::string text;
    AlpacaAnswer bad;
    // Only the presence of both parameters matters. They are checked first so that a malformed
    // request gets a 400 and a well-formed one the ASCOM error.
    if (!Required(params, "Action", &text, &bad) || !Required(params, "Parameters", &text, &bad)) {
      return bad;
    }
    return Error(kErrActionNotImplemented, "No actions are supported (supportedactions is empty)");
  }
  if (member == "commandblind" || member == "commandbool" || member == "commandstring") {
    if (!isPut) return WrongMethod(isPut, member);
    std::string text;
    AlpacaAnswer bad;
    bool raw = false;
    // The order matters: both calls write to text, and Raw comes last so that ParseBool below
    // reads its value and not the command.
    if (!Required(params, "Command", &text, &bad) || !Required(params, "Raw", &text, &bad)) {
      return bad;
    }
    if (!ParseBool(text, &raw)) return BadRequest("Raw must be true or false: " + text);
    return Error(kErrNotImplemented, member + " is not implemented: the unit is the daemon's alone");
  }
  if (member == "devicestate") {
    if (isPut) return WrongMethod(isPut, member);
    if (!connected) return NotConnected();
    StationView v = look_();
    nlohmann::json state = nlohmann::json::array();
    // Without a fresh view this is still no error: observingconditions returns an empty list, and
    // safetymonitor reports IsSafe false with no TimeStamp.
    if (v.fresh()) {
      if (conditions) {
        for (const SensorInfo& s : Sensors()) {
          Reading r = ReadSensor(s, v);
          // Readings without a value are left out, not sent as a placeholder number.
          if (r.state == ReadingState::kValue) state.push_back(StateItem(s.name, r.value));
        }
      } else {
        state.push_back(StateItem("IsSafe", v.safe()));
      }
      state.push_back(StateItem("TimeStamp", IsoTime(v.record.dataGMTTime)));
    } else if (!conditions) {
      state.push_back(StateItem("IsSafe", false));
    }
    if (!conditions) {
      // Why it is unsafe, and during the wait after an unsafe spell the
      // seconds left: what a client shows beside the plain IsSafe.
      const int64_t now = static_cast<int64_t>(time(nullptr));
      // Added whether or not the view is fresh. Both items use the same view and the same now, so
      // the reason and the countdown describe one moment.
      state.push_back(StateItem("UnsafeReason", UnsafeReasonText(v, now)));
      state.push_back(StateItem("SecondsUntilSafe", SecondsUntilSafe(v, now)));
    }
    return Value(state);
  }
  *handled = false;
  // A placeholder that Handle discards, because handled is false.
  return Ok();
}

AlpacaAnswer AlpacaDevices::Conditions(bool isPut, const std::string& member,
                                       const AlpacaParams& params) {
  const bool connected = connected_[0];
  if (const SensorInfo* s = FindSensorByMember(member)) {
    if (isPut) return WrongMethod(isPut, member);
    if (!connected) return NotConnected();
    // Reading an empty record shows whether this station measures the quantity at all. Asking
    // before look_ means a sensor that is never measured says so even when the real record is
    // stale or unreadable, instead of "ask again".
    if (s->read(TVLPersistentRecord{}).state == ReadingState::kNotMeasured) {
      return NotMeasuredError(*s);
    }
    StationView v = look_();
    AlpacaAnswer fault;
    if (RecordFault(v, &fault)) return fault;
    Reading r = ReadSensor(*s, v);
    switch (r.state) {
      case ReadingState::kValue:
        return Value(r.value);
      case ReadingState::kUnknown:
        // For a moment, as a reading the unit lost or has not sent yet.
        return Error(kErrInvalidOperation,
                     std::string(s->name) +
                         " is unknown for now: the station has no valid reading of it");
      case ReadingState::kAbsent:
        return AbsentError(*s);
      case ReadingState::kNotMeasured:
        break;
    }
    return NotMeasuredError(*s);
  }
  if (member == "averageperiod") {
    // The connection is checked before the parameter, so a disconnected PUT gets NotConnected even
    // if its value is malformed.
    if (!connected) return NotConnected();
    if (!isPut) return Value(0.0);
    std::string text;
    double hours = 0;
    AlpacaAnswer bad;
    if (!Required(params, "AveragePeriod", &text, &bad)) return bad;
    if (!ParseDouble(text, &hours)) return BadRequest("AveragePeriod is not a number: " + text);
    // A number other than 0 is well formed but unsupported: 0.5 gives error 0x401 under HTTP 200,
    // while text that does not parse got a 400 above.
    if (hours != 0.0) {
      return Error(kErrInvalidValue,
                   "AveragePeriod " + text + " is not supported: only 0 (the latest readings)");
    }
    return Ok();
  }
  if (member == "refresh") {
    if (!isPut) return WrongMethod(isPut, member);
    if (!connected) return NotConnected();
    return Ok();  // the daemon refreshes the record every cycle by itself
  }
  if (member == "sensordescription" || member == "timesincelastupdate") {
    if (isPut) return WrongMethod(isPut, member);
    std::string name;
    if (!params.Find("SensorName", &name)) return BadRequest("SensorName is missing");
    if (!connected) return NotConnected();
    const SensorInfo* s = FindSensorByName(name);
    // An empty name asks for the latest update of any sensor, which only timesincelastupdate
    // allows; s may then stay null.
    const bool latest = name.empty() && member == "timesincelastupdate";
    if (s == nullptr && !latest) return Error(kErrInvalidValue, "No sensor named " + name);
    if (s != nullptr && s->read(TVLPersistentRecord{}).state == ReadingState::kNotMeasured) {
      return NotMeasuredError(*s);
    }
    StationView v = look_();
    // Staleness is deliberately not tested in this branch: a description does not depend on it,
    // and the age is what a client needs when the record is old. An unreadable record skips the
    // absence test, so a description can still be given.
    if (s != nullptr && v.readable && s->read(v.record).state == ReadingState::kAbsent) {
      return AbsentError(*s);
    }
    // s cannot be null here: a null s passes the name check only for timesincelastupdate.
    if (member == "sensordescription") return Value(s->description);
    if (!v.readable) {
      return Error(kErrInvalidOperation, "The station record cannot be read: " + v.error);
    }
    // The age of the whole record, the same whichever sensor was named.
    return Value(static_cast<double>(v.ageSeconds));
  }
  return BadRequest("No member " + member + " on observingconditions");
}

AlpacaAnswer AlpacaDevices::Safety(bool isPut, const std::string& member, const AlpacaParams&) {
  if (member == "issafe") {
    if (isPut) return WrongMethod(isPut, member);
    // Unsafe, never an error, whatever went wrong: a roof must not open on
    // a missing answer.
    if (!connected_[1]) return Value(false);
    // RecordFault is not used here as it is for readings; safe() alone decides, so an unusable
    // record cannot turn into an error answer.
    return Value(look_().safe());
  }
  return BadRequest("No member " + member + " on safetymonitor");
}
