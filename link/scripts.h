// The scripts the daemon starts from the station's home (the push
// notification, the network announcement): optional add-ons an operator
// copies there, so one that is missing or not executable is not started,
// and said once instead of a shell error at every start.
#ifndef PLIM_LINK_SCRIPTS_H
#define PLIM_LINK_SCRIPTS_H

// Starts `command` (a command line whose first word is the script at
// `path`) through the shell seam without waiting, when `path` is a regular
// file this process may execute. Otherwise nothing is started and, the first
// time for `path` since the reporter was set, the reporter gets one line.
// Returns 0 when started, -1 otherwise.
int PlimStartScript(const char* path, const char* command);

// Where the lines go (null: nowhere). Setting it starts a new count of
// "first time".
void PlimSetScriptReporter(void (*report)(void* context, const char* line), void* context);
// The context of the reporter in force, to tell whether it is one's own.
void* PlimScriptReporterContext();

#endif
