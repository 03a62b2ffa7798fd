/*
 * Builds the MQTT discovery messages that let a home-automation hub set up its entities: one for
 * each reading, one for the overall decision and one for each verdict. DiscoveryMessages only
 * returns topic and payload pairs; sending them is the caller's part. Every entity carries the
 * same device block, by which the hub groups them. Readings and verdicts share one state topic and
 * pick their value from its JSON by template.
 */
#include "mqtt/discovery.h"

#include <nlohmann/json.hpp>

#include "mqtt/station_state.h"

namespace {

using nlohmann::json;

// Part of the topics, the device identifier and the unique ids: a changed stationId makes a new
// device with new entities.
std::string NodeId(const StationNames& n) { return "plim_" + n.stationId; }

std::string ConfigTopic(const StationNames& n, const char* component, const std::string& object) {
  // With prefix "ha", station "roof" and object "wind", a sensor gets
  // "ha/sensor/plim_roof/wind/config".
  return n.discoveryPrefix + "/" + component + "/" + NodeId(n) + "/" + object + "/config";
}

json Device(const StationNames& n, const StationView& v) {
  json d = {{"identifiers", json::array({NodeId(n)})},
            {"name", n.deviceName},
            {"manufacturer", "plim"},
            {"model", "sky-condition unit"}};
  const long serial = RecordSerialNumber(v.record);
  // A serial number that is not positive, or an empty firmware text below, leaves its field out
  // instead of announcing a blank.
  if (serial > 0) d["serial_number"] = std::to_string(serial);
  const std::string fw = RecordFirmware(v.record);
  if (!fw.empty()) d["sw_version"] = fw;
  return d;
}

json Common(const StationNames& n, const StationView& v, const std::string& object,
            const char* name) {
  return {{"name", name},
          {"unique_id", NodeId(n) + "_" + object},
          {"device", Device(n, v)},
          {"origin", {{"name", "plim-mqtt"}, {"sw_version", n.version}}},
          {"availability_topic", n.AvailabilityTopic()},
          {"payload_available", kOnline},
          {"payload_not_available", kOffline}};
}

// By default dump throws on text that is not valid UTF-8; with `replace`, a bad byte in a name
// becomes the replacement character and the message still goes out.
std::string Text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// "ON" (unsafe) and "OFF" (safe) for the safety class; "None" leaves the
// entity unknown, as an unknown verdict is.
std::string VerdictTemplate(const char* key) {
  const std::string field = std::string("value_json.verdicts.") + key;
  return "{% if " + field + " == 'unsafe' %}ON{% elif " + field +
         " == 'safe' %}OFF{% else %}None{% endif %}";
}

}  // namespace

std::vector<DiscoveryMessage> DiscoveryMessages(const StationNames& n, const StationView& v) {
  std::vector<DiscoveryMessage> out;
  // An unreadable record gives an empty list, so it neither announces nor removes an entity.
  if (!v.readable) return out;
  for (const MqttReading& r : MqttReadings()) {
    const std::string topic = ConfigTopic(n, "sensor", r.key);
    if (r.read(v).state == ReadingState::kAbsent) {
      // An empty config payload tells the hub to remove the entity. Only kAbsent does this; a
      // reading in another state is still announced.
      out.push_back({topic, ""});
      continue;
    }
    json c = Common(n, v, r.key, r.label);
    c["state_topic"] = n.StateTopic();
    c["value_template"] = std::string("{{ value_json.") + r.key + " }}";
    c["unit_of_measurement"] = r.unit;
    if (r.deviceClass != nullptr) c["device_class"] = r.deviceClass;
    c["state_class"] = "measurement";
    if (n.expireAfter > 0) c["expire_after"] = n.expireAfter;
    out.push_back({topic, Text(c)});
  }
  // The decision: the safety class's "on" is unsafe, so the safe topic's
  // OFF turns it on.
  json safety = Common(n, v, "safety", "Safety");
  safety["state_topic"] = n.SafeTopic();
  safety["device_class"] = "safety";
  safety["payload_on"] = kSafeOff;
  safety["payload_off"] = kSafeOn;
  out.push_back({ConfigTopic(n, "binary_sensor", "safety"), Text(safety)});
  for (const VerdictInfo& d : Verdicts()) {
    // The suffix keeps a verdict apart from a reading with the same key: unique ids do not contain
    // the component, so "wind" for both would give "plim_roof_wind" twice.
    const std::string object = std::string(d.key) + "_verdict";
    const std::string label = std::string(d.label) + " safety";
    json c = Common(n, v, object, label.c_str());
    c["state_topic"] = n.StateTopic();
    c["value_template"] = VerdictTemplate(d.key);
    c["device_class"] = "safety";
    c["payload_on"] = "ON";
    c["payload_off"] = "OFF";
    if (n.expireAfter > 0) c["expire_after"] = n.expireAfter;
    out.push_back({ConfigTopic(n, "binary_sensor", object), Text(c)});
  }
  return out;
}
