// The simulator's command line. Every option but the three paths becomes a
// control line applied at start, so the start-up and run-time forms of a
// setting are one and the same.
#ifndef PLIM_TOOLS_UNITSIM_OPTIONS_H
#define PLIM_TOOLS_UNITSIM_OPTIONS_H

#include <cstdio>
#include <string>
#include <vector>

namespace unitsim {

struct Options {
  std::string link;
  std::string log;
  std::string control;
  std::vector<std::string> startLines;  // control lines, in order
  bool help = false;
};

// False with `err` set on an unknown option or a missing value.
bool ParseOptions(int argc, char** argv, Options* out, std::string* err);
void PrintHelp(FILE* f);

}  // namespace unitsim

#endif
