#include "link/exit_request.h"

#include <cstdio>

#include "link/paths.h"

volatile sig_atomic_t saliendo = 0;

void signalSaliendo(int sig) { saliendo = sig; }

int testSaliendo() {
  if (saliendo != 0) return 1;
  FILE* f = fopen(PlimPath(PATH_EXITNOW), "r");
  if (f == nullptr) return 0;
  fclose(f);
  saliendo = 1;
  return 1;
}
