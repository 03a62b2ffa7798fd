// `plim check-config [FILE]`: the configuration read as the daemon reads it,
// its problems and the values in force printed, nothing written back.
#ifndef PLIM_APP_CHECK_CONFIG_H
#define PLIM_APP_CHECK_CONFIG_H

// Exit status of a check that found problems (0 when there were none).
constexpr int kConfigProblemsStatus = 1;

// Checks `path` (null: the configuration of the path table). Returns 0 or
// kConfigProblemsStatus.
int CheckConfigCommand(const char* path);

#endif
