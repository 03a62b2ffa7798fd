// plim-unitsim: the sensor unit on a pseudo-terminal, for tests and the demo.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/unitsim/control.h"
#include "tools/unitsim/options.h"
#include "tools/unitsim/simulator.h"

namespace {

volatile sig_atomic_t gStop = 0;

void OnStop(int) { gStop = 1; }

}  // namespace

int main(int argc, char** argv) {
  unitsim::Options opt;
  std::string err;
  if (!unitsim::ParseOptions(argc, argv, &opt, &err)) {
    fprintf(stderr, "plim-unitsim: %s (see --help)\n", err.c_str());
    return 2;
  }
  if (opt.help) {
    unitsim::PrintHelp(stdout);
    return 0;
  }

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  unitsim::Simulator sim(opt.link);
  if (!opt.log.empty() && !sim.log.Open(opt.log)) {
    fprintf(stderr, "plim-unitsim: cannot open log %s: %s\n", opt.log.c_str(), strerror(errno));
    return 1;
  }
  // Start-up settings go in before the line opens: a daemon may open the
  // link the moment it exists.
  for (const std::string& line : opt.startLines) {
    if (!unitsim::ApplyControl(&sim, line, &err)) {
      fprintf(stderr, "plim-unitsim: %s: %s\n", line.c_str(), err.c_str());
      return 2;
    }
  }
  unitsim::ControlChannel control;
  if (!opt.control.empty() && !control.Open(opt.control, &err)) {
    fprintf(stderr, "plim-unitsim: %s\n", err.c_str());
    return 1;
  }
  if (!sim.Start(&err)) {
    fprintf(stderr, "plim-unitsim: %s\n", err.c_str());
    return 1;
  }
  return sim.Run(opt.control.empty() ? nullptr : &control, &gStop);
}
