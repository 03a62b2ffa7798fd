/*
 * Carries the unit's answers to whoever reads the other end of a pseudo-terminal. Open creates the
 * terminal and the link to it, Queue turns a Shipment into pieces with due times, and Flush writes
 * the pieces that have come due. Queue and Flush get the time from their caller, which must use
 * the same clock for both.
 */
#include "tools/unitsim/line.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace unitsim {

namespace {
// A unit answers only after the command has reached it and been acted on. On
// a pseudo-terminal an instant answer would beat the daemon's input flush
// right after its write and be thrown away, which no real line can do.
constexpr double kTurnaroundMs = 20;
}  // namespace

double NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

Line::~Line() {
  Hangup();
}

bool Line::Open(std::string* err) {
  struct stat st;
  if (lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    *err = link_ + " exists and is not a symbolic link";
    return false;
  }
  int master = -1, slave = -1;
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    *err = std::string("openpty: ") + strerror(errno);
    return false;
  }
  termios tio;
  if (tcgetattr(slave, &tio) == 0) {
    // In the default mode the terminal would echo the answers back to the master, where they would
    // read as commands.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tcsetattr(slave, TCSANOW, &tio);
  }
  // Makes a write to a full terminal fail at once, which Flush counts on to keep the rest for
  // later.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  const std::string tmp = link_ + ".new" + std::to_string(getpid());
  // symlink fails on a name that exists, so a leftover is cleared first.
  unlink(tmp.c_str());
  if (symlink(name, tmp.c_str()) != 0 || rename(tmp.c_str(), link_.c_str()) != 0) {
    *err = "cannot link " + link_ + ": " + strerror(errno);
    unlink(tmp.c_str());
    close(master);
    close(slave);
    return false;
  }
  master_ = master;
  slaveFd_ = slave;
  slave_ = name;
  return true;
}

void Line::RemoveLink() {
  struct stat st;
  if (lstat(link_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link_.c_str());
}

void Line::Hangup() {
  if (master_ >= 0) close(master_);
  if (slaveFd_ >= 0) close(slaveFd_);
  master_ = slaveFd_ = -1;
  out_.clear();
  RemoveLink();
}

void Line::Push(double dueMs, const std::string& bytes) {
  if (!out_.empty() && out_.back().dueMs == dueMs) {
    out_.back().bytes += bytes;
  } else {
    out_.push_back({dueMs, bytes});
  }
  lastDueMs_ = dueMs;
}

Line::Schedule Line::Queue(const Shipment& s, double nowMs) {
  Schedule when;
  double start = nowMs + kTurnaroundMs + s.delayMs;
  if (!out_.empty()) start = std::max(start, lastDueMs_ + byteMs_);
  for (size_t k = 0; k < s.bursts.size(); ++k) {
    if (s.bursts[k].empty()) continue;
    const double burstStart = start + k * s.gapMs;
    double due = burstStart;
    // Gaps run from start to start, so a paced burst can outlast its gap. With 1 ms per byte,
    // 10-byte bursts and a 5 ms gap, the first takes 20 to 29 and the second waits until 30
    // instead of 25.
    if (byteMs_ > 0 && !out_.empty()) due = std::max(burstStart, lastDueMs_ + byteMs_);
    if (when.bytes == 0) when.firstMs = due - nowMs;
    when.bytes += s.bursts[k].size();
    if (byteMs_ <= 0) {
      Push(due, s.bursts[k]);
      continue;
    }
    for (char ch : s.bursts[k]) {
      Push(due, std::string(1, ch));
      due += byteMs_;
    }
  }
  if (when.bytes > 0) when.lastMs = lastDueMs_ - nowMs;
  return when;
}

double Line::Flush(double nowMs) {
  while (!out_.empty() && out_.front().dueMs <= nowMs) {
    if (master_ < 0) {
      out_.clear();
      break;
    }
    Piece& p = out_.front();
    const ssize_t n = write(master_, p.bytes.data(), p.bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return 1;  // the pty is full: try again shortly
    }
    if (static_cast<size_t>(n) < p.bytes.size()) {
      // Keeps the unsent tail at the front of the queue, so bytes stay in order.
      p.bytes.erase(0, n);
      return 1;
    }
    out_.pop_front();
  }
  if (out_.empty()) return -1;
  return std::max(0.0, out_.front().dueMs - nowMs);
}

}  // namespace unitsim
