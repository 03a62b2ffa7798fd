#include "mqtt/station_state.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace {

constexpr double kKmhPerMs = 3.6;

Reading InMs(Reading kmh) {
  if (kmh.state == ReadingState::kValue) kmh.value /= kKmhPerMs;
  return kmh;
}

// Enough digits for every reading the unit gives (hundredths of a degree,
// tenths of a hectopascal), few enough that a cycle's rounding noise in a
// derived value does not make a new message.
double Rounded(double v) { return std::round(v * 1000.0) / 1000.0; }

template <Reading (*F)(const TVLPersistentRecord&)>
Reading OfRecord(const StationView& v) {
  return F(v.record);
}

}  // namespace

const std::vector<MqttReading>& MqttReadings() {
  static const std::vector<MqttReading> kReadings = {
      {"temperature_c", "Ambient temperature", "\u00b0C", "temperature", OfRecord<RecordTemperatureC>},
      {"sky_temperature_c", "Sky temperature", "\u00b0C", "temperature",
       OfRecord<RecordSkyTemperatureC>},
      {"cloud_cover_pct", "Cloud cover", "%", nullptr, StationCloudCoverPercent},
      // The plate senses wetness: 0 while rain is judged safe, a nominal
      // light rain while unsafe, as plim-alpaca gives it.
      {"rain_rate_mmh", "Rain rate", "mm/h", "precipitation_intensity",
       OfRecord<RecordRainRateMmPerHour>},
      {"humidity_pct", "Humidity", "%", "humidity", OfRecord<RecordHumidityPercent>},
      {"dew_point_c", "Dew point", "\u00b0C", "temperature", OfRecord<RecordDewPointC>},
      {"pressure_hpa", "Pressure", "hPa", "atmospheric_pressure", OfRecord<RecordPressureHpa>},
      {"wind_speed_ms", "Wind speed", "m/s", "wind_speed",
       [](const StationView& v) { return InMs(RecordWindSpeedKmh(v.record)); }},
      {"wind_gust_ms", "Wind gust", "m/s", "wind_speed",
       [](const StationView& v) { return InMs(RecordWindGustKmh(v.record)); }},
      {"sky_quality_mpsas", "Sky quality", "mag/arcsec\u00b2", nullptr,
       OfRecord<RecordSkyQualityMpsas>},
  };
  return kReadings;
}

const char* SafePayload(const StationView& v) { return v.safe() ? kSafeOn : kSafeOff; }

const char* AvailabilityPayload(const StationView& v) { return v.fresh() ? kOnline : kOffline; }

const char* VerdictText(int32_t verdict) {
  if (verdict == scSafe) return "safe";
  if (verdict == scUnsafe) return "unsafe";
  return "";
}

std::string RecordFirmware(const TVLPersistentRecord& record) {
  const std::string info = RecordInfoText(record);
  const size_t at = info.find("FW: ");
  if (at == std::string::npos) return "";
  std::string fw = info.substr(at + 4);
  for (char c : fw) {
    if (!(isdigit(static_cast<unsigned char>(c)) || c == '.')) return "";
  }
  return fw;
}

std::string StateJson(const StationView& v, int64_t now, std::string* changeKey) {
  using nlohmann::json;
  json j = json::object();
  j["safe"] = v.safe();
  j["stale"] = !v.fresh();
  if (v.readable) {
    j["decision"] = v.statusRead ? json(v.status.decision)
                                 : json(v.record.safe == 1 ? "Safe" : "Unsafe");
    // The reason as of the record's own time: while it tells the present
    // that changes with every cycle anyway; once stale, only the age moves.
    j["reason"] = v.stale ? std::string("record stale") : UnsafeReasonText(v, v.record.dataGMTTime);
    for (const MqttReading& r : MqttReadings()) {
      Reading x = r.read(v);
      if (x.state == ReadingState::kValue && std::isfinite(x.value)) {
        j[r.key] = Rounded(x.value);
      } else {
        // Unknown, never a sentinel number; a sensor the record says is
        // not fitted too, since a unit lost reads as one without any.
        j[r.key] = nullptr;
      }
    }
    json verdicts = json::object();
    for (const VerdictInfo& d : Verdicts()) {
      const char* text = VerdictText(v.record.*d.field);
      verdicts[d.key] = *text ? json(text) : json(nullptr);
    }
    j["verdicts"] = verdicts;
  } else {
    j["decision"] = nullptr;
    j["reason"] = UnsafeReasonText(v, now);
  }
  if (changeKey != nullptr) *changeKey = j.dump(-1, ' ', false, json::error_handler_t::replace);
  j["time"] = v.readable ? json(v.record.dataGMTTime) : json(nullptr);
  j["age_s"] = v.readable ? json(v.ageSeconds) : json(nullptr);
  // Texts from the files are not trusted to be UTF-8.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}
