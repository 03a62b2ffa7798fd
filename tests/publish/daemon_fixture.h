// Shared pieces of the tests that run the real daemon against the simulator
// and read its published files from outside: the home it needs, its cycles
// counted from the trace log, and a reader of every published file.
#ifndef PLIM_TESTS_PUBLISH_DAEMON_FIXTURE_H
#define PLIM_TESTS_PUBLISH_DAEMON_FIXTURE_H

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/outside_readers.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace pubtest {

// One cycle against the simulator takes about 1.3 s; this bounds one on a
// loaded machine (ctest -j, sanitizers), no silent command involved.
constexpr int kCycleBoundMs = 6000;

// The shipped configuration, and scripts that do nothing in place of the
// notification and the announcement.
inline void InstallHome(const plimtest::ScratchRoot& root) {
  plimtest::WriteFile(root.home("conf/VUXTVLPlim.conf"),
                      plimtest::ReadFile(plimtest::SourcePath("packaging/VUXTVLPlim.conf")));
  for (const char* script : {"sendPushBullet", "sendzeroconf.lua"}) {
    plimtest::WriteFile(root.home(script), "#!/bin/sh\nexit 0\n");
    chmod(root.home(script).c_str(), 0755);
  }
}

// Cycles begun, as the trace log shows them.
inline int Cycles(const plimtest::PlimDaemon& daemon) {
  int n = 0;
  std::stringstream ss(daemon.traceLog());
  for (std::string l; std::getline(ss, l);) n += l.find("Updating data files") != std::string::npos;
  return n;
}

// Until the trace log shows `n` cycles begun; cycle n-1 has then published.
inline bool WaitForCycles(const plimtest::PlimDaemon& daemon, int n) {
  const int left = n - Cycles(daemon);
  return plimtest::WaitUntil([&] { return Cycles(daemon) >= n; }, (left > 0 ? left : 1) * kCycleBoundMs);
}

// Every file the daemon publishes in each cycle, and the history and its
// flag written on SIGUSR1.
inline const std::vector<std::string>& CycleFiles() {
  static const std::vector<std::string> names = {
      "vux_tvlnetdata.dat", "vux_json.dat", "vux_sld.dat",   "vux_slds.dat",   "vux_sldc.dat",
      "vux_sldsc.dat",      "tvldata",      "scopedome.csv", "scopedomec.csv", "vux_status.json"};
  return names;
}
inline const std::vector<std::string>& HistoryFiles() {
  static const std::vector<std::string> names = {"histdata", "histdata.flag"};
  return names;
}

struct ReaderStats {
  long reads = -1, bad = -1, versions = -1;
  std::string firstProblem;
};

// tests/support/read_published.py's report, by file name.
inline std::map<std::string, ReaderStats> ParseReaderReport(const std::string& out) {
  std::map<std::string, ReaderStats> stats;
  std::stringstream ss(out);
  for (std::string line; std::getline(ss, line);) {
    std::stringstream ls(line);
    std::string name;
    ReaderStats s;
    ls >> name >> s.reads >> s.bad >> s.versions;
    std::getline(ls, s.firstProblem);
    stats[name] = s;
  }
  return stats;
}

inline std::string ReaderCommand(const std::string& home, const std::string& limit,
                                 const std::vector<std::string>& names) {
  std::string cmd = "python3 '" + plimtest::SourcePath("tests/support/read_published.py") + "' '" + home +
                    "' '" + limit + "'";
  for (const std::string& n : names) cmd += " '" + n + "'";
  return cmd;
}

// The reader running beside the test until Finish().
class BackgroundReader {
 public:
  BackgroundReader(const plimtest::ScratchRoot& root, const std::vector<std::string>& names)
      : stop_(root / "reader.stop") {
    pipe_ = popen(ReaderCommand(root.home(""), stop_, names).c_str(), "r");
  }
  ~BackgroundReader() { Finish(); }
  BackgroundReader(const BackgroundReader&) = delete;
  BackgroundReader& operator=(const BackgroundReader&) = delete;

  bool Started() const { return pipe_ != nullptr; }
  // Stops the reader and returns its report (empty if it failed).
  std::map<std::string, ReaderStats> Finish() {
    if (pipe_ == nullptr) return report_;
    plimtest::WriteFile(stop_, "");
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe_)) > 0) text.append(buf, n);
    const int status = pclose(pipe_);
    pipe_ = nullptr;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) report_ = ParseReaderReport(text);
    return report_;
  }

 private:
  std::string stop_;
  FILE* pipe_ = nullptr;
  std::map<std::string, ReaderStats> report_;
};

}  // namespace pubtest

#endif
