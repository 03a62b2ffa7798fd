// A scratch station root for the micro-benchmarks: PLIM_ROOT points at a fresh
// directory with the layout the daemon expects, so nothing touches /home or /tmp.
#ifndef PLIM_BENCH_BENCH_ROOT_H
#define PLIM_BENCH_BENCH_ROOT_H

#include <string>

namespace plimbench {

// Made on first use, removed at exit. The path table follows it.
const std::string& BenchRoot();

// Typical answers of a unit with every sensor, in the order one cycle asks.
struct Answer {
  const char* command;
  const char* text;
};
extern const Answer kTypicalAnswers[];
extern const int kTypicalAnswerCount;

}  // namespace plimbench

#endif
