#include "link/shell.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

pid_t gChildren[kPlimShellMaxBackground];
int gRunning = 0;
PlimShellHooks gHooks = {nullptr, nullptr};

int RealRun(const char* command) {
  int status = system(command);
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

// Spawned rather than forked and then exec'd: a shell that cannot be run
// comes back as an error here, where a forked child could only exit with it
// after the start had been taken for a success.
int RealStart(const char* command, char* why, size_t whySize) {
  PlimShellReap();
  if (gRunning >= kPlimShellMaxBackground) {
    snprintf(why, whySize, "the %d started before it are still running", kPlimShellMaxBackground);
    return -1;
  }
  posix_spawnattr_t attr;
  int err = posix_spawnattr_init(&attr);
  if (err == 0) {
    // The daemon's signal dispositions must not reach the script.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGUSR1);
    sigaddset(&defaults, SIGUSR2);
    err = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (err == 0) err = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    if (err == 0) {
      char shell[] = "sh";
      char dashC[] = "-c";
      char* const argv[] = {shell, dashC, const_cast<char*>(command), nullptr};
      pid_t pid = -1;
      err = posix_spawn(&pid, "/bin/sh", nullptr, &attr, argv, environ);
      if (err == 0) gChildren[gRunning++] = pid;
    }
    posix_spawnattr_destroy(&attr);
  }
  if (err != 0) {
    snprintf(why, whySize, "/bin/sh: %s", strerror(err));
    return -1;
  }
  return 0;
}

}  // namespace

int PlimShellRun(const char* command) {
  return gHooks.run ? gHooks.run(command) : RealRun(command);
}

int PlimShellStart(const char* command, char* why, size_t whySize) {
  char spare[1];
  if (why == nullptr || whySize == 0) {
    why = spare;
    whySize = sizeof spare;
  }
  why[0] = '\0';
  return gHooks.start ? gHooks.start(command, why, whySize) : RealStart(command, why, whySize);
}

void PlimShellReap() {
  for (int i = 0; i < gRunning;) {
    pid_t r = waitpid(gChildren[i], nullptr, WNOHANG);
    if (r == gChildren[i] || (r < 0 && errno == ECHILD)) {
      gChildren[i] = gChildren[--gRunning];
    } else {
      ++i;
    }
  }
}

int PlimShellRunning() { return gRunning; }

void PlimSetShellForTest(const PlimShellHooks* hooks) {
  gHooks = hooks ? *hooks : PlimShellHooks{nullptr, nullptr};
}
