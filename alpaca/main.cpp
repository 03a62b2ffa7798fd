// plim-alpaca: the station's published readings and safe decision over the
// Alpaca protocol, with a dashboard. It reads the daemon's files only.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "alpaca/devices.h"
#include "alpaca/discovery.h"
#include "alpaca/history.h"
#include "alpaca/history_db.h"
#include "alpaca/http_server.h"
#include "alpaca/identity.h"
#include "alpaca/options.h"
#include "alpaca/privileges.h"
#include "alpaca/routes.h"
#include "publish/station_cache.h"
#include "alpaca/station_view.h"
#include "link/exit_status.h"
#include "link/paths.h"

#ifndef PLIM_ALPACA_VERSION
#define PLIM_ALPACA_VERSION "0"
#endif

namespace {

constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;
// How often the record's freshness is looked at for the log.
constexpr int kWatchEveryMs = 1000;

std::mutex gLogMutex;

void Log(const std::string& text) {
  std::lock_guard<std::mutex> lock(gLogMutex);
  time_t now = time(nullptr);
  struct tm tmv;
  char when[32] = "";
  if (localtime_r(&now, &tmv) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tmv);
  fprintf(stderr, "%s plim-alpaca: %s\n", when, text.c_str());
  fflush(stderr);
}

// Tells in the log when the record turns stale or unreadable, and when it
// is fresh again: the stale state on its own, not only inside answers.
class StaleWatch {
 public:
  void Look(const StationView& v) {
    std::string state = !v.readable ? "unreadable" : v.stale ? "stale" : "fresh";
    if (state == last_) return;  // one line per change, not per look
    last_ = state;
    if (!v.readable) {
      Log("the station record cannot be read: " + v.error + "; answering unsafe");
    } else if (v.stale) {
      Log("the station record is stale (" + std::to_string(v.ageSeconds) + " s old, limit " +
          std::to_string(v.staleAfterSeconds) + " s); answering unsafe");
    } else {
      Log("the station record is fresh (" + std::to_string(v.ageSeconds) + " s old)");
    }
  }

 private:
  std::string last_;
};

// The recorder's database, where plim-history writes it: in the home on
// storage even with the live layout, since it is kept for years.
std::string DefaultHistoryDbPath() { return PlimPath(PATH_HISTORYDB); }

std::string HostName() {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  return host;
}

}  // namespace

int main(int argc, char** argv) {
  AlpacaOptions opt;
  std::string why;
  if (!ParseAlpacaOptions(argc, argv, &opt, &why)) {
    fprintf(stderr, "plim-alpaca: %s (see --help)\n", why.c_str());
    return kStatusUsage;
  }
  if (opt.help) {
    PrintAlpacaHelp(stdout);
    return 0;
  }
  if (opt.version) {
    printf("plim-alpaca %s\n", PLIM_ALPACA_VERSION);
    return 0;
  }
  if (PlimPathsInit() != 0) {
    fprintf(stderr, "%s\n", PlimBadRootMessage());
    return kMisuseStatus;
  }
  const std::string recordPath = opt.record.empty() ? PlimPath(PATH_TVLDATA) : opt.record;
  const std::string historyDbPath = opt.historyDb.empty() ? DefaultHistoryDbPath() : opt.historyDb;
  const HistoryPaths historyPaths{PlimPath(PATH_PIDFILE), PlimPath(PATH_HISTDATA),
                                  PlimPath(PATH_HISTFLAG)};

  // Signals are taken by the server loop alone, so they are blocked before
  // any thread starts; a client gone mid-answer is an error of that answer,
  // not the end of the server.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  StationCache station(recordPath, opt.staleAge);
  auto look = [&station] { return station.Look(static_cast<int64_t>(time(nullptr))); };

  HttpServer server;
  AlpacaDevices devices(look, MakeDeviceIdentity(PLIM_ALPACA_VERSION));
  HistoryKeeper history(historyPaths, opt.historyInterval, opt.historyWait);
  HistoryDb historyDb(historyDbPath,
                      opt.historyStage.empty() ? std::string(PlimPath(PATH_HISTORYSTAGE)) : opt.historyStage);
  RouteContext routes;
  routes.devices = &devices;
  routes.history = &history;
  routes.historyDb = &historyDb;
  routes.look = look;
  routes.chartJsPath = opt.javascriptDir + "/chart.js/chart.min.js";
  routes.serverName = "plim-alpaca";
  routes.location = opt.location.empty() ? HostName() : opt.location;
  InstallRoutes(&server, &routes);

  if (!server.Listen(opt.listen, opt.port, &why) || !server.StopOn(stopSignals, &why)) {
    fprintf(stderr, "plim-alpaca: %s\n", why.c_str());
    return kStatusFailed;
  }
  const int port = server.port();
  DiscoveryResponder discovery;
  if (opt.discovery) {
    std::vector<std::string> notes;
    bool bound = discovery.Bind(opt.listen, opt.discoveryPort, &why, &notes);
    for (const std::string& n : notes) Log(n);
    if (!bound) Log(why + "; serving without discovery");
    discovery.SetAlpacaPort(port);
    for (int fd : discovery.sockets()) server.Watch(fd, [&discovery, fd] { discovery.OnReadable(fd); });
  }
  std::string said;
  if (!DropPrivileges(opt.user, &why, &said)) {
    fprintf(stderr, "plim-alpaca: %s\n", why.c_str());
    return kStatusFailed;
  }
  Log(said);
  const bool v6 = opt.listen.find(':') != std::string::npos;
  printf("plim-alpaca: serving http://%s%s%s:%d/ (record %s, stale after %d s)\n",
         v6 ? "[" : "", opt.listen.c_str(), v6 ? "]" : "", port, recordPath.c_str(), opt.staleAge);
  fflush(stdout);

  history.Start();
  StaleWatch watch;
  watch.Look(look());
  server.Every(kWatchEveryMs, [&] { watch.Look(look()); });
  bool served = server.Serve(&why);
  history.Stop();
  Log(served ? "stopped" : why);
  return served ? 0 : kStatusFailed;
}
