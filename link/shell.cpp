#include "link/shell.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A hung notification script must not pile up children for ever; past this
// many still running, a new one is refused until one ends.
constexpr int kMaxBackground = 16;

pid_t gChildren[kMaxBackground];
int gRunning = 0;
PlimShellHooks gHooks = {nullptr, nullptr};

int RealRun(const char* command) {
  int status = system(command);
  if (status == -1) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

int RealStart(const char* command) {
  PlimShellReap();
  if (gRunning >= kMaxBackground) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The daemon's signal dispositions must not reach the script.
    signal(SIGHUP, SIG_DFL);
    signal(SIGUSR1, SIG_DFL);
    signal(SIGUSR2, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
  }
  gChildren[gRunning++] = pid;
  return 0;
}

}  // namespace

int PlimShellRun(const char* command) {
  return gHooks.run ? gHooks.run(command) : RealRun(command);
}

int PlimShellStart(const char* command) {
  return gHooks.start ? gHooks.start(command) : RealStart(command);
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
