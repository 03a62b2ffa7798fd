#include "alpaca/dashboard_status.h"

#include <cmath>
#include <string>

#include "alpaca/site.h"
#include "alpaca/station_view.h"
#include "link/paths.h"
#include "publish/confcheck.h"
#include "publish/readers.h"

namespace {

const char* StateName(ReadingState s) {
  switch (s) {
    case ReadingState::kValue:
      return "value";
    case ReadingState::kUnknown:
      return "unknown";
    case ReadingState::kAbsent:
      return "absent";
    case ReadingState::kNotMeasured:
      break;
  }
  return "not measured";
}

nlohmann::json Item(const char* name, const char* label, const char* unit, bool known,
                    double value) {
  return {{"name", name},
          {"label", label},
          {"unit", unit},
          {"state", known ? "value" : "unknown"},
          {"value", known ? nlohmann::json(value) : nullptr}};
}

// The quantities observatory software is given, then those only the
// dashboard shows: the raw light and rain-plate values the daemon's limits
// are set in, and the sea-level pressure its history plots.
nlohmann::json Readings(const StationView& v) {
  const TVLPersistentRecord& rec = v.record;
  nlohmann::json readings = nlohmann::json::array();
  for (const SensorInfo& s : Sensors()) {
    Reading r = ReadSensor(s, v);
    if (r.state == ReadingState::kNotMeasured || r.state == ReadingState::kAbsent) continue;
    // Said here because the sea-level pressure follows it.
    const bool absolute = std::string(s.name) == "Pressure";
    readings.push_back({{"name", s.name},
                        {"label", absolute ? "Pressure (absolute)" : s.label},
                        {"unit", s.unit},
                        {"state", StateName(r.state)},
                        {"value", r.state == ReadingState::kValue ? nlohmann::json(r.value)
                                                                  : nlohmann::json(nullptr)}});
    if (absolute) {
      readings.push_back(Item("SeaLevelPressure", "Pressure (sea level)", "hPa",
                              r.state == ReadingState::kValue && std::isfinite(rec.relpress) &&
                                  rec.relpress > 0,
                              rec.relpress));
    }
  }
  if (!rec.tsl237Present) {
    // The light-dependent resistor's resistance, in the pull-up's kilohms:
    // high in the dark. The daemon's Dark and Light limits are in this unit.
    const double light = rec.light;
    readings.push_back(Item("Light", "Light sensor (resistance)", "k\u03a9",
                            std::isfinite(light) && light != static_cast<double>(rec.unknownLight),
                            light));
  }
  // The plate's frequency as the unit counts it: lower the wetter; the
  // daemon's Dry, Wet and Rain limits are in these counts.
  readings.push_back(Item("RainFrequency", "Rain sensor (plate frequency)", "counts",
                          rec.rain != kRecordUnknownRain, rec.rain));
  return readings;
}

// What the daemon's last read of its configuration found wrong. A daemon
// from before the check, or one not started yet, leaves no file: that is
// said, not shown as a clean configuration.
nlohmann::json ConfigProblems(const char* path) {
  ConfigCheckReport report;
  std::string why;
  if (ReadConfigCheck(path, &report, &why) != 0) return {{"known", false}, {"error", why}};
  return {{"known", true},
          {"file", report.configPath},
          {"readAt", report.readTime},
          {"count", report.problemCount},
          {"problems", report.problems}};
}

// The decision in words, only from the status file of the very cycle of
// the record shown: a reason of another cycle would explain a decision the
// page does not show.
nlohmann::json DecisionWords(const StationView& v) {
  if (!v.readable) return {{"known", false}, {"error", "no record"}};
  if (!v.statusRead) return {{"known", false}, {"error", v.statusError}};
  const PublishedStatus& s = v.status;
  return {{"known", true},
          {"state", s.decision},
          {"reasons", s.reasons},
          {"text", s.ReasonText()},
          {"forced", s.forced},
          {"summary", s.summary},
          {"unsafeSince", s.unsafeSince},
          {"safeNoSoonerThan", s.safeNoSoonerThan},
          {"delayAfterUnsafe", s.delayAfterUnsafe}};
}

nlohmann::json SiteJson(const std::string& configPath) {
  if (configPath.empty()) return nullptr;
  const Site site = ReadSite(configPath);
  if (!site.known) return nullptr;
  return {{"latitude", site.latitude}, {"longitude", site.longitude}};
}

}  // namespace

nlohmann::json StatusJson(const StationView& v, int64_t now) {
  return StatusJson(v, now, DashboardFiles{PlimPath(PATH_CONFCHECK), PlimPath(PATH_CONFIG)});
}

nlohmann::json StatusJson(const StationView& v, int64_t now, const DashboardFiles& files) {
  nlohmann::json readings = nlohmann::json::array();
  nlohmann::json verdicts = nlohmann::json::array();
  if (v.readable) {
    readings = Readings(v);
    for (const VerdictInfo& d : Verdicts()) {
      verdicts.push_back({{"key", d.key},
                          {"label", d.label},
                          {"verdict", safeConditionTypeToString(v.record.*d.field)}});
    }
  }
  return {
      {"now", now},
      {"readable", v.readable},
      {"error", v.error},
      {"time", v.readable ? nlohmann::json(v.record.dataGMTTime) : nullptr},
      {"age", v.readable ? nlohmann::json(v.ageSeconds) : nullptr},
      {"staleAfter", v.staleAfterSeconds},
      {"stale", v.stale},
      {"daemonSafe", v.readable && v.record.safe == 1},
      {"safe", v.safe()},
      {"info", v.readable ? RecordInfoText(v.record) : std::string()},
      {"readings", readings},
      {"verdicts", verdicts},
      {"decision", DecisionWords(v)},
      {"configProblems", ConfigProblems(files.configCheck.c_str())},
      {"site", SiteJson(files.config)},
  };
}
