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
#include "alpaca/http_server.h"
#include "alpaca/identity.h"
#include "alpaca/options.h"
#include "alpaca/privileges.h"
#include "alpaca/routes.h"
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
  explicit StaleWatch(std::function<StationView()> look) : look_(std::move(look)) {}
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cond_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::string last;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!cond_.wait_for(lock, std::chrono::milliseconds(kWatchEveryMs), [this] { return stop_; })) {
      StationView v = look_();
      std::string state = !v.readable ? "unreadable" : v.stale ? "stale" : "fresh";
      if (state == last) continue;  // one line per change, not per look
      last = state;
      if (!v.readable) {
        Log("the station record cannot be read: " + v.error + "; answering unsafe");
      } else if (v.stale) {
        Log("the station record is stale (" + std::to_string(v.ageSeconds) + " s old, limit " +
            std::to_string(v.staleAfterSeconds) + " s); answering unsafe");
      } else {
        Log("the station record is fresh (" + std::to_string(v.ageSeconds) + " s old)");
      }
    }
  }

  std::function<StationView()> look_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool stop_ = false;
  std::thread thread_;
};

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
  const HistoryPaths historyPaths{PlimPath(PATH_PIDFILE), PlimPath(PATH_HISTDATA),
                                  PlimPath(PATH_HISTFLAG)};

  // Signals are taken by one thread alone; a client gone mid-answer is an
  // error of that answer, not the end of the server.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const int64_t staleAge = opt.staleAge;
  auto look = [recordPath, staleAge] {
    return LookAtStation(recordPath, staleAge, static_cast<int64_t>(time(nullptr)));
  };

  HardenedHttpServer server{HttpLimits()};
  AlpacaDevices devices(look, MakeDeviceIdentity(PLIM_ALPACA_VERSION));
  HistoryKeeper history(historyPaths, opt.historyInterval, opt.historyWait);
  RouteContext routes;
  routes.devices = &devices;
  routes.history = &history;
  routes.look = look;
  routes.chartJsPath = opt.javascriptDir + "/chart.js/chart.min.js";
  routes.serverName = "plim-alpaca";
  routes.location = opt.location.empty() ? HostName() : opt.location;
  InstallRoutes(&server, &routes);

  int port = opt.port;
  if (port == 0) {
    port = server.bind_to_any_port(opt.listen);
  } else if (!server.bind_to_port(opt.listen, port)) {
    port = -1;
  }
  if (port <= 0) {
    fprintf(stderr, "plim-alpaca: cannot listen on %s port %d\n", opt.listen.c_str(), opt.port);
    return kStatusFailed;
  }
  DiscoveryResponder discovery;
  if (opt.discovery) {
    std::vector<std::string> notes;
    bool bound = discovery.Bind(opt.listen, opt.discoveryPort, &why, &notes);
    for (const std::string& n : notes) Log(n);
    if (!bound) Log(why + "; serving without discovery");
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
  discovery.Start(port);
  StaleWatch watch(look);
  watch.Start();
  std::atomic<bool> signalled{false};
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    signalled = true;
    server.stop();
  });

  bool served = server.listen_after_bind();
  if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  watch.Stop();
  discovery.Stop();
  history.Stop();
  Log(served || signalled ? "stopped" : "the server failed");
  return served || signalled ? 0 : kStatusFailed;
}
