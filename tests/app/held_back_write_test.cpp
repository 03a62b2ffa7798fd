// The real daemon held back right after each of its writes, as a loaded
// board deschedules it, against a unit that answers at once: the answer then
// lies waiting before the daemon looks, and it must take it, not throw it
// away. strace delays the return of every write() the daemon makes to the
// line.
#include <gtest/gtest.h>

#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/publish/daemon_fixture.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::PlimDaemon;
using plimtest::ScratchRoot;
using plimtest::SimSession;

// How long each write() of the daemon is held before it returns: longer
// than the unit takes to answer, as a descheduled daemon on the board.
constexpr const char* kHeldBackMicroseconds = "30000";
// Exchanges to watch; each costs about 0.13 s while its write is held.
constexpr int kExchanges = 200;
// Bounds the watch: every answer taken, the exchanges run well within it.
constexpr int kWatchBoundMs = 50000;
// A lost answer then costs this instead of 2 x 6 s, so a faulty daemon
// still gets through a few cycles; one that takes every answer never waits.
constexpr int kReceiveWaitMs = 1000;
// strace attaching to the running daemon.
constexpr int kAttachTimeoutMs = 5000;

pid_t TracerOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, 10, "TracerPid:") == 0) return static_cast<pid_t>(std::stol(line.substr(10)));
  }
  return 0;
}

struct Exchanges {
  int sent = 0;
  int lost = 0;  // commands after which a receive waited in vain
};

// The exchanges of the trace log after its first `skipSends` commands.
Exchanges CountExchanges(const std::string& log, int skipSends) {
  Exchanges e;
  int sends = 0;
  bool lostThis = false;
  std::stringstream ss(log);
  for (std::string line; std::getline(ss, line);) {
    if (line.find(":SerSend: ") != std::string::npos) {
      if (++sends > skipSends) ++e.sent;
      lostThis = false;
    } else if (sends > skipSends && !lostThis && line.find(":SerReceive timeout") != std::string::npos) {
      ++e.lost;
      lostThis = true;
    }
  }
  return e;
}

int Sends(const std::string& log) { return CountExchanges(log, 0).sent; }

TEST(HeldBackWriteTest, NoAnswerIsLostWhenTheDaemonIsHeldAfterItsWrite) {
  ScratchRoot root;
  SimSession sim;
  PlimDaemon daemon{root};
  pubtest::InstallHome(root);
  plimtest::ReceiveWaitForPrograms wait(kReceiveWaitMs);
  // Unpaced: the whole answer is on the line well within a millisecond.
  ASSERT_TRUE(sim.Start({"--baud", "0"}));
  ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();
  ASSERT_TRUE(sim.WaitForCommand("S!")) << "the daemon never polled the unit";

  const std::string pid = std::to_string(daemon.pid());
  char line[PATH_MAX];
  ASSERT_NE(nullptr, realpath(sim.link().c_str(), line));
  const std::string inject = std::string("inject=write:delay_exit=") + kHeldBackMicroseconds;
  pid_t tracer = fork();
  ASSERT_GE(tracer, 0);
  if (tracer == 0) {
    // Only the writes to the line (-P): the trace log's are left alone.
    execlp("strace", "strace", "-qq", "-p", pid.c_str(), "-P", line, "-e", "trace=write", "-e", inject.c_str(),
           "-o", "/dev/null", static_cast<char*>(nullptr));
    _exit(127);
  }
  const bool attached = plimtest::WaitUntil([&] { return TracerOf(daemon.pid()) == tracer; }, kAttachTimeoutMs);
  const int before = Sends(daemon.traceLog());
  if (attached) {
    plimtest::WaitUntil([&] { return Sends(daemon.traceLog()) >= before + kExchanges + 1; }, kWatchBoundMs);
  }
  kill(tracer, SIGTERM);  // detaches, the daemon runs on unhindered
  int status = 0;
  waitpid(tracer, &status, 0);
  ASSERT_TRUE(attached) << "strace could not hold the daemon (exit status " << WEXITSTATUS(status) << ")";
  ASSERT_TRUE(daemon.Stop());

  const Exchanges e = CountExchanges(daemon.traceLog(), before);
  std::cout << "held-back writes: " << e.lost << " answers lost in " << e.sent << " exchanges\n";
  EXPECT_GE(e.sent, kExchanges);
  EXPECT_EQ(0, e.lost) << "of " << e.sent << " exchanges";
}

}  // namespace
