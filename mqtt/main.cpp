// plim-mqtt: the station's published readings and safe decision on an MQTT
// broker, with Home Assistant's discovery. It reads the daemon's files only.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "link/exit_status.h"
#include "link/paths.h"
#include "mqtt/broker_link.h"
#include "mqtt/discovery.h"
#include "mqtt/options.h"
#include "mqtt/publisher.h"
#include "mqtt/station_state.h"
#include "publish/station_cache.h"

#ifndef PLIM_MQTT_VERSION
#define PLIM_MQTT_VERSION "0"
#endif

namespace {

constexpr int kStatusFailed = 1;
constexpr int kStatusUsage = 2;
// How often the record is looked at: a stat each time, a read only when the
// daemon rewrote it, so a new decision goes out well within its cycle.
constexpr int kLookEveryMs = 200;
// While the unit's serial number is not known yet (the daemon not started,
// or the unit not identified), the record is looked at this often.
constexpr int kIdWaitMs = 1000;
// An unchanged record is judged again this often: its age, and the
// interval's repeat of the state, move with the clock alone.
constexpr int64_t kJudgeEveryMs = 1000;
// A clean stop gets this long to hand "offline" to the broker.
constexpr int kCloseWaitMs = 2000;

volatile std::sig_atomic_t gStop = 0;

void OnStopSignal(int) { gStop = 1; }

void Log(const std::string& text) {
  time_t now = time(nullptr);
  struct tm tmv;
  char when[32] = "";
  if (localtime_r(&now, &tmv) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tmv);
  fprintf(stderr, "%s plim-mqtt: %s\n", when, text.c_str());
  fflush(stderr);
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t WallNow() { return static_cast<int64_t>(time(nullptr)); }

// Stops (SIGTERM, SIGINT, SIGHUP) end the waits inside the client at once.
void CatchStops() {
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: a blocked connect returns to the loop
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// The station's id from the unit's serial number, waiting for a record
// that has one. Empty when stopped first.
std::string WaitForStationId(StationCache* station) {
  bool told = false;
  while (!gStop) {
    StationView v = station->Look(WallNow());
    const long serial = v.readable ? RecordSerialNumber(v.record) : -1;
    if (serial > 0) return "unit" + std::to_string(serial);
    if (!told) {
      Log("waiting for the station record to name the unit (" +
          (v.readable ? std::string("no serial number in it yet") : v.error) +
          "); --station-id publishes without it");
      told = true;
    }
    poll(nullptr, 0, kIdWaitMs);
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  MqttOptions opt;
  std::string why;
  if (!ParseMqttOptions(argc, argv, &opt, &why)) {
    fprintf(stderr, "plim-mqtt: %s (see --help)\n", why.c_str());
    return kStatusUsage;
  }
  if (opt.help) {
    PrintMqttHelp(stdout);
    return 0;
  }
  if (opt.version) {
    printf("plim-mqtt %s\n", PLIM_MQTT_VERSION);
    return 0;
  }
  if (PlimPathsInit() != 0) {
    fprintf(stderr, "%s\n", PlimBadRootMessage());
    return kMisuseStatus;
  }
  CatchStops();
  const std::string recordPath = opt.record.empty() ? PlimPath(PATH_TVLDATA) : opt.record;
  StationCache station(recordPath, opt.staleAge);

  StationNames names;
  names.stationId = opt.stationId.empty() ? WaitForStationId(&station) : opt.stationId;
  if (names.stationId.empty()) return 0;  // stopped while waiting
  names.baseTopic = opt.baseTopic.empty() ? "plim/" + names.stationId : opt.baseTopic;
  names.discoveryPrefix = opt.discoveryPrefix;
  names.deviceName = opt.deviceName.empty() ? "plim " + names.stationId : opt.deviceName;
  names.version = PLIM_MQTT_VERSION;
  // Three intervals without a state: the program or its broker is gone.
  names.expireAfter = 3 * opt.interval;

  BrokerSettings bs;
  bs.host = opt.host;
  bs.port = opt.port;
  bs.clientId = opt.clientId.empty() ? "plim-mqtt-" + names.stationId : opt.clientId;
  bs.keepalive = opt.keepalive;
  bs.caFile = opt.caFile;
  bs.certFile = opt.certFile;
  bs.keyFile = opt.keyFile;
  bs.username = opt.username;
  bs.passwordFile = opt.passwordFile;
  bs.willTopic = names.AvailabilityTopic();
  bs.willPayload = kOffline;
  if (opt.discovery) bs.subscribeTo = names.StatusTopic();

  BrokerLink broker(bs, Log);
  if (!broker.Init(&why)) {
    Log(why);
    return kStatusFailed;
  }
  StationPublisher publisher(names, opt.discovery, opt.interval,
                             [&broker](const std::string& t, const std::string& p) {
                               return broker.Publish(t, p);
                             });
  StationView view = station.Look(WallNow());
  broker.onConnected = [&] { publisher.Connected(view, WallNow()); };
  broker.onMessage = [&](const std::string& topic, const std::string& payload) {
    if (topic == names.StatusTopic() && payload == "online") publisher.HomeAssistantOnline(view, WallNow());
  };
  printf("plim-mqtt: publishing %s to %s:%d (record %s, stale after %d s)\n", names.baseTopic.c_str(),
         opt.host.c_str(), opt.port, recordPath.c_str(), opt.staleAge);
  fflush(stdout);

  std::string freshness;
  int64_t nextLook = 0;
  uint64_t readsJudged = 0;
  int64_t judgedAt = 0;
  while (!gStop) {
    const int64_t nowMs = NowMs();
    if (nowMs >= nextLook) {
      nextLook = nowMs + kLookEveryMs;
      view = station.Look(WallNow());
      const std::string f = !view.readable ? "unreadable: " + view.error
                            : view.stale   ? std::string("stale")
                                           : std::string("fresh");
      const bool freshnessChanged = f != freshness;
      if (freshnessChanged) {
        freshness = f;
        Log("the station record is " + f + (view.fresh() ? "" : "; publishing offline and unsafe"));
      }
      if (!broker.connected()) publisher.Disconnected();
      // The state is built only for a record read anew, a change of
      // freshness, or once a second for the interval: a look that found the
      // file unchanged costs its stat alone.
      if (station.reads() != readsJudged || freshnessChanged || nowMs - judgedAt >= kJudgeEveryMs) {
        readsJudged = station.reads();
        judgedAt = nowMs;
        publisher.Look(view, WallNow());
      }
    }
    const int64_t wait = nextLook - NowMs();
    broker.Step(NowMs(), wait > 0 ? static_cast<int>(wait) : 0);
  }
  broker.Close(kOffline, kCloseWaitMs);
  Log("stopped");
  return 0;
}
