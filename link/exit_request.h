// The process-wide exit request: set by SIGHUP or by the existence of the
// exit-request file, never cleared. The run loop, the exchange (which sends
// nothing once it is set) and the production test all ask it.
#ifndef PLIM_LINK_EXIT_REQUEST_H
#define PLIM_LINK_EXIT_REQUEST_H

#include <csignal>

// 0, or the signal that requested the exit, or 1 for the exit-request file.
extern volatile sig_atomic_t saliendo;

// Stores `sig` in saliendo. Async-signal-safe.
void signalSaliendo(int sig);

// 1 when an exit is requested (looking for the exit-request file while none
// is), else 0. A look that found no file stands for the next
// kAbsentLookStandsMs, so the checks of one moment cost one look.
int testSaliendo();

// The calls that follow one another this soon (a loop's test and the
// exchange it starts at once, the end of one cycle and the start of the
// next) are one moment to whoever creates the file. An exchange takes 100 ms
// or more and a queue of them seconds, all sent on the strength of the one
// look made before the queue, so a look this fresh is as good as a new one.
constexpr int kAbsentLookStandsMs = 10;

#endif
