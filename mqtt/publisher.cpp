#include "mqtt/publisher.h"

#include "mqtt/station_state.h"

namespace {

// The readings the unit has and its identity: the configs change only when
// this does (a sensor found missing, a unit swapped).
std::string SensorSet(const StationView& v) {
  std::string set;
  for (const MqttReading& r : MqttReadings()) {
    set += r.read(v).state == ReadingState::kAbsent ? '0' : '1';
  }
  return set + "|" + RecordInfoText(v.record);
}

// A record of a cycle in which the unit was identified and judged: one
// written while the unit is lost or not yet known holds no sensors at all.
bool UnitAnswered(const StationView& v) {
  if (!v.fresh() || RecordSerialNumber(v.record) <= 0) return false;
  for (const VerdictInfo& d : Verdicts()) {
    if (v.record.*d.field != scUnknown) return true;
  }
  return false;
}

}  // namespace

bool StationPublisher::Send(const std::string& topic, const std::string& payload) {
  if (!connected_) return false;
  if (publish_(topic, payload)) return true;
  connected_ = false;
  return false;
}

void StationPublisher::Learn(const StationView& v) {
  if (!UnitAnswered(v)) return;
  std::string set = SensorSet(v);
  if (set == unitSet_) return;
  unit_ = v;
  unitSet_ = std::move(set);
}

void StationPublisher::SendDiscovery() {
  if (!discovery_ || unitSet_.empty() || sentSet_ == unitSet_) return;
  for (const DiscoveryMessage& m : DiscoveryMessages(names_, unit_)) {
    if (!Send(m.topic, m.payload)) return;
  }
  sentSet_ = unitSet_;
}

void StationPublisher::SendState(const StationView& v, int64_t now, bool force) {
  std::string key;
  const std::string state = StateJson(v, now, &key);
  const bool due = now - lastStateAt_ >= interval_ || now < lastStateAt_;
  if (force || due || key != lastKey_) {
    if (!Send(names_.StateTopic(), state)) return;
    lastKey_ = key;
    lastStateAt_ = now;
  }
  const std::string safe = SafePayload(v);
  if (force || safe != lastSafe_) {
    if (!Send(names_.SafeTopic(), safe)) return;
    lastSafe_ = safe;
  }
}

void StationPublisher::Connected(const StationView& v, int64_t now) {
  connected_ = true;
  sentSet_.clear();
  Learn(v);
  const std::string availability = AvailabilityPayload(v);
  if (!Send(names_.AvailabilityTopic(), availability)) return;
  lastAvailability_ = availability;
  SendDiscovery();
  SendState(v, now, true);
}

void StationPublisher::HomeAssistantOnline(const StationView& v, int64_t now) {
  if (!connected_) return;
  sentSet_.clear();
  SendDiscovery();
  SendState(v, now, true);
}

void StationPublisher::Look(const StationView& v, int64_t now) {
  if (!connected_) return;
  Learn(v);
  SendDiscovery();
  // The state before the availability: a subscriber that sees "online"
  // already holds the state it is about.
  SendState(v, now, false);
  const std::string availability = AvailabilityPayload(v);
  if (availability != lastAvailability_ && Send(names_.AvailabilityTopic(), availability)) {
    lastAvailability_ = availability;
  }
}
