#include "link/exit_request.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "link/clock.h"
#include "link/files.h"
#include "link/paths.h"

volatile sig_atomic_t saliendo = 0;

namespace {

// A look that found no file answers for the calls that follow it this soon
// (a loop's test and the exchange it starts at once, the end of one cycle
// and the start of the next): to whoever creates the file that is one
// moment. An exchange takes 100 ms or more and a queue of them seconds, all
// sent on the strength of the one look made before the queue, so a look
// this fresh is as good as a new one.
constexpr long long kAbsentLookStandsNs = 10 * kPlimNsPerMs;

// The last look that found nothing: when, and at which path (a test's new
// root is another file).
bool gLookedAbsent = false;
long long gLookedAbsentNs = 0;
char gLookedPath[PATH_MAX];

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
    gLookedAbsent = snprintf(gLookedPath, sizeof gLookedPath, "%s", path) < static_cast<int>(sizeof gLookedPath);
    gLookedAbsentNs = now;
    return 0;
  }
  saliendo = 1;
  return 1;
}
