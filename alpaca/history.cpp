/*
 * Serves plots from a copy of the daemon's history held in memory, while one worker thread
 * refreshes it. A Json call answers from the samples held and, when a request is due, sets a flag
 * and wakes the worker, so it does not wait for the daemon. The worker checks the pid, sends the
 * signal, polls the flag file and swaps in the new samples once they read back complete. One mutex
 * guards the samples, the status and the request flags; it is not held while files are read.
 * Requests are served only between Start and Stop.
 */
#include "alpaca/history.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "publish/readers.h"

namespace {

// How often the flag file is looked at while the daemon writes the history;
// its save runs between two cycles, so this only sets how soon it is seen.
constexpr int kFlagPollMs = 200;
// A pid file is one number and a line end.
constexpr size_t kPidFileMax = 32;
// Stored speeds are divided by this: 36 km/h goes out as 10 m/s.
constexpr double kKmhPerMs = 3.6;
constexpr double kHeaterDutyFull = 1023.0;

// For intervals and deadlines only: setting the system clock does not move it, and its values
// cannot be compared with wall time.
int64_t SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct FlagState {
  bool exists = false;
  struct stat st {};
};

FlagState StatFlag(const std::string& path) {
  FlagState f;
  f.exists = stat(path.c_str(), &f.st) == 0;
  return f;
}

// The inode shows a file renamed into place, the modification time one rewritten in place. Without
// the nanoseconds, a second write within the same second would go unnoticed.
bool Changed(const FlagState& a, const FlagState& b) {
  if (a.exists != b.exists) return true;
  if (!a.exists) return false;
  return a.st.st_ino != b.st.st_ino || a.st.st_mtim.tv_sec != b.st.st_mtim.tv_sec ||
         a.st.st_mtim.tv_nsec != b.st.st_mtim.tv_nsec;
}

std::string ClockText(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tmv;
  char buf[32] = "";
  if (localtime_r(&tt, &tmv) != nullptr) strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
  return buf;
}

// Both unknown markers become null, a gap in the plot; 1234 becomes 12.34.
nlohmann::json Temp(int32_t hundredths) {
  if (hundredths == kRecordUnknownTemp || hundredths == kRecordUnknownSky) return nullptr;
  return hundredths / 100.0;
}

nlohmann::json NonNegative(double v, double scale) {
  if (!std::isfinite(v) || v < 0) return nullptr;
  return v / scale;
}

}  // namespace

pid_t DaemonPid(const std::string& pidFile, std::string* why) {
  // O_NONBLOCK keeps a FIFO at this name from hanging the open, and O_NOFOLLOW refuses a symbolic
  // link.
  int fd = open(pidFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) {
    *why = "no plim daemon is running (" + pidFile + ": " + strerror(errno) + ")";
    return 0;
  }
  struct stat st;
  char text[kPidFileMax + 1] = "";
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = read(fd, text, kPidFileMax);
  close(fd);
  long pid = 0;
  char* end = nullptr;
  if (n > 0) {
    text[n] = '\0';
    pid = strtol(text, &end, 10);
  }
  // "4321\n" passes; "4321x" and an empty file do not. Zero and negative numbers must not get
  // through, as kill() would take them for process groups.
  if (n <= 0 || end == text || (*end != '\n' && *end != '\0') || pid <= 1 || pid > 0x3fffffff) {
    *why = pidFile + " holds no process id";
    return 0;
  }
  // The process must be the daemon, run by the user who wrote the pid file.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line, name;
  long uid = -1;
  // The Uid line gives the real id first, then the effective one, which is kept. If the process is
  // gone nothing is read, and the empty name fails the test below.
  while (std::getline(status, line)) {
    if (line.compare(0, 5, "Name:") == 0) {
      std::istringstream(line.substr(5)) >> name;
    } else if (line.compare(0, 4, "Uid:") == 0) {
      long real = -1;
      std::istringstream(line.substr(4)) >> real >> uid;
    }
  }
  if (name != "plim" || uid != static_cast<long>(st.st_uid)) {
    *why = pidFile + " names process " + std::to_string(pid) + ", which is not the plim daemon";
    return 0;
  }
  return static_cast<pid_t>(pid);
}

HistoryKeeper::HistoryKeeper(HistoryPaths paths, int minIntervalSeconds, int waitSeconds)
    : paths_(std::move(paths)), minIntervalSeconds_(minIntervalSeconds), waitSeconds_(waitSeconds) {
  status_ = "not asked yet";
}

HistoryKeeper::~HistoryKeeper() { Stop(); }

void HistoryKeeper::Start() {
  {
    // A complete file already there (an earlier request) is shown at once.
    std::string why;
    LoadFile(&why);
  }
  thread_ = std::thread([this] { Run(); });
}

void HistoryKeeper::Stop() {
  {
    // Set under the lock, so the worker cannot miss the wake-up between testing stop_ and going to
    // sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cond_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool HistoryKeeper::LoadFile(std::string* why) {
  std::vector<TVLHistSample> samples;
  // Read into a local vector without the lock, so Json is not held up; on failure the old samples
  // and status stay.
  if (ReadPublishedHistory(paths_.history.c_str(), paths_.flag.c_str(), &samples, why) !=
      PUBLISHED_READ_OK) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  samples_ = std::move(samples);
  loadedAt_ = static_cast<int64_t>(time(nullptr));
  status_ = "history of " + ClockText(loadedAt_) + ", " + std::to_string(samples_.size()) +
            (samples_.size() == 1 ? " sample" : " samples");
  return true;
}

void HistoryKeeper::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cond_.wait(lock, [this] { return stop_ || wanted_; });
    if (stop_) return;
    // Both flags change under one lock, so Json never finds them both false while a request is
    // pending. The lock must then be released, because Fetch takes it itself.
    wanted_ = false;
    fetching_ = true;
    lock.unlock();
    Fetch();
    lock.lock();
    fetching_ = false;
  }
}

void HistoryKeeper::Fetch() {
  std::string why;
  pid_t pid = DaemonPid(paths_.pidFile, &why);
  auto say = [this](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = text;
  };
  if (pid == 0) {
    say(why);
    return;
  }
  // Taken before the signal: a daemon that answered at once would otherwise leave nothing to
  // compare with, and the wait would run out.
  const FlagState before = StatFlag(paths_.flag);
  if (kill(pid, SIGUSR1) != 0) {
    say("cannot ask the daemon (pid " + std::to_string(pid) + ") for its history: " +
        strerror(errno));
    return;
  }
  say("asked the daemon for its history at " + ClockText(time(nullptr)));
  const int64_t giveUp = SteadySeconds() + waitSeconds_;
  while (SteadySeconds() < giveUp) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (cond_.wait_for(lock, std::chrono::milliseconds(kFlagPollMs), [this] { return stop_; })) {
        return;
      }
    }
    // A changed flag whose file does not load keeps the loop going; the last reason ends up in the
    // message below.
    if (Changed(before, StatFlag(paths_.flag)) && LoadFile(&why)) return;
  }
  say("the daemon wrote no complete history within " + std::to_string(waitSeconds_) + " s" +
      (why.empty() ? "" : " (" + why + ")"));
}

nlohmann::json HistoryKeeper::Json(int64_t now, int64_t spanSeconds, double unknownLight) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t steady = SteadySeconds();
  // The interval runs from the last request, not the last success, so a failed one is not repeated
  // at once either.
  if (!fetching_ && !wanted_ && (!everAsked_ || steady - lastAsked_ >= minIntervalSeconds_)) {
    everAsked_ = true;
    lastAsked_ = steady;
    wanted_ = true;
    cond_.notify_all();
  }
  nlohmann::json t = nlohmann::json::array(), sky = t, ambient = t, dew = t, hum = t, wind = t,
                 gust = t, light = t, rain = t, heater = t, pressure = t;
  for (auto it = samples_.rbegin(); it != samples_.rend(); ++it) {
    const TVLHistSample& s = *it;
    // A sample is skipped whole, so the arrays keep equal lengths and one index means the same
    // sample in all of them.
    if (s.time < now - spanSeconds || s.time > now + kRecordFutureToleranceSeconds) continue;
    t.push_back(s.time);
    sky.push_back(Temp(s.sky));
    ambient.push_back(Temp(s.ambient));
    dew.push_back(s.relHum == kRecordUnknownHum ? nlohmann::json(nullptr) : Temp(s.dewPoint));
    hum.push_back(NonNegative(s.relHum, 1.0));
    wind.push_back(NonNegative(s.wind, kKmhPerMs));
    gust.push_back(NonNegative(s.gust, kKmhPerMs));
    light.push_back(!std::isfinite(s.light) || s.light == unknownLight ? nlohmann::json(nullptr)
                                                                        : nlohmann::json(s.light));
    rain.push_back(NonNegative(s.rainFreq, 1.0));
    // The divisor is 10.23, so a stored 1023 gives 100 percent.
    heater.push_back(NonNegative(s.heaterDuty, kHeaterDutyFull / 100.0));
    // Zero counts as unknown here, unlike in NonNegative, where it is a valid reading.
    pressure.push_back(s.relPressure > 0 && std::isfinite(s.relPressure)
                           ? nlohmann::json(s.relPressure)
                           : nlohmann::json(nullptr));
  }
  return nlohmann::json{
      {"now", now},          {"status", status_},     {"loadedAt", loadedAt_},
      {"fetching", fetching_ || wanted_},
      {"span", spanSeconds}, {"t", t},                {"sky", sky},
      {"ambient", ambient},  {"dew", dew},            {"hum", hum},
      {"wind", wind},        {"gust", gust},          {"light", light},
      {"rain", rain},        {"heater", heater},      {"pressure", pressure},
  };
}
