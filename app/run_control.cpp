#include "app/run_control.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>

#include "app/usage.h"
#include "link/clock.h"
#include "link/exit_request.h"
#include "link/files.h"
#include "link/paths.h"
#include "link/traza.h"
#include "source/b_debug.h"
#include "station/tvl.h"

Tavrel* gtvl = nullptr;
int debLev = 0;
const char* serPort = nullptr;  // main sets the default from the path table

namespace {

// Requests noted by the handler and carried out by the loop between cycles.
volatile sig_atomic_t gPendingHistSave = 0;
volatile sig_atomic_t gPendingConfReread = 0;

// The daemon's own pid file, open (and locked) for the daemon's whole life.
FILE* gPidFile = nullptr;

// A start-up check elsewhere holds its shared lock for microseconds only;
// this many tries this far apart ride that out without ever hanging on a
// program that keeps the file locked.
constexpr int kPidLockTries = 50;
constexpr long long kPidLockRetryNs = 10 * kPlimNsPerMs;

// Room for the process id read back from a pid file.
constexpr int kPidTextRoom = 32;

// The write end of the pipe on which the daemon tells the waiting parent how
// its start went (one byte: the parent's exit status); -1 once told, or when
// no parent waits.
int gStartReportFd = -1;

void ReportStart(int status) {
  if (gStartReportFd < 0) return;
  const unsigned char byte = static_cast<unsigned char>(status);
  ssize_t n;
  do {
    n = write(gStartReportFd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  close(gStartReportFd);
  gStartReportFd = -1;
}

// What the parent of `run` exits with: the daemon's report, read from `fd`
// within kStartReportWaitMs.
int AwaitStartReport(int fd, pid_t child) {
  const long long deadline = PlimMonotonicNs() + kStartReportWaitMs * kPlimNsPerMs;
  for (;;) {
    const long long left = deadline - PlimMonotonicNs();
    if (left <= 0) {
      fprintf(stderr, "plim run: the daemon (pid %ld) has not opened a port within %d ms; not waiting longer\n",
              static_cast<long>(child), kStartReportWaitMs);
      return 0;
    }
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>((left + kPlimNsPerMs - 1) / kPlimNsPerMs));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;  // the deadline above decides
    unsigned char byte = 0;
    ssize_t n = read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1) return byte;
    // Closed without a word: the daemon died before it got that far.
    fprintf(stderr, "plim run: the daemon (pid %ld) ended during its start\n", static_cast<long>(child));
    return kStartFailedStatus;
  }
}

// The station's own user, whom the service runs as.
const char kStationUser[] = "zoduzev";

bool ExitRequested() { return saliendo != 0; }

// Sleeps `seconds` in full through other signals, but not past an exit
// request: a SIGHUP must not wait out the reconnect series.
void SleepUnlessExitRequested(int seconds) {
  PlimSleepUntilNs(PlimMonotonicNs() + seconds * kPlimNsPerSec, ExitRequested);
}

long PidInFile() {
  FILE* f = PlimFopenNoFollow(PlimPath(PATH_PIDFILE), "r");
  if (f == nullptr) return 0;
  char text[kPidTextRoom] = {};
  if (fgets(text, sizeof text, f) == nullptr) text[0] = '\0';
  fclose(f);
  return strtol(text, nullptr, 10);
}

void ReportAlreadyRunning() {
  fprintf(stderr, "plim run is already running (pid %ld): refusing to start a second one on the line\n",
          PidInFile());
}

// Creates the pid file anew, locks it and writes our id. A file that cannot be
// made is no reason not to run; null then.
FILE* WritePidFile() {
  FILE* f = PlimCreateExclusive(PlimPath(PATH_PIDFILE));
  if (f == nullptr) return nullptr;
  for (int i = 0; i < kPidLockTries; ++i) {
    if (flock(fileno(f), LOCK_EX | LOCK_NB) == 0) break;
    PlimPauseNs(kPidLockRetryNs);
  }
  fprintf(f, "%i\n", static_cast<int>(getpid()));
  fflush(f);
  return f;
}

void RemovePidFile(FILE* f) {
  if (f == nullptr) return;  // not ours to remove
  // Removed before the lock goes, so a new daemon's file is never taken away.
  unlink(PlimPath(PATH_PIDFILE));
  fclose(f);
}

}  // namespace

int PidFileHeld() {
  int fd = PlimOpenRegular(PlimPath(PATH_PIDFILE), O_RDONLY | O_NOFOLLOW, 0);
  if (fd < 0) return 0;
  int held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 1 : 0;
  close(fd);  // lets our shared lock go, if we got it
  return held;
}

const char* RootStartWarning(unsigned euid, bool stationUserExists, bool relocated) {
  if (euid != 0 || !stationUserExists || relocated) return nullptr;
  return "plim run: started as root while the station user zoduzev exists: /tmp/plimpid, /tmp/zelvar.log and "
         "/tmp/debug.log become root's and the service cannot write them; start the service (systemctl start "
         "plim) or run it as sudo -u zoduzev plim run";
}

int RunCommand() {
  // Two daemons on one line would drive the relay against each other.
  if (PidFileHeld()) {
    ReportAlreadyRunning();
    return kMisuseStatus;
  }
  const char* rootWarning = RootStartWarning(static_cast<unsigned>(geteuid()), getpwnam(kStationUser) != nullptr,
                                             PlimRoot()[0] != '\0');
  if (rootWarning != nullptr) fprintf(stderr, "%s\n", rootWarning);
  // What main printed must not come out twice.
  fflush(nullptr);
  // The parent waits for the daemon's word on its start, so that a start that
  // failed (no port) fails the command, and a service manager sees it.
  int report[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
  pid_t pid = fork();
  if (pid < 0) return kMisuseStatus;
  if (pid > 0) {
    if (report[0] < 0) return 0;
    close(report[1]);
    int status = AwaitStartReport(report[0], pid);
    close(report[0]);
    return status;
  }
  if (report[0] >= 0) close(report[0]);
  gStartReportFd = report[1];

  // Nobody is at the terminal to answer the assertion prompt.
  DebugDoDefaultFor(DEBUG_ASSERT, 1);
  DebugDoDefaultFor(DEBUG_WARN, 1);
  // Another start may have won the race since the check above.
  if (PidFileHeld()) {
    ReportAlreadyRunning();
    ReportStart(kMisuseStatus);
    return kMisuseStatus;
  }
  gPidFile = WritePidFile();
  doRun();
  RemovePidFile(gPidFile);
  gPidFile = nullptr;
  return 0;
}

void signalHandler(int sig) {
  switch (sig) {
    case SIGUSR1:
      gPendingHistSave = 1;
      break;
    case SIGUSR2:
      gPendingConfReread = 1;
      break;
    case SIGHUP:
    case SIGTERM:  // what systemd and timeout send: the same orderly end
      signalSaliendo(sig);
      break;
    default:
      break;
  }
}

void InstallRunSignalHandlers() {
  struct sigaction sa = {};
  sa.sa_handler = signalHandler;
  sigemptyset(&sa.sa_mask);
  // The serial waits ride out an interruption themselves; restart the rest.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
  sigaction(SIGUSR2, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int CarryOutSignalRequests(Tavrel* tavrel) {
  if (tavrel == nullptr) return 0;
  int done = 0;
  // Each mark is cleared before its action, so a signal during it counts
  // for the next time.
  if (gPendingHistSave) {
    gPendingHistSave = 0;
    traza("SIGUSR1: saving history data");
    tavrel->SaveHistData();
    ++done;
  }
  if (gPendingConfReread) {
    gPendingConfReread = 0;
    traza("SIGUSR2: re-reading configuration and writing debug data");
    tavrel->ReadConfData();
    tavrel->DumpDebugData();
    ++done;
  }
  return done;
}

int reconnectIfNecessary(Tavrel* tavrel) {
  for (int attempt = 0; !tavrel->IsConnected() && attempt < kReconnectAttempts; ++attempt) {
    if (testSaliendo()) break;
    traza("Sleeping 5 seconds before reconnect");
    SleepUnlessExitRequested(kReconnectPauseSeconds);
    if (testSaliendo()) break;
    traza("Reconnecting");
    tavrel->Connect();
  }
  return tavrel->IsConnected();
}

int doRun() {
  // Before the controller exists: its construction takes a while, and a
  // signal's default action then would end the daemon.
  InstallRunSignalHandlers();
  Tavrel* tavrel = new (std::nothrow) Tavrel(serPort, debLev);
  if (tavrel == nullptr) {
    fprintf(stderr, "Error: no memory for the controller\n");
    ReportStart(kStartFailedStatus);
    return 0;
  }
  gtvl = tavrel;
  if (!tavrel->Connect()) {
    fprintf(stderr, "Error Connect()\n");
    ReportStart(kStartFailedStatus);
  } else {
    ReportStart(0);
    do {
      tavrel->EachSecond();
      reconnectIfNecessary(tavrel);
      CarryOutSignalRequests(tavrel);
    } while (tavrel->IsConnected() && !testSaliendo());
    tavrel->Disconn();
  }
  gtvl = nullptr;
  delete tavrel;
  return 0;
}
