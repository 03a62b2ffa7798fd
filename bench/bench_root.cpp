/*
 * Builds a scratch directory tree on the first call of BenchRoot, fills it with a version file,
 * two stub scripts and the packaged configuration, then points PLIM_ROOT and the path table at it.
 * Later calls return the same path from gRoot, which also tells the exit handler what to delete. A
 * failed file write ends the process, so benchmarks call BenchRoot before they use a path.
 */
#include "bench/bench_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/paths.h"

namespace plimbench {

namespace {

std::string gRoot;

// The fclose result counts too, because buffered text may reach the file only then. The chmod sets
// the exact mode whatever the umask left; the two scripts need it to be executable.
void Put(const std::string& path, const std::string& text, mode_t mode) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    perror(path.c_str());
    exit(1);
  }
  chmod(path.c_str(), mode);
}

void RemoveRoot() {
  if (gRoot.empty()) return;
  std::string command = "rm -rf '" + gRoot + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", gRoot.c_str());
}

}  // namespace

const std::string& BenchRoot() {
  if (!gRoot.empty()) return gRoot;
  const char* tmp = getenv("TMPDIR");
  // mkdtemp overwrites the six X's in place, so pattern holds the real path afterwards.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/plim-bench-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    perror("mkdtemp");
    exit(1);
  }
  gRoot = pattern;
  for (const char* dir : {"/home", "/home/zoduzev", "/home/zoduzev/conf", "/tmp", "/mnt", "/dev"}) {
    mkdir((gRoot + dir).c_str(), 0755);
  }
  Put(gRoot + "/home/zoduzev/version", "1.0\n", 0644);
  // No phone to push to, no network to announce on.
  Put(gRoot + "/home/zoduzev/sendPushBullet", "#!/bin/sh\nexit 0\n", 0755);
  Put(gRoot + "/home/zoduzev/sendzeroconf.lua", "#!/bin/sh\nexit 0\n", 0755);
  // The configuration the package installs, every key present.
  std::string conf;
  FILE* in = fopen(PLIM_SOURCE_DIR "/packaging/VUXTVLPlim.conf", "r");
  if (in == nullptr) {
    perror(PLIM_SOURCE_DIR "/packaging/VUXTVLPlim.conf");
    exit(1);
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) conf.append(buf, n);
  fclose(in);
  Put(gRoot + "/home/zoduzev/conf/VUXTVLPlim.conf", conf, 0644);
  // Must come before PlimPathsInit, so the path table is built on the scratch root.
  setenv("PLIM_ROOT", gRoot.c_str(), 1);
  if (PlimPathsInit() != 0) {
    fprintf(stderr, "bench root refused: %s\n", gRoot.c_str());
    exit(1);
  }
  atexit(RemoveRoot);
  return gRoot;
}

// As the simulated unit answers them (30 bytes a reading and its end block).
const Answer kTypicalAnswers[] = {
    {"B!", "!V         5.88"},
    {"K!", "!K         1234"},
    {"S!", "!1        -2200!\x11            0"},
    {"T!", "!2         1030!\x11            0"},
    {"C!", "!6          572!4         1020!5          662!\x11            0"},
    {"E!", "!R         3400!\x11            0"},
    {"V!", "!w            4!\x11            0"},
    {"h!", "!hh       31982!\x11            0"},
    {"t!", "!th       21203!\x11            0"},
    {"p!", "!p        16212!\x11            0"},
    {"q!", "!q         1100!\x11            0"},
    {"Q!", "!Q          100!\x11            0"},
};
// The header declares the array without a size, so the count has to be taken here.
const int kTypicalAnswerCount = sizeof kTypicalAnswers / sizeof kTypicalAnswers[0];

}  // namespace plimbench
