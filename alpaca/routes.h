// What each URL of plim-alpaca answers: the Alpaca device and management
// API, the dashboard page with its two JSON feeds, and Debian's Chart.js.
#ifndef PLIM_ALPACA_ROUTES_H
#define PLIM_ALPACA_ROUTES_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "alpaca/devices.h"
#include "alpaca/history.h"
#include "alpaca/history_db.h"
#include "alpaca/http_server.h"
#include "alpaca/station_view.h"

// Paths of the API are short; a longer one is refused before any matching.
constexpr size_t kMaxPathLength = 256;
// The plots span the history ring: a little over two days.
constexpr int64_t kHistorySpanSeconds = 2 * 24 * 3600;

struct RouteContext {
  AlpacaDevices* devices = nullptr;
  HistoryKeeper* history = nullptr;
  HistoryDb* historyDb = nullptr;  // the recorder's database, read-only
  std::function<StationView()> look;
  std::string chartJsPath;  // Debian's Chart.js, served as it is
  std::string serverName;
  std::string location;
  // Rises by one with every Alpaca answer, across the whole server.
  std::atomic<uint32_t> serverTransaction{0};
};

void InstallRoutes(HttpServer* server, RouteContext* context);

#endif
