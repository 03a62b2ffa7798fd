/*
 * Keeps one table of the observing quantities, each with its names, unit, description and reading
 * function, and the lookups over it. A caller finds an entry by member or sensor name, then passes
 * it to ReadSensor with the current view. The table is built at the first call and never changed,
 * so pointers into it stay valid while the program runs. Quantities the unit does not measure have
 * entries too, and read as not measured.
 */
#include "alpaca/station_view.h"

#include <strings.h>

#include <cstring>

namespace {

// The record holds wind in km/h; observatory software takes m/s.
constexpr double kKmhPerMs = 3.6;

// Only a reading in state kValue is converted, 36 km/h becoming 10 m/s; one in another state
// passes through unchanged, so its reason for having no value survives.
Reading InMs(Reading kmh) {
  if (kmh.state == ReadingState::kValue) kmh.value /= kKmhPerMs;
  return kmh;
}
Reading WindSpeed(const TVLPersistentRecord& r) { return InMs(RecordWindSpeedKmh(r)); }
Reading WindGust(const TVLPersistentRecord& r) { return InMs(RecordWindGustKmh(r)); }

// Gives the unmeasured quantities a function to call, so ReadSensor needs no test for a null read.
Reading Nothing(const TVLPersistentRecord&) { return {ReadingState::kNotMeasured, 0}; }

}  // namespace

const std::vector<SensorInfo>& Sensors() {
  // Fields go by position, in the order SensorInfo declares them. The last one, readView, is
  // filled for cloud cover alone and stays null in the other entries. The unit text must agree
  // with what the function returns, which is why the wind entries use the converting wrappers.
  static const std::vector<SensorInfo> kSensors = {
      {"cloudcover", "CloudCover", "Cloud cover", "%",
       "Cloud cover from the corrected infrared sky temperature: from the daemon's Clear, Cloudy "
       "and Overcast limits (0, 75 and 100 %), or in eighths of the sky with "
       "CloudTemperatureRanges configured",
       RecordCloudCoverPercent, StationCloudCoverPercent},
      {"dewpoint", "DewPoint", "Dew point", "\u00b0C",
       "Dew point from the unit's humidity sensor and the ambient temperature", RecordDewPointC},
      {"humidity", "Humidity", "Humidity", "%",
       "Relative humidity from the unit's humidity sensor, referred to the ambient temperature",
       RecordHumidityPercent},
      {"pressure", "Pressure", "Pressure", "hPa",
       "Absolute atmospheric pressure from the unit's pressure sensor", RecordPressureHpa},
      {"rainrate", "RainRate", "Rain rate", "mm/h",
       "Rain-sensor plate: 0 while the station judges rain safe, 1 mm/h (nominal) while it "
       "judges it unsafe; the plate senses wetness, not a rate",
       RecordRainRateMmPerHour},
      {"skybrightness", "SkyBrightness", "Sky brightness", "lux",
       "Not measured: the unit's light sensors give no illuminance", Nothing},
      {"skyquality", "SkyQuality", "Sky quality", "mag/arcsec\u00b2",
       "Sky brightness from the unit's light-to-frequency sensor", RecordSkyQualityMpsas},
      {"skytemperature", "SkyTemperature", "Sky temperature", "\u00b0C",
       "Infrared sky temperature, corrected for the ambient temperature and the season",
       RecordSkyTemperatureC},
      {"starfwhm", "StarFWHM", "Star FWHM", "arcsec", "Not measured by the unit", Nothing},
      {"temperature", "Temperature", "Ambient temperature", "\u00b0C",
       "Ambient temperature from the unit's configured temperature source", RecordTemperatureC},
      {"winddirection", "WindDirection", "Wind direction", "\u00b0",
       "Not measured: the unit's anemometer gives no direction", Nothing},
      {"windgust", "WindGust", "Wind gust", "m/s",
       "Largest wind speed of the unit's last few anemometer readings", WindGust},
      {"windspeed", "WindSpeed", "Wind speed", "m/s",
       "Wind speed from the unit's anemometer, smoothed over its last few readings", WindSpeed},
  };
  return kSensors;
}

Reading ReadSensor(const SensorInfo& s, const StationView& view) {
  // Cloud cover therefore goes through StationCloudCoverPercent with the whole view, and the other
  // quantities see only the record.
  return s.readView != nullptr ? s.readView(view) : s.read(view.record);
}

const SensorInfo* FindSensorByName(const std::string& name) {
  for (const SensorInfo& s : Sensors()) {
    // The length is compared too, because strcasecmp stops at a zero byte and would accept a
    // longer name that has one inside.
    if (strlen(s.name) == name.size() && strcasecmp(s.name, name.c_str()) == 0) return &s;
  }
  return nullptr;
}

// Matches exactly, unlike the search by name: "skyquality" is found here and "SkyQuality" is not,
// so the caller must bring the member in lower case.
const SensorInfo* FindSensorByMember(const std::string& member) {
  for (const SensorInfo& s : Sensors()) {
    if (member == s.member) return &s;
  }
  return nullptr;
}
