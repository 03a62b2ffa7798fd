// plim-history: the station's long-term history. `run` (the default) records
// the published record into the database once a cycle; `import` reads the
// daemon's CSV logs into it; `export` and `nights` read it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "history/commands.h"
#include "history/recorder.h"
#include "history/store.h"
#include "link/exit_status.h"
#include "link/paths.h"
#include "publish/confcheck.h"
#include "publish/readers.h"
#include "publish/record_view.h"
#include "publish/status_file.h"

namespace {

constexpr int kStatusFailed = 1;
// The record is looked at this often: a new cycle (about every second or
// two) is seen well inside its second, and a look costs two small reads.
constexpr useconds_t kLookEveryUs = 200 * 1000;
// A new record whose status file is not written yet is looked at again this
// many times (a second or so) before it is taken without its reason.
constexpr int kStatusLooks = 5;

volatile sig_atomic_t gStop = 0;
void OnStop(int) { gStop = 1; }

void Log(const std::string& line) { fprintf(stderr, "plim-history: %s\n", line.c_str()); }

// The configuration check file, read again only when it was replaced.
class ConfigWatch {
 public:
  explicit ConfigWatch(std::string path) : path_(std::move(path)) {}
  const ConfigCheckReport* Look() {
    struct stat st;
    if (stat(path_.c_str(), &st) != 0) return have_ ? &report_ : nullptr;
    if (have_ && st.st_ino == ino_ && st.st_mtim.tv_sec == mtime_.tv_sec &&
        st.st_mtim.tv_nsec == mtime_.tv_nsec && st.st_size == size_) {
      return &report_;
    }
    ConfigCheckReport r;
    if (ReadConfigCheck(path_.c_str(), &r, nullptr) != PUBLISHED_READ_OK) return have_ ? &report_ : nullptr;
    report_ = r;
    have_ = true;
    ino_ = st.st_ino;
    mtime_ = st.st_mtim;
    size_ = st.st_size;
    return &report_;
  }

 private:
  std::string path_;
  ConfigCheckReport report_;
  bool have_ = false;
  ino_t ino_ = 0;
  struct timespec mtime_ {};
  off_t size_ = 0;
};

int Run(const HistoryOptions& opt) {
  HistoryStore store;
  std::string why;
  if (!store.Open(opt.db, &why)) {
    Log(why);
    return kStatusFailed;
  }
  // The staging database: written each minute when staging, else only
  // emptied of what a staging run before left there.
  int64_t flushMinutes = opt.flushMinutes >= 0 ? opt.flushMinutes : PlimLiveLayout() ? kStagedFlushMinutes : 0;
  HistoryStore stage;
  bool haveStage = false;
  struct stat st;
  if (flushMinutes > 0 || stat(opt.stage.c_str(), &st) == 0) {
    if (stage.Open(opt.stage, &why)) {
      haveStage = true;
    } else {
      // No live directory (a start by hand, say): the history goes on
      // straight to storage rather than not at all.
      Log(why + (flushMinutes > 0 ? "; each minute written to the database instead" : ""));
      flushMinutes = 0;
    }
  }
  Recorder recorder(&store, opt.keepDays * 86400, haveStage ? &stage : nullptr, flushMinutes * 60);
  recorder.Resume();
  recorder.MoveStaged(time(nullptr));
  const std::string record = opt.record.empty() ? PlimPublishedPath(PATH_TVLDATA) : opt.record;
  const std::string status = StatusPathBeside(record);
  ConfigWatch config(PlimPublishedPath(PATH_CONFCHECK));
  Log("recording " + record + " into " + opt.db +
      (flushMinutes > 0 ? ", staged in " + opt.stage + " and moved every " + std::to_string(flushMinutes) + " minutes"
                        : ""));
  for (const std::string& line : recorder.TakeLog()) Log(line);

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  int64_t lastSeen = 0, waitingFor = 0;
  int looks = 0;
  while (!gStop) {
    const int64_t now = time(nullptr);
    StationView v = LookAtStation(record, opt.staleAge, now);
    // The status file only for a new cycle: it carries the reason and the
    // cloud cover of that record.
    if (v.fresh() && v.record.dataGMTTime != lastSeen) {
      v = LookAtStationAndStatus(record, status, opt.staleAge, now);
      if (!v.statusRead && v.fresh()) {
        looks = v.record.dataGMTTime == waitingFor ? looks + 1 : 1;
        waitingFor = v.record.dataGMTTime;
        if (looks < kStatusLooks) {
          usleep(kLookEveryUs);
          continue;
        }
      }
      lastSeen = v.record.dataGMTTime;
    }
    recorder.Look(v, now, config.Look());
    for (const std::string& line : recorder.TakeLog()) Log(line);
    usleep(kLookEveryUs);
  }
  recorder.Finish();
  for (const std::string& line : recorder.TakeLog()) Log(line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (PlimPathsInit() != 0) {
    fprintf(stderr, "%s\n", PlimBadRootMessage());
    return kMisuseStatus;
  }
  HistoryOptions opt;
  std::string why;
  if (!ParseHistoryOptions(argc, argv, &opt, &why)) {
    fprintf(stderr, "plim-history: %s\n", why.c_str());
    PrintHistoryUsage(stderr);
    return kMisuseStatus;
  }
  if (opt.help) {
    PrintHistoryUsage(stdout);
    return 0;
  }
  if (opt.db.empty()) opt.db = PlimPath(PATH_HISTORYDB);
  if (opt.stage.empty()) opt.stage = PlimPath(PATH_HISTORYSTAGE);
  if (opt.command == "run") return Run(opt);
  return RunHistoryCommand(opt);
}
