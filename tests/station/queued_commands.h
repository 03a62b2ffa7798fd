// The commands waiting in a controller's queue, for tests that run one step
// of the cycle and look at what it queued without sending it.
#ifndef PLIM_TESTS_STATION_QUEUED_COMMANDS_H
#define PLIM_TESTS_STATION_QUEUED_COMMANDS_H

#include <string>
#include <vector>

#include "source/b_stack.h"
#include "station/tvl.h"

namespace stationtest {

// Oldest first, each as text up to its byte 0.
inline std::vector<std::string> Queued(Tavrel& t) {
  std::vector<std::string> out;
  for (long i = 0; i < t.cmdQueue.count; ++i) {
    char* copy = nullptr;
    StackAt(&t.cmdQueue, i, &copy);
    out.push_back(copy ? copy : "");
  }
  return out;
}

}  // namespace stationtest

#endif
