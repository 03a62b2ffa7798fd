// The shell seam recording, in order, the commands the daemon hands it
// instead of running them; every one of them succeeds.
#ifndef PLIM_TESTS_SUPPORT_RECORDING_SHELL_H
#define PLIM_TESTS_SUPPORT_RECORDING_SHELL_H

#include <string>
#include <vector>

#include <sys/stat.h>

#include <cstdio>

#include "link/paths.h"
#include "link/shell.h"

namespace plimtest {

struct ShellRecord {
  std::vector<std::string> started;  // through PlimShellStart, not waited for
  std::vector<std::string> waited;   // through PlimShellRun
};

// The record RecordShell fills.
inline ShellRecord& RecordedShell() {
  static ShellRecord record;
  return record;
}

// The scripts of the home the daemon starts only when they are there and
// executable: placed (empty) below the scratch root in force, so the
// recorded shell sees them started. Never outside a scratch root.
inline void PlantHomeScripts() {
  if (PlimRoot()[0] == '\0') return;
  for (PlimPathId id : {PATH_PUSHSCRIPT, PATH_ANNOUNCE}) {
    FILE* f = fopen(PlimPath(id), "a");
    if (f != nullptr) fclose(f);
    chmod(PlimPath(id), 0755);
  }
}

// Empties the record and puts the seam to recording into it, with the home's
// scripts planted; PlimSetShellForTest(nullptr) brings the real shell back.
inline void RecordShell() {
  PlantHomeScripts();
  RecordedShell().started.clear();
  RecordedShell().waited.clear();
  static const PlimShellHooks hooks = {
      [](const char* command) {
        RecordedShell().waited.push_back(command);
        return 0;
      },
      [](const char* command, char*, size_t) {
        RecordedShell().started.push_back(command);
        return 0;
      },
  };
  PlimSetShellForTest(&hooks);
}

}  // namespace plimtest

#endif
