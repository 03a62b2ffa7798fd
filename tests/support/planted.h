// Things a local user may plant under a name the daemon opens: the kinds of
// file the file seam has to tell apart, and a guard that turns a hang in an
// open into a failed test instead of a stalled suite.
#ifndef PLIM_TESTS_SUPPORT_PLANTED_H
#define PLIM_TESTS_SUPPORT_PLANTED_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace plimtest {

enum class Planted { kRegular, kFifo, kDirectory, kLinkToRegular, kLinkToFifo, kLinkToDevice };

inline const char* PlantedName(Planted p) {
  switch (p) {
    case Planted::kRegular: return "regular file";
    case Planted::kFifo: return "FIFO";
    case Planted::kDirectory: return "directory";
    case Planted::kLinkToRegular: return "link to a regular file";
    case Planted::kLinkToFifo: return "link to a FIFO";
    case Planted::kLinkToDevice: return "link to /dev/null";
  }
  return "?";
}

// Makes `path` a thing of kind `p` (a link's target sits beside it, with
// ".target" appended). False when it could not be made.
inline bool Plant(Planted p, const std::string& path) {
  const std::string target = path + ".target";
  auto regular = [](const std::string& at) {
    FILE* f = fopen(at.c_str(), "w");
    if (f == nullptr) return false;
    fputs("planted\n", f);
    return fclose(f) == 0;
  };
  switch (p) {
    case Planted::kRegular: return regular(path);
    case Planted::kFifo: return mkfifo(path.c_str(), 0666) == 0;
    case Planted::kDirectory: return mkdir(path.c_str(), 0755) == 0;
    case Planted::kLinkToRegular: return regular(target) && symlink(target.c_str(), path.c_str()) == 0;
    case Planted::kLinkToFifo:
      return mkfifo(target.c_str(), 0666) == 0 && symlink(target.c_str(), path.c_str()) == 0;
    case Planted::kLinkToDevice: return symlink("/dev/null", path.c_str()) == 0;
  }
  return false;
}

// An open that blocks past this ends the test process with SIGALRM: a clear
// failure, where a stalled open would wait out the suite's time-out.
constexpr unsigned kOpenHangSeconds = 10;
class HangGuard {
 public:
  HangGuard() { alarm(kOpenHangSeconds); }
  ~HangGuard() { alarm(0); }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

}  // namespace plimtest

#endif
