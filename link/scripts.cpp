#include "link/scripts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/shell.h"

namespace {

void (*gReport)(void*, int, const char*) = nullptr;
void* gContext = nullptr;
// Scripts already reported as not startable; a handful at most.
std::vector<std::string> gReported;
// Scripts whose last start failed, already reported as such.
std::vector<std::string> gFailing;

bool Holds(const std::vector<std::string>& list, const char* path) {
  for (const std::string& p : list)
    if (p == path) return true;
  return false;
}

void Forget(std::vector<std::string>* list, const char* path) {
  for (size_t i = 0; i < list->size(); ++i) {
    if ((*list)[i] == path) {
      list->erase(list->begin() + static_cast<long>(i));
      return;
    }
  }
}

void Report(int level, const char* line) {
  if (gReport != nullptr) gReport(gContext, level, line);
}

// Starts a script that is there; a failure is said when the starts begin to
// fail, not at every one while they go on failing.
int StartPresent(const char* path, const char* command) {
  char why[256];
  if (PlimShellStart(command, why, sizeof why) == 0) {
    Forget(&gFailing, path);
    return 0;
  }
  if (!Holds(gFailing, path)) {
    gFailing.push_back(path);
    char line[512];
    snprintf(line, sizeof line, "Could not start %s: %s", path, why[0] != '\0' ? why : "refused");
    Report(kScriptFailedLevel, line);
  }
  return -1;
}

// Empty when the script can be started, else why not.
std::string WhyNotStartable(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (access(path, X_OK) != 0) return std::string("not executable (") + strerror(errno) + ")";
  return std::string();
}

}  // namespace

int PlimStartScript(const char* path, const char* command) {
  const std::string why = WhyNotStartable(path);
  if (why.empty()) return StartPresent(path, command);
  if (Holds(gReported, path)) return -1;
  gReported.push_back(path);
  char line[512];
  snprintf(line, sizeof line, "Not starting %s: %s; a sample is in /usr/share/plim", path, why.c_str());
  Report(kScriptMissingLevel, line);
  return -1;
}

void PlimSetScriptReporter(void (*report)(void* context, int level, const char* line), void* context) {
  gReport = report;
  gContext = context;
  gReported.clear();
  gFailing.clear();
}

void* PlimScriptReporterContext() { return gContext; }
