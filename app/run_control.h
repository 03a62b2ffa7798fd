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

// The `run` command: refuses to start while another daemon holds the pid
// file (message, kMisuseStatus), forks, and returns 0 in the parent at once.
// The child writes and locks the pid file, runs doRun, removes the pid file
// and returns 0. kMisuseStatus when fork fails.
int RunCommand();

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
