#include "link/exit_request.h"

#include <cstdio>

#include "link/files.h"
#include "link/paths.h"

volatile sig_atomic_t saliendo = 0;

void signalSaliendo(int sig) { saliendo = sig; }

int testSaliendo() {
  if (saliendo != 0) return 1;
  // Its mere existence asks for the exit, whatever it is; a FIFO there must
  // not hold the loop in the open instead.
  if (!PlimPathOpens(PlimPath(PATH_EXITNOW))) return 0;
  saliendo = 1;
  return 1;
}
