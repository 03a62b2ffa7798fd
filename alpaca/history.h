// The history ring for the dashboard's plots: the daemon writes it on
// SIGUSR1, so this asks at most every few minutes, waits for the flag file
// to say the new file is complete, and keeps the last good copy meanwhile.
#ifndef PLIM_ALPACA_HISTORY_H
#define PLIM_ALPACA_HISTORY_H

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "publish/histdata.h"

struct HistoryPaths {
  std::string pidFile;
  std::string history;
  std::string flag;
};

// The daemon's pid from its pid file, when the file names a live plim
// process of the file's owner; 0 with `why` otherwise. Only then may it
// get a signal: SIGUSR1 ends a process that does not expect it.
pid_t DaemonPid(const std::string& pidFile, std::string* why);

class HistoryKeeper {
 public:
  // `minIntervalSeconds` between two requests to the daemon; a request that
  // brings no complete file within `waitSeconds` is given up.
  HistoryKeeper(HistoryPaths paths, int minIntervalSeconds, int waitSeconds);
  ~HistoryKeeper();
  HistoryKeeper(const HistoryKeeper&) = delete;
  HistoryKeeper& operator=(const HistoryKeeper&) = delete;

  void Start();
  void Stop();

  // The samples of the last `spanSeconds` before `now`, oldest first, as the
  // dashboard plots them; asks the daemon for a fresh file when one is due.
  nlohmann::json Json(int64_t now, int64_t spanSeconds, double unknownLight);

 private:
  void Run();
  void Fetch();
  bool LoadFile(std::string* why);

  HistoryPaths paths_;
  int minIntervalSeconds_;
  int waitSeconds_;

  std::mutex mutex_;
  std::condition_variable cond_;
  std::thread thread_;
  bool stop_ = false;
  bool wanted_ = false;
  bool fetching_ = false;
  int64_t lastAsked_ = 0;   // steady seconds of the last request to the daemon
  bool everAsked_ = false;
  std::vector<TVLHistSample> samples_;  // newest first, as in the file
  int64_t loadedAt_ = 0;                // wall time of the copy held
  std::string status_;
};

#endif
