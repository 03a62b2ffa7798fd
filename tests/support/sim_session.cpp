/*
 * Starts the simulator and the plim programs as processes of the test, then learns what they did
 * by polling their files and exit status. Spawn sends their output to files, WaitUntil repeats a
 * check until a deadline, and Reaped collects an exit status, which the kernel hands out once, so
 * the classes store it. SimSession turns the simulator's log into lines, and its counts and waits
 * read that log afresh at each look. PlimDaemon takes the daemon's pid from its pid file, because
 * the process it spawned is just the parent that exits. Settings reach the plim programs through
 * this process's environment, so they must be set before the start.
 */
#include "tests/support/sim_session.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "link/paths.h"

namespace plimtest {

namespace {

// Deadlines use the monotonic clock, so setting the system time during a test neither stretches
// nor cuts a wait.
double MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Starts `program` with `args` in `cwd`, standard input from `in` and output
// to `out` / `err` (files, so a detached grandchild holding them never
// blocks us). Returns the pid, or -1 with the reason in `err`.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
            const std::string& in, const std::string& out, const std::string& err) {
  // Checked before the fork so that a missing program gives -1 rather than a child that ends with
  // 127. The text already in the file is written back ahead of the reason.
  if (access(program.c_str(), X_OK) != 0) {
    const std::string why = "cannot start " + program + ": " + strerror(errno) + "\n";
    WriteFile(err, ReadFile(err) + why);
    return -1;
  }
  std::vector<std::string> argvStore = LaunchWords(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of argvStore, which must not change or go away before
  // execv.
  for (std::string& a : argvStore) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  // Formatted before the fork: the child may only make async-signal-safe calls.
  const std::string execFailed = "cannot start " + argvStore[0] + " (exec failed)\n";
  fflush(nullptr);
  const pid_t pid = fork();
  // The parent leaves here, as does a failed fork with -1; everything below runs in the child.
  if (pid != 0) return pid;
  const int fi = open(in.c_str(), O_RDONLY);
  // O_APPEND keeps what an earlier start wrote to the same file.
  const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // _exit skips the exit handlers and stdio buffers copied from the test process, which belong to
  // the parent. Reaped later reports the 127 as an ordinary exit status.
  if (fi < 0 || fo < 0 || fe < 0 || dup2(fi, 0) < 0 || dup2(fo, 1) < 0 || dup2(fe, 2) < 0) _exit(127);
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
  execv(argv[0], argv.data());
  if (write(2, execFailed.data(), execFailed.size()) < 0) _exit(127);
  _exit(127);
}

// Reaps `pid` if it ended. Returns true when it has ended; `status` gets the
// exit status (-1 for a signal).
bool Reaped(pid_t pid, int* status) {
  int st = 0;
  const pid_t r = waitpid(pid, &st, WNOHANG);
  if (r == pid) {
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return true;
  }
  // waitpid gives 0 while the child runs. ECHILD means there is no such child to wait for, which
  // counts as ended and leaves `status` as the caller set it.
  return r < 0 && errno == ECHILD;
}

// A process that is not our child: gone, or a zombie nobody reaped yet.
bool ForeignGone(pid_t pid) {
  // Signal 0 sends nothing and just tests whether the pid exists. An error other than ESRCH, such
  // as EPERM, means that it does.
  if (kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The name in parentheses may itself hold spaces or parentheses, so the last one is the anchor:
  // in "12 (a) b) Z 1" the state is two characters after it.
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Turns "S\x21" into "S!": the escape is four characters, three skipped here and one by the loop.
// An escape cut short at the end of the text is copied as it stands.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Numbers the RunPlim calls of this process, so that two runs in one root do not share their
// files.
int gSpawnCount = 0;

}  // namespace

// The check runs once more at the deadline, so something that came true during the last sleep
// still counts. After a true result it is not called again, which matters for checks that reap a
// process.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const double end = MonotonicMs() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (MonotonicMs() >= end) return done();
    usleep(kPollMs * 1000);
  }
}

bool FileState::operator==(const FileState& o) const {
  return exists == o.exists && inode == o.inode && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec;
}

// When stat fails the defaults are returned, so two missing files compare equal and a file that
// appears differs from them.
FileState StatFile(const std::string& path) {
  FileState s;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  return s;
}

bool WaitForFile(const std::string& path, int timeoutMs) {
  return WaitUntil([&] { return FileExists(path); }, timeoutMs);
}

// Take `before` ahead of the action that changes the file; taken later, it may already show the
// new version and the wait runs out.
bool WaitForFileChange(const std::string& path, const FileState& before, int timeoutMs) {
  return WaitUntil([&] { return StatFile(path) != before; }, timeoutMs);
}

// "12.5 cmd S\x21" becomes time 12.5, kind "cmd" and text "S!". A line with no second space has a
// kind and an empty text.
std::vector<SimLogLine> ParseSimLog(const std::string& text) {
  std::vector<SimLogLine> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    const size_t a = line.find(' ');
    if (a == std::string::npos) continue;  // a line still being written
    const size_t b = line.find(' ', a + 1);
    SimLogLine l;
    l.time = strtod(line.substr(0, a).c_str(), nullptr);
    l.kind = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    l.text = b == std::string::npos ? "" : line.substr(b + 1);
    if (l.kind == "cmd") l.text = Unescape(l.text);
    lines.push_back(l);
  }
  // The last line may be cut in the middle of its writing.
  if (!text.empty() && text.back() != '\n' && !lines.empty()) lines.pop_back();
  return lines;
}

// Members are initialised in the order of their declaration, so dir_ must stay declared before the
// paths built from it.
SimSession::SimSession()
    : link_(dir_ / "unit"), log_(dir_ / "sim.log"), control_(dir_ / "control"), stderr_(dir_ / "sim.err") {}

// The body runs before dir_ is destroyed, so the simulator is stopped before its directory is
// removed.
SimSession::~SimSession() {
  if (pid_ > 0) Stop();
}

bool SimSession::Start(const std::vector<std::string>& options) {
  std::vector<std::string> args = {"--link", link_, "--log", log_, "--control", control_};
  args.insert(args.end(), options.begin(), options.end());
  pid_ = Spawn(BuiltProgram("plim-unitsim"), args, dir_.path(), "/dev/null", dir_ / "sim.out", stderr_);
  if (pid_ < 0) return false;
  // Running() also reaps a simulator that exits early, which ends the wait at once and sets pid_
  // to -1. After a plain timeout pid_ is kept, so Stop() can still end the process.
  WaitUntil([&] { return FileExists(link_) || !Running(); }, kSimStartTimeoutMs);
  return pid_ > 0 && FileExists(link_);
}

bool SimSession::Running() {
  if (pid_ <= 0) return false;
  int status = -1;
  if (Reaped(pid_, &status)) {
    pid_ = -1;
    exitStatus_ = status;
  }
  return pid_ > 0;
}

// A simulator that died unnoticed is still an unreaped child, so its pid has not been reused and
// its own exit status is returned.
int SimSession::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = -1;
  bool ended = WaitUntil([&] { return Reaped(pid_, &status); }, kSimStopTimeoutMs);
  if (!ended) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    status = -1;
  }
  pid_ = -1;
  exitStatus_ = status;
  return status;
}

std::string SimSession::stderrText() const { return ReadFile(stderr_); }

std::vector<SimLogLine> SimSession::Log() const { return ParseSimLog(ReadFile(log_)); }

std::vector<std::string> SimSession::Commands() const {
  std::vector<std::string> out;
  for (const SimLogLine& l : Log()) {
    if (l.kind == "cmd") out.push_back(l.text);
  }
  return out;
}

int SimSession::CountCommand(const std::string& command) const {
  int n = 0;
  for (const std::string& c : Commands()) n += c == command;
  return n;
}

// `count` covers the whole log. To wait for one more, pass CountCommand() + 1 taken before the
// action.
bool SimSession::WaitForCommand(const std::string& command, int count, int timeoutMs) const {
  return WaitUntil([&] { return CountCommand(command) >= count; }, timeoutMs);
}

bool SimSession::WaitForCommandCount(size_t n, int timeoutMs) const {
  return WaitUntil([&] { return Commands().size() >= n; }, timeoutMs);
}

// Lines logged before the call match too, so this may return at once.
bool SimSession::WaitForLog(const std::string& kind, const std::string& part, int timeoutMs) const {
  return WaitUntil(
      [&] {
        for (const SimLogLine& l : Log()) {
          if (l.kind == kind && l.text.find(part) != std::string::npos) return true;
        }
        return false;
      },
      timeoutMs);
}

bool SimSession::Control(const std::string& line) {
  auto answers = [&] {
    int n = 0;
    for (const SimLogLine& l : Log()) n += (l.kind == "control" || l.kind == "control-refused") && l.text == line;
    return n;
  };
  // The same line may have been sent before, so growth is what counts: with one earlier answer to
  // "silence 3", this waits for the second.
  const int before = answers();
  // If the path is a FIFO with no reader, O_NONBLOCK makes the open fail at once instead of
  // hanging the test.
  const int fd = open(control_.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return false;
  const std::string text = line + "\n";
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written || !WaitUntil([&] { return answers() > before; }, kSimControlTimeoutMs)) return false;
  // The newest answer to this line tells whether it was taken.
  const std::vector<SimLogLine> log = Log();
  // Searched from the end, because an older identical line may have had the other outcome.
  for (auto it = log.rbegin(); it != log.rend(); ++it) {
    if (it->text == line && (it->kind == "control" || it->kind == "control-refused")) {
      return it->kind == "control";
    }
  }
  return false;
}

RawLine::~RawLine() { Close(); }

bool RawLine::Open(const std::string& path) {
  Close();
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return false;
  termios tio;
  // Raw mode stops the terminal from echoing, translating or holding back bytes until a newline. A
  // path that is not a terminal is used unchanged.
  if (tcgetattr(fd_, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(fd_, TCSANOW, &tio);
  }
  return true;
}

void RawLine::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawLine::Send(const std::string& bytes) {
  // Taken before the write: the unit may answer before write() returns.
  sentAtMs_ = MonotonicMs();
  return fd_ >= 0 && write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string RawLine::ReadFor(int ms) {
  std::string got;
  const double end = MonotonicMs() + ms;
  while (fd_ >= 0) {
    const double left = end - MonotonicMs();
    if (left <= 0) break;
    pollfd p = {fd_, POLLIN, 0};
    // The cast drops fractions, so 0.4 ms left would poll with 0 and spin; adding 1 makes it wait
    // 1 ms. A timeout or an interrupted poll goes back to the deadline check.
    if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, n);
  }
  return got;
}

std::string RawLine::ReadAnswer(int timeoutMs) {
  std::string got;
  arrivals_.clear();
  sinceStart_.clear();
  const double start = MonotonicMs();
  double last = -1;
  // A 60-byte answer is complete when its last 15 bytes equal the end block. One that starts with
  // !K, !M or !V needs no end block and is complete at exactly 15 bytes.
  auto complete = [&] {
    if (got.size() >= 15 && got.compare(got.size() - 15, 15, EndBlock()) == 0) return true;
    return got.size() == 15 && got[0] == '!' && (got[1] == 'K' || got[1] == 'M' || got[1] == 'V');
  };
  while (fd_ >= 0 && !complete()) {
    const double left = start + timeoutMs - MonotonicMs();
    if (left <= 0) break;
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left) + 1) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    const double now = MonotonicMs();
    // Reads at 100, 104 and 110 ms after a Send at 90 give arrivals 0, 4, 6 and times since the
    // start 10, 14, 20.
    arrivals_.push_back(last < 0 ? 0 : now - last);
    sinceStart_.push_back(now - (sentAtMs_ >= 0 ? sentAtMs_ : start));
    last = now;
    got.append(buf, n);
  }
  // On a timeout or read error this is whatever came so far, possibly nothing.
  return got;
}

// Bytes left unread by an earlier call are not discarded and would come first in this answer.
std::string RawLine::Ask(const std::string& command, int timeoutMs) {
  if (!Send(command)) return "";
  return ReadAnswer(timeoutMs);
}

ProgramResult RunPlim(const ScratchRoot& root, const std::vector<std::string>& args, int timeoutMs,
                      const std::string& stdinText) {
  ProgramResult res;
  const std::string base = root / ("plim-" + std::to_string(getpid()) + "-" + std::to_string(++gSpawnCount));
  WriteFile(base + ".in", stdinText);
  setenv("PLIM_ROOT", root.path().c_str(), 1);
  const pid_t pid = Spawn(BuiltProgram("plim"), args, root.path(), base + ".in", base + ".out", base + ".err");
  if (pid < 0) return res;
  int status = -1;
  if (!WaitUntil([&] { return Reaped(pid, &status); }, timeoutMs)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    res.timedOut = true;
    status = -1;
  }
  res.status = status;
  // Read after the process has ended, and also after a timeout, so a killed program's partial
  // output is kept.
  res.out = ReadFile(base + ".out");
  res.err = ReadFile(base + ".err");
  return res;
}

ReceiveWaitForPrograms::ReceiveWaitForPrograms(int ms) {
  setenv("PLIM_RECEIVE_WAIT_MS", std::to_string(ms).c_str(), 1);
}

// Removes the variable rather than restoring an earlier value, so two of these objects should not
// overlap.
ReceiveWaitForPrograms::~ReceiveWaitForPrograms() { unsetenv("PLIM_RECEIVE_WAIT_MS"); }

// The root is held by reference and must outlive this object.
PlimDaemon::PlimDaemon(const ScratchRoot& root) : root_(root) {
  // The detached daemon is re-parented to us, so we can reap it and see its
  // exit status.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

PlimDaemon::~PlimDaemon() {
  if (pid_ > 0 && Alive()) {
    if (!Stop()) {
      kill(pid_, SIGKILL);
      // Waits for the process alone: after SIGKILL the daemon cannot remove its pid file, which
      // WaitForExit would wait for.
      WaitUntil([&] { return !Alive(); }, kDaemonStopTimeoutMs);
    }
  }
}

std::string PlimDaemon::pidFile() const { return root_.path() + PlimPathInstalled(PATH_PIDFILE); }
std::string PlimDaemon::traceLog() const { return ReadFile(root_.path() + PlimPathInstalled(PATH_TRACELOG)); }
std::string PlimDaemon::debugLog() const { return ReadFile(root_.path() + PlimPathInstalled(PATH_DEBUGLOG)); }
std::string PlimDaemon::stdoutText() const { return ReadFile(root_ / "daemon.out"); }
std::string PlimDaemon::stderrText() const { return ReadFile(root_ / "daemon.err"); }

bool PlimDaemon::Start(const std::string& port, int debLev, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"run", "s=" + port, "d=" + std::to_string(debLev)};
  args.insert(args.end(), extra.begin(), extra.end());
  return StartArgs(args);
}

bool PlimDaemon::StartArgs(const std::vector<std::string>& args) {
  setenv("PLIM_ROOT", root_.path().c_str(), 1);
  // The parent exits before the child replaces a file left by an earlier
  // daemon; until then that file's pid is not this start's.
  const long leftBehind = strtol(ReadFile(pidFile()).c_str(), nullptr, 10);
  const pid_t parent =
      Spawn(BuiltProgram("plim"), args, root_.path(), "/dev/null", root_ / "daemon.out", root_ / "daemon.err");
  if (parent < 0) return false;
  int status = -1;
  if (!WaitUntil([&] { return Reaped(parent, &status); }, kDaemonStartTimeoutMs)) {
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    return false;
  }
  // Clears what an earlier daemon left. With ended_ still true, Alive() below would report the new
  // one as dead.
  parentStatus_ = status;
  ended_ = false;
  exitStatus_ = -1;
  // The order matters: WaitForPidFile sets the pid_ that Alive() looks at.
  return status == 0 && WaitForPidFile(kDaemonStartTimeoutMs, leftBehind) && Alive();
}

// With 410 left behind, a file that still reads 410 keeps the wait going, and 532 becomes pid_.
bool PlimDaemon::WaitForPidFile(int timeoutMs, long leftBehind) {
  return WaitUntil(
      [&] {
        const long pid = strtol(ReadFile(pidFile()).c_str(), nullptr, 10);
        if (pid <= 0 || pid == leftBehind) return false;
        pid_ = static_cast<pid_t>(pid);
        return true;
      },
      timeoutMs);
}

bool PlimDaemon::Alive() {
  if (pid_ <= 0 || ended_) return false;
  int st = 0;
  const pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    ended_ = true;
    exitStatus_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return false;
  }
  // Not our child, for instance before it is re-parented to us: its end can be seen but not its
  // exit status, which stays -1.
  if (r < 0 && errno == ECHILD && ForeignGone(pid_)) {
    ended_ = true;
    return false;
  }
  return true;
}

// Once the daemon is reaped its pid may belong to another process, so ended_ blocks the signal.
bool PlimDaemon::Signal(int sig) { return pid_ > 0 && !ended_ && kill(pid_, sig) == 0; }

bool PlimDaemon::Stop(int timeoutMs) {
  Signal(SIGHUP);
  return WaitForExit(timeoutMs);
}

// Both must hold, so a daemon that dies and leaves its pid file makes this run to the timeout and
// return false.
bool PlimDaemon::WaitForExit(int timeoutMs) {
  return WaitUntil([&] { return !Alive() && !FileExists(pidFile()); }, timeoutMs);
}

}  // namespace plimtest
