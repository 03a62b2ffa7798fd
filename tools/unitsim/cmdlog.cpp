/*
 * Appends timestamped lines to the stream chosen by Open; until Open succeeds, Write returns
 * without doing anything, so logging is optional.
 */
#include "tools/unitsim/cmdlog.h"

#include <cstring>
#include <ctime>

#include "tools/unitsim/protocol.h"

namespace unitsim {

CommandLog::~CommandLog() {
  if (own_ && f_ != nullptr) fclose(f_);
}

bool CommandLog::Open(const std::string& path) {
  if (path == "-") {
    f_ = stdout;
    return true;
  }
  f_ = fopen(path.c_str(), "a");
  own_ = f_ != nullptr;
  return f_ != nullptr;
}

void CommandLog::Write(const char* kind, const std::string& text) {
  if (f_ == nullptr) return;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const std::string shown = strcmp(kind, "cmd") == 0 ? Escape(text) : text;
  // Nanoseconds are cut to milliseconds and padded to three digits: 5000000 ns prints as .005.
  fprintf(f_, "%lld.%03ld %s %s\n", static_cast<long long>(ts.tv_sec), ts.tv_nsec / 1000000L, kind,
          shown.c_str());
  fflush(f_);
}

}  // namespace unitsim
