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

void (*gReport)(void*, const char*) = nullptr;
void* gContext = nullptr;
// Scripts already reported as not startable; a handful at most.
std::vector<std::string> gReported;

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
  if (why.empty()) return PlimShellStart(command);
  for (const std::string& p : gReported)
    if (p == path) return -1;
  gReported.push_back(path);
  if (gReport != nullptr) {
    char line[512];
    snprintf(line, sizeof line, "Not starting %s: %s; a sample is in /usr/share/plim", path, why.c_str());
    gReport(gContext, line);
  }
  return -1;
}

void PlimSetScriptReporter(void (*report)(void* context, const char* line), void* context) {
  gReport = report;
  gContext = context;
  gReported.clear();
}

void* PlimScriptReporterContext() { return gContext; }
