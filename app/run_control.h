// Run control: the `run` command's detaching and pid file, the monitoring
// loop with its reconnects, and the signals it answers between cycles.
#ifndef PLIM_APP_RUN_CONTROL_H
#define PLIM_APP_RUN_CONTROL_H

class Tavrel;

// The controller of the running monitoring loop; null whenever none runs.
extern Tavrel* gtvl;
// Debug level and serial port list handed to every controller main builds.
extern int debLev;
extern const char* serPort;

// A lost link is tried again this often before the loop gives up: about a
// minute, long enough for a unit that is being power-cycled or re-plugged.
constexpr int kReconnectAttempts = 12;
// Pause before each attempt, so a device node that is coming back has time to
// appear (the trace line "Sleeping 5 seconds before reconnect" names it).
constexpr int kReconnectPauseSeconds = 5;

// How long the parent of `run` waits for the daemon to say whether it opened
// a port: the daemon's construction and the opens take milliseconds, so this
// is only reached on a machine that is badly stalled; the parent then leaves
// the daemon to it rather than hold up a service manager's start.
constexpr int kStartReportWaitMs = 3000;
// The parent's exit status when the daemon opened no port (or ended before).
constexpr int kStartFailedStatus = 1;

// The `run` command: refuses to start while another daemon holds the pid
// file (message, kMisuseStatus), and forks. The child writes and locks the
// pid file, runs doRun, removes the pid file and returns 0. The parent
// returns once the child told how its start went: 0 when a port opened,
// kStartFailedStatus when none did, kMisuseStatus when another daemon won the
// race; 0 when no word came within kStartReportWaitMs. kMisuseStatus when
// fork fails.
int RunCommand();

// The line `run` prints when started by root (`euid` 0) while the station
// user exists and the real paths are in use (not `relocated` by PLIM_ROOT):
// the files it makes in /tmp would keep the service out. Null otherwise.
const char* RootStartWarning(unsigned euid, bool stationUserExists, bool relocated);

// 1 when a running daemon holds the pid file locked, else 0.
int PidFileHeld();

// The monitoring loop. Returns 0.
int doRun();

// Up to kReconnectAttempts attempts, kReconnectPauseSeconds apart, while the
// controller is not connected and no exit is requested. Returns whether it is
// connected at the end.
int reconnectIfNecessary(Tavrel* tavrel);

// Installs signalHandler for SIGUSR1, SIGUSR2, SIGHUP and SIGTERM.
void InstallRunSignalHandlers();

// Records the request of `sig`; async-signal-safe.
void signalHandler(int sig);

// Carries out the SIGUSR1 and SIGUSR2 requests noted since the last call,
// each once however often its signal came. Returns how many it carried out.
int CarryOutSignalRequests(Tavrel* tavrel);

#endif
