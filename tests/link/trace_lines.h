// Reading the trace log back in the link tests.
#ifndef PLIM_TESTS_LINK_TRACE_LINES_H
#define PLIM_TESTS_LINK_TRACE_LINES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "link/paths.h"
#include "link/traza.h"
#include "tests/support/scratch.h"

namespace linktest {

// The marker of an error line between the time and the message.
inline const std::string kErr = "ER:             ";

// The message parts of the trace log, each line's time prefix checked. A
// line held for its partner counts as written.
inline std::vector<std::string> TraceBodies() {
  trazaWriteHeld();
  static const std::regex timed(R"(^(\d{4} \d{2} \d{2} \d{2}:\d{2}:\d{2}):(.*)$)");
  std::vector<std::string> bodies;
  std::stringstream in(plimtest::ReadFile(PlimPath(PATH_TRACELOG)));
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, timed)) {
      ADD_FAILURE() << "line without its time prefix: " << line;
      continue;
    }
    bodies.push_back(m[2]);
  }
  return bodies;
}

inline bool TraceHas(const std::string& body) {
  std::vector<std::string> bodies = TraceBodies();
  return std::find(bodies.begin(), bodies.end(), body) != bodies.end();
}

}  // namespace linktest

#endif
