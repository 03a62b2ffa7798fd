// The shell seam recording, in order, the commands the daemon hands it
// instead of running them; every one of them succeeds.
#ifndef PLIM_TESTS_SUPPORT_RECORDING_SHELL_H
#define PLIM_TESTS_SUPPORT_RECORDING_SHELL_H

#include <string>
#include <vector>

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

// Empties the record and puts the seam to recording into it;
// PlimSetShellForTest(nullptr) brings the real shell back.
inline void RecordShell() {
  RecordedShell().started.clear();
  RecordedShell().waited.clear();
  static const PlimShellHooks hooks = {
      [](const char* command) {
        RecordedShell().waited.push_back(command);
        return 0;
      },
      [](const char* command) {
        RecordedShell().started.push_back(command);
        return 0;
      },
  };
  PlimSetShellForTest(&hooks);
}

}  // namespace plimtest

#endif
