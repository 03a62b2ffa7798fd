/*
 * Turns a station view into INDI parameters through one table, whose rows pair a name and span
 * with a reader and, for judged readings, a verdict member. ParamFitted tells from a row whether
 * the unit has the parameter, and ShowParam makes a value and a state from the same row. Both read
 * through ReadParam, so they draw on the same source, and nothing is kept between calls.
 */
#include "indi/weather_params.h"

#include <cmath>

namespace {

// Spans of a known reading, in the units INDI clients show.
constexpr double kAbsoluteZeroC = -273.15;
constexpr double kNoCeilingC = 1000;
constexpr double kWindMaxKmh = 1000;  // the anemometer's count, far beyond any gale
constexpr double kPressureMaxHpa = 2000;
constexpr double kSkyQualityMin = -100;  // daylight drives the magnitude below zero
constexpr double kSkyQualityMax = 100;

using R = TVLPersistentRecord;

}  // namespace

const std::vector<WeatherParam>& WeatherParams() {
  // Built on the first call and const from then on, so pointers to its rows stay valid while the
  // driver runs.
  static const std::vector<WeatherParam> kParams = {
      {"WEATHER_TEMPERATURE", "Temperature (C)", kAbsoluteZeroC, kNoCeilingC, RecordTemperatureC,
       nullptr, false},
      {"WEATHER_HUMIDITY", "Humidity (%)", 0, 100, RecordHumidityPercent, &R::humSafe, true},
      {"WEATHER_DEWPOINT", "Dew point (C)", kAbsoluteZeroC, kNoCeilingC, RecordDewPointC, nullptr,
       true},
      {"WEATHER_SKY_TEMPERATURE", "Sky temperature (C)", kAbsoluteZeroC, kNoCeilingC,
       RecordSkyTemperatureC, &R::cloudsSafe, false},
      {"WEATHER_CLOUD_COVER", "Cloud cover (%)", 0, 100, RecordCloudCoverPercent, &R::cloudsSafe,
       false, StationCloudCoverPercent},
      {"WEATHER_RAIN_HOUR", "Rain (mm/h, nominal)", 0, 0, RecordRainRateMmPerHour, &R::rainSafe,
       false},
      {"WEATHER_WIND_SPEED", "Wind (km/h)", 0, kWindMaxKmh, RecordWindSpeedKmh, &R::windSafe,
       true},
      {"WEATHER_WIND_GUST", "Gust (km/h)", 0, kWindMaxKmh, RecordWindGustKmh, &R::windSafe, true},
      {"WEATHER_PRESSURE", "Pressure (hPa)", 0, kPressureMaxHpa, RecordPressureHpa,
       &R::pressureSafe, true},
      {"WEATHER_SKY_QUALITY", "Sky quality (mag/arcsec^2)", kSkyQualityMin, kSkyQualityMax,
       RecordSkyQualityMpsas, &R::lightSafe, true},
  };
  return kParams;
}

Reading ReadParam(const WeatherParam& param, const StationView& view) {
  return param.readView != nullptr ? param.readView(view) : param.read(view.record);
}

bool ParamFitted(const WeatherParam& param, const StationView& view) {
  if (!param.needsSensor) return true;
  // Being readable is enough: a stale record still tells which sensors the unit has.
  if (!view.readable) return false;
  ReadingState s = ReadParam(param, view).state;
  // An unknown reading counts as fitted, so a sensor that gives no value stays listed and
  // ShowParam raises Alert for it.
  return s != ReadingState::kAbsent && s != ReadingState::kNotMeasured;
}

ParamShown ShowParam(const WeatherParam& param, const StationView& view) {
  ParamShown out;
  out.value = std::nan("");
  // Tested before any reading, so an old value never gets out, and even a sensor the unit lacks
  // shows Alert here, not Idle.
  if (!view.fresh()) {
    out.state = IPS_ALERT;
    return out;
  }
  Reading r = ReadParam(param, view);
  switch (r.state) {
    case ReadingState::kAbsent:
    case ReadingState::kNotMeasured:
      out.state = IPS_IDLE;
      return out;
    case ReadingState::kUnknown:
      out.state = IPS_ALERT;
      return out;
    case ReadingState::kValue:
      break;
  }
  out.known = true;
  out.value = r.value;
  if (param.verdict == nullptr) {
    out.state = IPS_OK;
  } else {
    // The verdict comes from the record even when readView supplied the value: a cloud cover of 80
    // with cloudsSafe at scUnsafe gives 80 and Alert.
    int32_t verdict = view.record.*param.verdict;
    out.state = verdict == scSafe ? IPS_OK : verdict == scUnsafe ? IPS_ALERT : IPS_IDLE;
  }
  return out;
}

IPState DecisionState(const StationView& view) { return view.safe() ? IPS_OK : IPS_ALERT; }
