// Counting what a log or a program's output holds.
#ifndef PLIM_TESTS_SUPPORT_COUNTING_H
#define PLIM_TESTS_SUPPORT_COUNTING_H

#include <sstream>
#include <string>

namespace plimtest {

// Occurrences of `part` in `text`, none of them overlapping.
inline int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Lines of `text` that hold `part`.
inline int CountLines(const std::string& text, const std::string& part) {
  int n = 0;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) n += line.find(part) != std::string::npos;
  return n;
}

}  // namespace plimtest

#endif
