#include "alpaca/station_view.h"

#include <strings.h>

#include <cmath>
#include <cstring>

#include "publish/readers.h"

namespace {

// The record holds wind in km/h; observatory software takes m/s.
constexpr double kKmhPerMs = 3.6;
// The record's cloud score counts eighths of the sky.
constexpr double kCloudScoreMax = 8.0;

Reading Value(double v) { return {ReadingState::kValue, v}; }
Reading Unknown() { return {ReadingState::kUnknown, 0}; }
Reading Absent() { return {ReadingState::kAbsent, 0}; }
Reading NotMeasured() { return {ReadingState::kNotMeasured, 0}; }

bool SkyKnown(const TVLPersistentRecord& r) { return r.clouds != kRecordUnknownSky; }

Reading CloudCover(const TVLPersistentRecord& r) {
  if (!SkyKnown(r) || r.cloudsScore < 0 || r.cloudsScore > kCloudScoreMax) return Unknown();
  return Value(r.cloudsScore * 100.0 / kCloudScoreMax);
}

Reading DewPoint(const TVLPersistentRecord& r) {
  if (!r.humPresent) return Absent();
  // A dew point computed from an unknown humidity is no dew point either.
  if (r.dewp == kRecordUnknownTemp || r.hum == kRecordUnknownHum) return Unknown();
  return Value(r.dewp / 100.0);
}

Reading Humidity(const TVLPersistentRecord& r) {
  if (!r.humPresent) return Absent();
  if (r.hum < 0 || r.hum > 100) return Unknown();
  return Value(r.hum);
}

Reading Pressure(const TVLPersistentRecord& r) {
  if (!r.presPresent) return Absent();
  // Unknown is -1; a record the daemon has not filled yet holds 0.
  if (!std::isfinite(r.abspress) || r.abspress <= 0) return Unknown();
  return Value(r.abspress);
}

Reading RainRate(const TVLPersistentRecord& r) {
  if (r.rain == kRecordUnknownRain) return Unknown();
  if (r.rainSafe == scSafe) return Value(0.0);
  if (r.rainSafe == scUnsafe) return Value(kNominalRainRateMmPerHour);
  return Unknown();
}

Reading SkyQuality(const TVLPersistentRecord& r) {
  if (!r.tsl237Present) return Absent();
  if (!std::isfinite(r.light) || r.light == static_cast<double>(r.unknownLight)) return Unknown();
  return Value(r.light);
}

Reading SkyTemperature(const TVLPersistentRecord& r) {
  if (!SkyKnown(r)) return Unknown();
  return Value(r.clouds / 100.0);
}

Reading Temperature(const TVLPersistentRecord& r) {
  if (r.temp == kRecordUnknownTemp) return Unknown();
  return Value(r.temp / 100.0);
}

Reading Wind(bool present, int32_t kmh) {
  if (!present) return Absent();
  if (kmh < 0) return Unknown();
  return Value(kmh / kKmhPerMs);
}
Reading WindSpeed(const TVLPersistentRecord& r) { return Wind(r.anemoPresent != 0, r.wind); }
Reading WindGust(const TVLPersistentRecord& r) { return Wind(r.anemoPresent != 0, r.gust); }

Reading Nothing(const TVLPersistentRecord&) { return NotMeasured(); }

}  // namespace

StationView LookAtStation(const std::string& recordPath, int64_t staleAfterSeconds, int64_t now) {
  StationView v;
  v.staleAfterSeconds = staleAfterSeconds;
  v.readable = ReadPublishedRecord(recordPath.c_str(), &v.record, &v.error) == PUBLISHED_READ_OK;
  if (v.readable) {
    v.ageSeconds = RecordAgeSeconds(v.record, now);
    v.stale = RecordIsStale(v.ageSeconds, staleAfterSeconds);
  }
  return v;
}

const std::vector<SensorInfo>& Sensors() {
  static const std::vector<SensorInfo> kSensors = {
      {"cloudcover", "CloudCover", "Cloud cover", "%",
       "Cloud cover from the infrared sky temperature, in eighths of the sky (cloud score)",
       CloudCover},
      {"dewpoint", "DewPoint", "Dew point", "\u00b0C",
       "Dew point from the unit's humidity sensor and the ambient temperature", DewPoint},
      {"humidity", "Humidity", "Humidity", "%",
       "Relative humidity from the unit's humidity sensor, referred to the ambient temperature",
       Humidity},
      {"pressure", "Pressure", "Pressure", "hPa",
       "Absolute atmospheric pressure from the unit's pressure sensor", Pressure},
      {"rainrate", "RainRate", "Rain rate", "mm/h",
       "Rain-sensor plate: 0 while the station judges rain safe, 1 mm/h (nominal) while it "
       "judges it unsafe; the plate senses wetness, not a rate",
       RainRate},
      {"skybrightness", "SkyBrightness", "Sky brightness", "lux",
       "Not measured: the unit's light sensors give no illuminance", Nothing},
      {"skyquality", "SkyQuality", "Sky quality", "mag/arcsec\u00b2",
       "Sky brightness from the unit's light-to-frequency sensor", SkyQuality},
      {"skytemperature", "SkyTemperature", "Sky temperature", "\u00b0C",
       "Infrared sky temperature, corrected for the ambient temperature and the season",
       SkyTemperature},
      {"starfwhm", "StarFWHM", "Star FWHM", "arcsec", "Not measured by the unit", Nothing},
      {"temperature", "Temperature", "Ambient temperature", "\u00b0C",
       "Ambient temperature from the unit's configured temperature source", Temperature},
      {"winddirection", "WindDirection", "Wind direction", "\u00b0",
       "Not measured: the unit's anemometer gives no direction", Nothing},
      {"windgust", "WindGust", "Wind gust", "m/s",
       "Largest wind speed of the unit's last few anemometer readings", WindGust},
      {"windspeed", "WindSpeed", "Wind speed", "m/s",
       "Wind speed from the unit's anemometer, smoothed over its last few readings", WindSpeed},
  };
  return kSensors;
}

const SensorInfo* FindSensorByName(const std::string& name) {
  for (const SensorInfo& s : Sensors()) {
    if (strlen(s.name) == name.size() && strcasecmp(s.name, name.c_str()) == 0) return &s;
  }
  return nullptr;
}

const SensorInfo* FindSensorByMember(const std::string& member) {
  for (const SensorInfo& s : Sensors()) {
    if (member == s.member) return &s;
  }
  return nullptr;
}

const std::vector<VerdictInfo>& Verdicts() {
  static const std::vector<VerdictInfo> kVerdicts = {
      {"clouds", "Clouds", &TVLPersistentRecord::cloudsSafe},
      {"rain", "Rain", &TVLPersistentRecord::rainSafe},
      {"wind", "Wind", &TVLPersistentRecord::windSafe},
      {"light", "Light", &TVLPersistentRecord::lightSafe},
      {"humidity", "Humidity", &TVLPersistentRecord::humSafe},
      {"pressure", "Pressure", &TVLPersistentRecord::pressureSafe},
  };
  return kVerdicts;
}

std::string RecordInfoText(const TVLPersistentRecord& record) {
  return std::string(record.tvlinfo, strnlen(record.tvlinfo, sizeof record.tvlinfo));
}
