// The dashboard's live feed, GET /dashboard/status.json: the record's
// readings with their units, the verdicts, the decision with its age, and
// what the daemon found wrong in its configuration.
#ifndef PLIM_ALPACA_DASHBOARD_STATUS_H
#define PLIM_ALPACA_DASHBOARD_STATUS_H

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "publish/record_view.h"

// The daemon's files beside the record that the feed shows.
struct DashboardFiles {
  std::string configCheck;  // problems of the last configuration read
  std::string config;       // the configuration itself, for the site
};

nlohmann::json StatusJson(const StationView& view, int64_t now, const DashboardFiles& files);
// With the files of the path table.
nlohmann::json StatusJson(const StationView& view, int64_t now);

#endif
