// The dashboard's live feed, GET /dashboard/status.json: the record's
// readings with their units, the verdicts, and the decision with its age.
#ifndef PLIM_ALPACA_DASHBOARD_STATUS_H
#define PLIM_ALPACA_DASHBOARD_STATUS_H

#include <cstdint>

#include <nlohmann/json.hpp>

#include "publish/record_view.h"

nlohmann::json StatusJson(const StationView& view, int64_t now);

#endif
