// The usage text of the plim program.
#ifndef PLIM_APP_USAGE_H
#define PLIM_APP_USAGE_H

#include "link/exit_status.h"

// Prints the usage text to standard output.
void Usage();

// The program's version, as the banner shows it.
const char* PlimVersion();

#endif
