// The shell seam: every command the daemon hands to the system shell goes
// through here, so a test can record the command line instead of running it.
#ifndef PLIM_LINK_SHELL_H
#define PLIM_LINK_SHELL_H

#include <cstddef>

// Runs `command` through /bin/sh and waits for it (the mount sequence, whose
// results decide what happens next). Returns the exit status, or -1 when the
// shell could not be run.
int PlimShellRun(const char* command);

// A hung notification script must not pile up children for ever; past this
// many started and still running, a new start is refused until one ends.
constexpr int kPlimShellMaxBackground = 16;

// Starts `command` through /bin/sh and returns at once (the push
// notification, the network announcement: the cycle must not wait on a
// network that is likely down). Returns 0 once the shell is running it, or
// -1 when it could not be started; the reason then goes into `why` (at most
// `whySize` bytes with the terminator) when `why` is not null.
int PlimShellStart(const char* command, char* why = nullptr, size_t whySize = 0);

// Collects the background commands that have ended, without waiting. Called
// once per cycle; PlimShellStart calls it too.
void PlimShellReap();

// Background commands started and not yet collected.
int PlimShellRunning();

struct PlimShellHooks {
  int (*run)(const char* command);
  // As PlimShellStart; `why` is never null here.
  int (*start)(const char* command, char* why, size_t whySize);
};
// Tests replace the runners; null restores the real ones.
void PlimSetShellForTest(const PlimShellHooks* hooks);

#endif
