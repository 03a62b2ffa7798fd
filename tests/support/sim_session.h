// End-to-end harness: the unit simulator on a pseudo-terminal, the daemon
// started against it, and bounded waits on what either of them leaves behind.
//
// Everything lives in per-test scratch directories, so tests run in parallel.
// Every wait polls at kPollMs and gives up after its named bound.
#ifndef PLIM_TESTS_SUPPORT_SIM_SESSION_H
#define PLIM_TESTS_SUPPORT_SIM_SESSION_H

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/end_block.h"
#include "tests/support/scratch.h"

namespace plimtest {

// Interval between two looks at a file, a log or a process.
constexpr int kPollMs = 25;
// The simulator makes its link within this (a loaded machine under -j).
constexpr int kSimStartTimeoutMs = 5000;
// SIGTERM to the simulator ending it (it removes its link on the way out).
constexpr int kSimStopTimeoutMs = 3000;
// The simulator acknowledging a control line in its log.
constexpr int kSimControlTimeoutMs = 3000;
// Default for waits on commands reaching the simulator: a few daemon cycles,
// including one silent command (12 s).
constexpr int kSimCommandTimeoutMs = 20000;
// `plim run`'s parent exits at once; the child writes its pid file soon after.
constexpr int kDaemonStartTimeoutMs = 5000;
// SIGHUP ends the daemon after the current cycle; a cycle may hold a silent
// command (2 x 6 s), so allow for two of them.
constexpr int kDaemonStopTimeoutMs = 30000;
// A foreground plim command (get-auto-shutdown and the like) finishing.
constexpr int kForegroundTimeoutMs = 30000;
// Default wait for a published file to appear or change.
constexpr int kFileTimeoutMs = 20000;
// One answer of the simulator arriving when nothing slows it down.
constexpr int kAnswerTimeoutMs = 2000;

// Polls `done` every kPollMs until it returns true or `timeoutMs` passes.
// Returns the last result of `done`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);

// What identifies a version of a file: a rename, a rewrite in place or a
// growth all change it.
struct FileState {
  bool exists = false;
  ino_t inode = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const FileState& o) const;
  bool operator!=(const FileState& o) const { return !(*this == o); }
};
FileState StatFile(const std::string& path);
bool WaitForFile(const std::string& path, int timeoutMs = kFileTimeoutMs);
// Until the file differs from `before` (appears, is replaced or rewritten).
bool WaitForFileChange(const std::string& path, const FileState& before,
                       int timeoutMs = kFileTimeoutMs);

// One line of the simulator's log. Kinds:
//   "cmd"     a command received; `text` is its raw bytes (decoded from \xNN)
//   "relay"   the relay changed; `text` "open" or "closed"
//   "fault"   a fault applied to an answer; `text` e.g. "silence S!"
//   "control" a control line accepted; "control-refused" one refused
//   "event"   anything else (scenario change, hang-up, line back, start)
//   "answer"  with --log-answers: "N +FIRST +LAST", an answer's bytes and when
//             its first and last byte are due, in ms after the command
struct SimLogLine {
  double time = 0;  // seconds since the epoch, millisecond resolution
  std::string kind;
  std::string text;
};

// Parses the simulator's log text (exposed for the simulator's own tests).
std::vector<SimLogLine> ParseSimLog(const std::string& text);

// The simulator on its own pty, in its own scratch directory. The link,
// log and control paths are chosen here; `options` are the other options of
// plim-unitsim (see `plim-unitsim --help`), e.g. {"--firmware", "5.70",
// "--scenario", "rain", "--no-pressure"}.
class SimSession {
 public:
  SimSession();
  ~SimSession();  // Stop()s a running simulator
  SimSession(const SimSession&) = delete;
  SimSession& operator=(const SimSession&) = delete;

  // Starts plim-unitsim and waits until its link exists. False when it did
  // not start or exited (its stderr is then in stderrText()).
  bool Start(const std::vector<std::string>& options = {});
  // SIGTERM, then waits for it to end. Returns its exit status (0 when it
  // ended cleanly), or -1 when it had to be killed or was not running.
  int Stop();
  bool Running();
  pid_t pid() const { return pid_; }
  // Exit status once it ended (-1: killed by a signal, or still running).
  int exitStatus() const { return exitStatus_; }

  // The link to the pty's slave: the daemon's s= argument.
  const std::string& link() const { return link_; }
  const std::string& logPath() const { return log_; }
  const std::string& controlPath() const { return control_; }
  const ScratchDir& dir() const { return dir_; }
  std::string stderrText() const;

  // Every line of the log so far, and the commands alone, in order.
  std::vector<SimLogLine> Log() const;
  std::vector<std::string> Commands() const;
  // How often `command` (exact raw bytes) was received so far.
  int CountCommand(const std::string& command) const;
  // Until `command` was received `count` times in all.
  bool WaitForCommand(const std::string& command, int count = 1,
                      int timeoutMs = kSimCommandTimeoutMs) const;
  // Until at least `n` commands were received in all.
  bool WaitForCommandCount(size_t n, int timeoutMs = kSimCommandTimeoutMs) const;
  // Until a log line of `kind` whose text contains `part` appears.
  bool WaitForLog(const std::string& kind, const std::string& part,
                  int timeoutMs = kSimCommandTimeoutMs) const;

  // Sends one control line ("silence 3", "set rainfreq 1500", "scenario
  // rain", ...) and waits for the simulator to acknowledge it. True when it
  // was accepted; false when refused or not acknowledged in time.
  bool Control(const std::string& line);

 private:
  ScratchDir dir_;
  std::string link_, log_, control_, stderr_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

// The daemon's end of the line, for talking to the simulator as raw bytes
// (the simulator's own tests).
class RawLine {
 public:
  RawLine() = default;
  ~RawLine();
  RawLine(const RawLine&) = delete;
  RawLine& operator=(const RawLine&) = delete;
  // Opens `path` raw and non-blocking.
  bool Open(const std::string& path);
  void Close();
  bool Send(const std::string& bytes);
  // Whatever arrives within `ms`.
  std::string ReadFor(int ms);
  // Reads until the bytes form a complete answer (ending in the end block,
  // or a single block of code K, M or V) or `timeoutMs` passes.
  std::string ReadAnswer(int timeoutMs = kAnswerTimeoutMs);
  std::string Ask(const std::string& command, int timeoutMs = kAnswerTimeoutMs);
  // Milliseconds between the arrival of consecutive reads of the last
  // ReadAnswer (one entry per read that brought bytes, the first 0).
  const std::vector<double>& arrivals() const { return arrivals_; }
  // Milliseconds from the last Send (or, with none, the start of the last
  // ReadAnswer) to each read of the last ReadAnswer. A reader scheduled late
  // only makes these later, never earlier, so a lower bound on them holds on
  // a loaded machine.
  const std::vector<double>& arrivalsSinceStart() const { return sinceStart_; }

 private:
  int fd_ = -1;
  std::vector<double> arrivals_;
  std::vector<double> sinceStart_;
  double sentAtMs_ = -1;
};

// Result of a foreground program.
struct ProgramResult {
  int status = -1;  // exit status; -1 when killed by a signal or timed out
  bool timedOut = false;
  std::string out, err;
};

// Runs `plim <args...>` in the foreground with PLIM_ROOT = root.path() and
// root as working directory, `stdinText` on its standard input. Killed after
// `timeoutMs`.
ProgramResult RunPlim(const ScratchRoot& root, const std::vector<std::string>& args,
                      int timeoutMs = kForegroundTimeoutMs, const std::string& stdinText = "");

// While it lives, programs started from the test (the daemon, foreground
// plim commands) wait `ms` instead of six seconds for a silent unit's first
// byte (PLIM_RECEIVE_WAIT_MS): for tests that only need the unit to be
// silent, not the real wait.
class ReceiveWaitForPrograms {
 public:
  explicit ReceiveWaitForPrograms(int ms);
  ~ReceiveWaitForPrograms();
  ReceiveWaitForPrograms(const ReceiveWaitForPrograms&) = delete;
  ReceiveWaitForPrograms& operator=(const ReceiveWaitForPrograms&) = delete;
};

// `plim run` in the background against `root`. The detached child becomes a
// child of the test process (a subreaper), so its exit status is known.
class PlimDaemon {
 public:
  explicit PlimDaemon(const ScratchRoot& root);
  ~PlimDaemon();  // Stop()s a running daemon, SIGKILL if it will not end
  PlimDaemon(const PlimDaemon&) = delete;
  PlimDaemon& operator=(const PlimDaemon&) = delete;

  // `plim run s=<port> d=<debLev> <extra...>`; waits for the parent to exit
  // and for the pid file. True when the parent exited 0 and the pid file
  // names a live process.
  bool Start(const std::string& port, int debLev = 0, const std::vector<std::string>& extra = {});
  // `plim <args...>` exactly as given (args[0] is normally "run").
  bool StartArgs(const std::vector<std::string>& args);

  int parentStatus() const { return parentStatus_; }
  pid_t pid() const { return pid_; }  // the detached child, from the pid file
  std::string pidFile() const;
  // Waits for the pid file to exist and hold a pid other than `leftBehind`
  // (what the file held before this start); sets pid().
  bool WaitForPidFile(int timeoutMs = kDaemonStartTimeoutMs, long leftBehind = 0);
  bool Alive();
  bool Signal(int sig);
  // SIGHUP, then WaitForExit.
  bool Stop(int timeoutMs = kDaemonStopTimeoutMs);
  // Until the process is gone and its pid file removed (for a daemon that
  // ends by itself).
  bool WaitForExit(int timeoutMs = kDaemonStopTimeoutMs);
  // Exit status of the detached child once it ended (-1 unknown or signal).
  int exitStatus() const { return exitStatus_; }

  // Its standard output and error (files in the root).
  std::string stdoutText() const;
  std::string stderrText() const;
  // <root>/tmp/zelvar.log and <root>/tmp/debug.log.
  std::string traceLog() const;
  std::string debugLog() const;

 private:
  const ScratchRoot& root_;
  pid_t pid_ = -1;
  int parentStatus_ = -1;
  int exitStatus_ = -1;
  bool ended_ = false;
};

}  // namespace plimtest

#endif
