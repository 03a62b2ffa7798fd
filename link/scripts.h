// The scripts the daemon starts from the station's home (the push
// notification, the network announcement): optional add-ons an operator
// copies there, so one that is missing or not executable is not started,
// and said once instead of a shell error at every start.
#ifndef PLIM_LINK_SCRIPTS_H
#define PLIM_LINK_SCRIPTS_H

// Starts `command` (a command line whose first word is the script at
// `path`) through the shell seam without waiting, when `path` is a regular
// file this process may execute. Otherwise nothing is started and, the first
// time for `path` since the reporter was set, the reporter gets one line at
// kScriptMissingLevel. A script that is there but could not be started (too
// many still running, no process to be had) is an error: the reporter gets
// one line at kScriptFailedLevel when its starts begin to fail, and again
// only after one of them has succeeded. Returns 0 when started, -1 otherwise.
int PlimStartScript(const char* path, const char* command);

// The debug levels of the reporter's lines: a missing add-on is the
// operator's choice; a start that failed loses a notification or an
// announcement and must always show.
constexpr int kScriptMissingLevel = 1;
constexpr int kScriptFailedLevel = 0;

// Where the lines go (null: nowhere). Setting it starts a new count of
// "first time".
void PlimSetScriptReporter(void (*report)(void* context, int level, const char* line), void* context);
// The context of the reporter in force, to tell whether it is one's own.
void* PlimScriptReporterContext();

#endif
