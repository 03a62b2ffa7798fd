// The shell seam: every command the daemon hands to the system shell goes
// through here, so a test can record the command line instead of running it.
#ifndef PLIM_LINK_SHELL_H
#define PLIM_LINK_SHELL_H

// Runs `command` through /bin/sh and waits for it (the mount sequence, whose
// results decide what happens next). Returns the exit status, or -1 when the
// shell could not be run.
int PlimShellRun(const char* command);

// Starts `command` through /bin/sh and returns at once (the push
// notification, the network announcement: the cycle must not wait on a
// network that is likely down). Returns 0, or -1 when it could not start.
int PlimShellStart(const char* command);

// Collects the background commands that have ended, without waiting. Called
// once per cycle; PlimShellStart calls it too.
void PlimShellReap();

// Background commands started and not yet collected.
int PlimShellRunning();

struct PlimShellHooks {
  int (*run)(const char* command);
  int (*start)(const char* command);
};
// Tests replace the runners; null restores the real ones.
void PlimSetShellForTest(const PlimShellHooks* hooks);

#endif
