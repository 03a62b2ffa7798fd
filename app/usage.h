// The usage text of the plim program, and the exit status of a command line
// it does not accept.
#ifndef PLIM_APP_USAGE_H
#define PLIM_APP_USAGE_H

// Exit status of a command line that is refused (and of a fork that fails).
constexpr int kMisuseStatus = 105;

// Prints the usage text to standard output.
void Usage();

#endif
