#include "indi/plim_weather.h"

#include <libindi/indilogger.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "link/paths.h"

namespace {

const char kStatusName[] = "WEATHER_STATUS";
const char kDecisionLight[] = "STATION_SAFE";
const char kRecordProperty[] = "PLIM_RECORD";
const char kStaleProperty[] = "PLIM_STALE_AGE";
const char kStationGroup[] = "Station";
// Longest stale age accepted: a day.
constexpr double kMaxStaleAgeSeconds = 86400;

const char* DefaultRecordPath() {
  // A refused PLIM_ROOT must not end a driver that indiserver would restart
  // for good: the installed path stands.
  if (PlimPathsInit() != 0) return PlimPathInstalled(PATH_TVLDATA);
  return PlimPath(PATH_TVLDATA);
}

}  // namespace

PlimWeather::PlimWeather() {
  setVersion(1, 0);
  setWeatherConnection(CONNECTION_NONE);
}

const char* PlimWeather::getDefaultName() { return "Plim Weather"; }

bool PlimWeather::initProperties() {
  INDI::Weather::initProperties();
  setDriverInterface(WEATHER_INTERFACE);

  IUFillText(&RecordT[0], "PATH", "Record file", DefaultRecordPath());
  IUFillTextVector(&RecordTP, RecordT, 1, getDeviceName(), kRecordProperty, "Station record",
                   kStationGroup, IP_RW, 60, IPS_IDLE);
  IUFillNumber(&StaleN[0], "SECONDS", "Stale after (s)", "%.0f", 1, kMaxStaleAgeSeconds, 1,
               kDefaultStaleAgeSeconds);
  IUFillNumberVector(&StaleNP, StaleN, 1, getDeviceName(), kStaleProperty, "Record age",
                     kStationGroup, IP_RW, 60, IPS_IDLE);
  UpdatePeriodNP[0].setValue(kDefaultUpdateSeconds);

  for (const WeatherParam& p : WeatherParams()) {
    if (!p.needsSensor) {
      addParameter(p.name, p.label, p.minOk, p.maxOk, kPercWarn);
      shown_.push_back(&p);
    }
  }
  // The ranges are the span of a known reading, not limits: the states
  // come from the daemon's verdicts, so editing them would change nothing.
  for (uint8_t i = 0; i < nRanges; ++i) ParametersRangeNP[i].p = IP_RO;
  BuildStatus();
  addDebugControl();
  return true;
}

void PlimWeather::ISGetProperties(const char* dev) {
  INDI::Weather::ISGetProperties(dev);
  // Once registered, the base class sends them to every later client.
  if (optionsDefined_) return;
  optionsDefined_ = true;
  defineProperty(&RecordTP);
  defineProperty(&StaleNP);
  loadConfig(true, kRecordProperty);
  loadConfig(true, kStaleProperty);
}

bool PlimWeather::updateProperties() {
  // WEATHER_UPDATE, the parameters and their ranges come and go with the
  // base class; a first read happens there on connecting, and sets the
  // status: it is defined first.
  if (isConnected()) {
    defineProperty(&StatusLP);
    statusDefined_ = true;
  }
  INDI::Weather::updateProperties();
  if (isConnected()) {
    // The base class defines the period only now, and loads it nowhere.
    loadConfig(true, UpdatePeriodNP.getName());
  } else {
    deleteProperty(kStatusName);
    statusDefined_ = false;
    recordState_.clear();
    reasonKey_.clear();
  }
  return true;
}

bool PlimWeather::Connect() {
  StationView v = Look();
  AddFittedParams(v);
  LOGF_INFO("Reading the station record %s", RecordT[0].text);
  return true;
}

bool PlimWeather::Disconnect() { return true; }

StationView PlimWeather::Look() {
  const std::string record = RecordT[0].text;
  return LookAtStationAndStatus(record, StatusPathBeside(record), static_cast<int64_t>(StaleN[0].value),
                                static_cast<int64_t>(time(nullptr)));
}

void PlimWeather::BuildStatus() {
  statusL_.assign(shown_.size() + 1, ILight{});
  IUFillLight(&statusL_[0], kDecisionLight, "Station decision", IPS_IDLE);
  for (size_t i = 0; i < shown_.size(); ++i) {
    IUFillLight(&statusL_[i + 1], shown_[i]->name, shown_[i]->label, IPS_IDLE);
  }
  IUFillLightVector(&StatusLP, statusL_.data(), static_cast<int>(statusL_.size()),
                    getDeviceName(), kStatusName, "Status", MAIN_CONTROL_TAB, IPS_IDLE);
}

void PlimWeather::DeleteShown() {
  deleteProperty(kStatusName);
  statusDefined_ = false;
  deleteProperty(ParametersNP.name);
  for (uint8_t i = 0; i < nRanges; ++i) deleteProperty(ParametersRangeNP[i].name);
}

void PlimWeather::DefineShown() {
  defineProperty(&ParametersNP);
  for (uint8_t i = 0; i < nRanges; ++i) defineProperty(&ParametersRangeNP[i]);
  defineProperty(&StatusLP);
  statusDefined_ = true;
}

bool PlimWeather::AddFittedParams(const StationView& view) {
  std::vector<const WeatherParam*> fresh;
  for (const WeatherParam& p : WeatherParams()) {
    bool shown = false;
    for (const WeatherParam* s : shown_) shown = shown || s == &p;
    if (!shown && ParamFitted(p, view)) fresh.push_back(&p);
  }
  if (fresh.empty()) return false;
  // Adding moves the parameter and range vectors: the defined ones go first
  // so no client or registry keeps the old ones.
  if (isConnected()) DeleteShown();
  for (const WeatherParam* p : fresh) {
    addParameter(p->name, p->label, p->minOk, p->maxOk, kPercWarn);
    ParametersRangeNP[nRanges - 1].p = IP_RO;
    shown_.push_back(p);
    LOGF_INFO("The unit has a sensor for %s", p->name);
  }
  BuildStatus();
  return true;
}

void PlimWeather::TellRecordState(const StationView& v) {
  std::string state = !v.readable ? "unreadable" : v.stale ? "stale" : "fresh";
  if (state == recordState_) return;
  recordState_ = state;
  if (!v.readable) {
    LOGF_ERROR("Station record unreadable (%s): status Alert", v.error.c_str());
  } else if (v.stale) {
    LOGF_ERROR("Station record stale: %lld s old, limit %lld s: status Alert",
               static_cast<long long>(v.ageSeconds), static_cast<long long>(v.staleAfterSeconds));
  } else {
    LOG_INFO("Station record fresh: status follows the station's decision");
  }
}

void PlimWeather::TellReason(const StationView& v, int64_t now) {
  // A record that tells nothing of now is told by TellRecordState.
  if (!v.fresh()) {
    reasonKey_.clear();
    return;
  }
  const PublishedStatus& s = v.status;
  const bool waiting = !v.safe() && v.statusRead && s.waiting();
  std::string key = v.safe() ? "safe" : waiting ? "waiting" : "unsafe: " + UnsafeReasonText(v, now);
  const bool changed = key != reasonKey_;
  reasonKey_ = key;
  if (v.safe()) {
    if (changed) LOGF_INFO("Safe: %s", v.statusRead ? s.summary.c_str() : "the station's decision");
  } else if (waiting) {
    LOGF_INFO("Unsafe since %s: waiting after an unsafe spell, %lld s left; safe again no sooner than %s "
              "(DelayAfterUnsafe %lld s)",
              LocalTimeOfDay(s.unsafeSince).c_str(), static_cast<long long>(SecondsUntilSafe(v, now)),
              LocalTimeOfDay(s.safeNoSoonerThan).c_str(), static_cast<long long>(s.delayAfterUnsafe));
  } else if (changed && v.statusRead) {
    LOGF_WARN("Unsafe since %s: %s; safe again no sooner than %s (DelayAfterUnsafe %lld s)",
              LocalTimeOfDay(s.unsafeSince).c_str(), s.ReasonText().c_str(),
              LocalTimeOfDay(s.safeNoSoonerThan).c_str(), static_cast<long long>(s.delayAfterUnsafe));
  } else if (changed) {
    LOGF_WARN("Unsafe: %s", UnsafeReasonText(v, now).c_str());
  }
}

IPState PlimWeather::updateWeather() {
  StationView v = Look();
  TellRecordState(v);
  TellReason(v, static_cast<int64_t>(time(nullptr)));
  // New parameters are defined once they hold this update's values.
  bool added = AddFittedParams(v);

  for (size_t i = 0; i < shown_.size(); ++i) {
    ParamShown s = ShowParam(*shown_[i], v);
    setParameterValue(shown_[i]->name, s.value);
    statusL_[i + 1].s = s.state;
  }
  IPState decision = DecisionState(v);
  statusL_[0].s = decision;
  StatusLP.s = decision;
  if (decision != IPS_OK && OverrideSP[0].getState() == ISS_ON) {
    // The operator's override, as every weather device offers it.
    StatusLP.s = IPS_OK;
  }
  if (added && isConnected()) {
    DefineShown();
  } else if (statusDefined_) {
    IDSetLight(&StatusLP, nullptr);
  }
  // A record that tells nothing of now is a failed update: the base class
  // marks the parameters Alert and tries again soon.
  return v.fresh() ? IPS_OK : IPS_ALERT;
}

bool PlimWeather::ISNewText(const char* dev, const char* name, char* texts[], char* names[],
                            int n) {
  if (dev != nullptr && strcmp(dev, getDeviceName()) == 0 && strcmp(name, kRecordProperty) == 0) {
    IUUpdateText(&RecordTP, texts, names, n);
    RecordTP.s = IPS_OK;
    IDSetText(&RecordTP, nullptr);
    recordState_.clear();
    if (isConnected()) updateWeather();
    return true;
  }
  return INDI::Weather::ISNewText(dev, name, texts, names, n);
}

bool PlimWeather::ISNewNumber(const char* dev, const char* name, double values[], char* names[],
                              int n) {
  if (dev != nullptr && strcmp(dev, getDeviceName()) == 0 && strcmp(name, kStaleProperty) == 0) {
    IUUpdateNumber(&StaleNP, values, names, n);
    StaleNP.s = IPS_OK;
    IDSetNumber(&StaleNP, nullptr);
    recordState_.clear();
    if (isConnected()) updateWeather();
    return true;
  }
  return INDI::Weather::ISNewNumber(dev, name, values, names, n);
}

bool PlimWeather::saveConfigItems(FILE* fp) {
  INDI::Weather::saveConfigItems(fp);
  IUSaveConfigText(fp, &RecordTP);
  IUSaveConfigNumber(fp, &StaleNP);
  return true;
}
