/*
 * Prints the command-line help from a fixed table and supplies the version string; both take the
 * version from one macro, so the banner and `--version` agree.
 */
#include "app/usage.h"

#include <cstdio>

#ifndef PLIM_VERSION
// Any definition given by the build must also be a string literal, since it is joined to the
// banner text by literal concatenation.
#define PLIM_VERSION "unknown"
#endif

void Usage() {
  // Each entry gets one newline when printed, so an entry ending in \n, or an empty one, leaves a
  // blank line. Adjacent literals without a comma form one entry.
  static const char* const kLines[] = {
      "VUXTavrel Plim",
      "Sky-condition unit monitor and programmer, version " PLIM_VERSION,
      "Usage:",
      "plim command [params] [d=debuglevel]\n",
      "command:",
      "run -> starts the VUX TVL monitoring cycle",
      "set-auto-shutdown delay switch heater-percent -> defines the auto shutdown parameters",
      "\t\t\t\t\tswitch can be: 0 - open, 1 - closed, 2 - no change",
      "get-auto-shutdown -> retrieves the auto shutdown parameters",
      "check-config [file] -> checks the configuration file (default: the installed one), prints its problems "
      "and the values in force; writes nothing",
      "anemo -> wind sensor test loop, until an exit is requested",
      "test serial -> production test of a new unit, which is given the serial number",
      "--help, --version -> this text, or the version, on standard output",
      "d=NN -> optional param, specifies debug level from 0 (def) no output, to 3 (max)",
      "s=serial -> optional param, specifies the serial port or device (COMx for Windows, "
      "/dev/tty... for Linux",
      "\t\t\t Can also be a file in the zelvar.log format for analysis.",
      "",
  };
  for (const char* line : kLines) printf("%s\n", line);
}

const char* PlimVersion() { return PLIM_VERSION; }
