#include "link/exit_request.h"

#include <cstdio>

#include "link/files.h"
#include "link/paths.h"

volatile sig_atomic_t saliendo = 0;

void signalSaliendo(int sig) { saliendo = sig; }

int testSaliendo() {
  if (saliendo != 0) return 1;
  // Its mere existence asks for the exit, whatever it is; nothing is opened,
  // so a FIFO there cannot hold the loop.
  if (!PlimPathExists(PlimPath(PATH_EXITNOW))) return 0;
  saliendo = 1;
  return 1;
}
