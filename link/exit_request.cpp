#include "link/exit_request.h"

#include <cstdio>
#include <cstring>

#include "link/clock.h"
#include "link/files.h"
#include "link/paths.h"

volatile sig_atomic_t saliendo = 0;

namespace {

constexpr long long kAbsentLookStandsNs = kAbsentLookStandsMs * kPlimNsPerMs;

// The last look that found nothing: when, and at which path (a test's new
// root is another file).
bool gLookedAbsent = false;
long long gLookedAbsentNs = 0;
char gLookedPath[256];  // a longer path is looked at every time

}  // namespace

void signalSaliendo(int sig) { saliendo = sig; }

int testSaliendo() {
  if (saliendo != 0) return 1;
  const char* path = PlimPath(PATH_EXITNOW);
  const long long now = PlimMonotonicNs();
  if (gLookedAbsent && now - gLookedAbsentNs < kAbsentLookStandsNs && strcmp(path, gLookedPath) == 0) {
    return 0;
  }
  // Its mere existence asks for the exit, whatever it is; nothing is opened,
  // so a FIFO there cannot hold the loop.
  if (!PlimPathExists(path)) {
    const int len = snprintf(gLookedPath, sizeof gLookedPath, "%s", path);
    gLookedAbsent = len >= 0 && len < static_cast<int>(sizeof gLookedPath);
    gLookedAbsentNs = now;
    return 0;
  }
  saliendo = 1;
  return 1;
}
