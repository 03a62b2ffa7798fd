#include "link/open_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "link/clock.h"
#include "link/files.h"

namespace {

// What the kernel tells about a kept log: renamed, or its link count or
// attributes changed (removed, or another file renamed over its name).
constexpr uint32_t kWatched = IN_MOVE_SELF | IN_ATTRIB | IN_DELETE_SELF | IN_DONT_FOLLOW;

constexpr long long kLookEveryNs = kPlimLogLookEveryMs * kPlimNsPerMs;

// One notification instance for every kept log of the process. Its events
// raise SIGIO, whose handler only counts them; a log looks at its path again
// once the count moved since its last look.
int gNotify = -1;
bool gNotifyTried = false;
// Set in a child made by fork: the instance it inherited signals the parent.
volatile sig_atomic_t gForked = 0;
volatile sig_atomic_t gChanges = 0;

void OnChange(int) { gChanges = gChanges + 1; }
void InForkedChild() { gForked = 1; }

int (*gAppendForTest)(const char* path, const char* data, size_t len) = nullptr;

void DropNotify() {
  if (gNotify >= 0) close(gNotify);
  gNotify = -1;
}

// The instance, made on first use; -1 when there is none (every line then
// looks at the path).
int Notify() {
  if (gForked) {
    // Closing our copy leaves the parent's instance alone; a new one is ours.
    gForked = 0;
    DropNotify();
    gNotifyTried = false;
    gChanges = gChanges + 1;  // a watch of the parent's is no watch of ours
  }
  if (gNotifyTried) return gNotify;
  gNotifyTried = true;
  static bool atForkSet = false;
  if (!atForkSet && pthread_atfork(nullptr, nullptr, InForkedChild) == 0) atForkSet = true;
  if (!atForkSet) return -1;
  struct sigaction sa = {};
  sa.sa_handler = OnChange;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(SIGIO, &sa, nullptr) != 0) return -1;
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return -1;
  if (fcntl(fd, F_SETOWN, getpid()) != 0 || fcntl(fd, F_SETFL, O_NONBLOCK | O_ASYNC) != 0) {
    close(fd);
    return -1;
  }
  gNotify = fd;
  return gNotify;
}

// The held line: its bytes, its log (whose path, as opened, it goes to),
// and room behind it for the line it is written with.
constexpr size_t kHeldRoom = 1024;
char gHeld[kHeldRoom];
size_t gHeldLen = 0;
PlimOpenLog* gHeldLog = nullptr;
bool gHeldHooksSet = false;

// Every line of a kept log goes through here: the look at its path, the
// reopening, the one write.
int Append(PlimOpenLog* log, const char* path, const char* data, size_t len);

void WriteHeldBeforeFork() { PlimLogWriteHeld(); }

// Reads the queued events away; only their arrival counts.
void Drain() {
  char events[4096] __attribute__((aligned(alignof(struct inotify_event))));
  while (read(gNotify, events, sizeof events) > 0) {
  }
}

// True while `path` still names the very file `log` holds open.
bool StillNamed(const PlimOpenLog* log, const char* path) {
  struct stat st;
  if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return st.st_dev == log->dev && st.st_ino == log->ino;
}

int Open(PlimOpenLog* log, const char* path) {
  struct stat st;
  int fd = PlimOpenAppendRegular(path, true, &st);
  if (fd < 0) return -1;
  log->fd = fd;
  log->dev = st.st_dev;
  log->ino = st.st_ino;
  log->path = path;
  log->seen = gChanges;
  log->lookedNs = PlimMonotonicNs();
  log->watch = -1;
  if (Notify() >= 0) {
    log->watch = inotify_add_watch(gNotify, path, kWatched);
    // Renamed between the open and the watch, the watch is on another file.
    if (log->watch >= 0 && !StillNamed(log, path)) log->seen = gChanges - 1;
  }
  return 0;
}

// Whether the path must be looked at before this line.
bool MustLook(const PlimOpenLog* log, const char* path) {
  if (log->watch < 0 || gNotify < 0 || gForked) return true;
  if (log->seen != gChanges || log->path != path) return true;
  return PlimMonotonicNs() - log->lookedNs >= kLookEveryNs;
}

int Append(PlimOpenLog* log, const char* path, const char* data, size_t len) {
  if (gAppendForTest != nullptr) return gAppendForTest(path, data, len);
  if (log->fd >= 0 && MustLook(log, path)) {
    // Taken before the look: an event during it is looked at next time.
    const bool told = log->seen != gChanges;
    log->seen = gChanges;
    log->lookedNs = PlimMonotonicNs();
    if (told && gNotify >= 0) Drain();
    if (!StillNamed(log, path)) PlimLogClose(log);
  }
  if (log->fd < 0 && Open(log, path) != 0) return -1;
  ssize_t n;
  do {
    n = write(log->fd, data, len);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(len) ? 0 : -2;
}

}  // namespace

int PlimLogAppend(PlimOpenLog* log, const char* path, const char* data, size_t len) {
  if (gHeldLen > 0 && gHeldLog == log && log->path == path && len <= kHeldRoom - gHeldLen) {
    // The held line and this one, in order, with one write.
    memcpy(gHeld + gHeldLen, data, len);
    const size_t both = gHeldLen + len;
    gHeldLen = 0;
    gHeldLog = nullptr;
    return Append(log, path, gHeld, both);
  }
  PlimLogWriteHeld();
  return Append(log, path, data, len);
}

int PlimLogHold(PlimOpenLog* log, const char* path, const char* data, size_t len) {
  if (!gHeldHooksSet) {
    // Without them a held line could be lost at exit or written twice by a
    // child: then nothing is held.
    if (pthread_atfork(WriteHeldBeforeFork, nullptr, nullptr) != 0 || atexit(PlimLogWriteHeld) != 0) {
      return PlimLogAppend(log, path, data, len);
    }
    gHeldHooksSet = true;
  }
  if (gHeldLen > 0 && (gHeldLog != log || len > kHeldRoom - gHeldLen)) PlimLogWriteHeld();
  // Only at the path the log holds open: the held bytes go where a line
  // written now would, unless the file is rotated meanwhile, and then to the
  // file the path names when they are written, as any later line.
  if (log->fd < 0 || log->path != path || len > kHeldRoom - gHeldLen) {
    return PlimLogAppend(log, path, data, len);
  }
  memcpy(gHeld + gHeldLen, data, len);
  gHeldLen += len;
  gHeldLog = log;
  return 0;
}

bool PlimLogHolding() { return gHeldLen > 0; }

void PlimLogWriteHeld() {
  if (gHeldLen == 0) return;
  PlimOpenLog* log = gHeldLog;
  const size_t len = gHeldLen;
  gHeldLen = 0;
  gHeldLog = nullptr;
  // To the path the log holds open (a reopen assigns it to itself, which a
  // string takes safely).
  Append(log, log->path.c_str(), gHeld, len);
}

void PlimLogClose(PlimOpenLog* log) {
  if (gHeldLog == log) PlimLogWriteHeld();
  if (log->watch >= 0 && gNotify >= 0) inotify_rm_watch(gNotify, log->watch);
  if (log->fd >= 0) close(log->fd);
  log->fd = -1;
  log->dev = 0;
  log->ino = 0;
  log->watch = -1;
}

void PlimLogSetAppendForTest(int (*append)(const char* path, const char* data, size_t len)) {
  gAppendForTest = append;
}
