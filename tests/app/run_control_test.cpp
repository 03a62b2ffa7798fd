// `plim run` against the simulated unit on a pseudo-terminal: detaching and
// the pid file, the end of the loop on SIGHUP and on the exit-request file,
// the signal requests carried out between cycles, and the refusal of a
// second daemon on the line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "app/run_control.h"
#include "link/exit_request.h"
#include "station/tvl.h"
#include "tests/support/counting.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::CountLines;
using plimtest::FileExists;
using plimtest::PlimDaemon;
using plimtest::ReadFile;
using plimtest::ScratchRoot;
using plimtest::SimSession;

// The daemons here wait this long for a silent unit instead of six seconds:
// long enough for a signal sent once the simulator has kept quiet to land
// inside the wait on a loaded machine.
constexpr int kReceiveWaitMs = 2000;
// A silent command holds the daemon in one cycle for two receive waits; a
// signal sent inside this much of its start lands within that cycle.
constexpr int kSilentWaitMs = 2 * kReceiveWaitMs;
// Signals of one kind sent this far apart arrive one by one, not merged into
// a single pending one by the kernel.
constexpr int kSignalGapMs = 50;

int Cycles(const PlimDaemon& daemon) { return CountLines(daemon.traceLog(), "Updating data files"); }

// The status of a detached daemon that may have ended before the harness
// read its pid: it is our child all the same (the harness is a subreaper),
// beside any shell child the daemon left behind, told apart by name.
int EndedDaemonStatus(PlimDaemon& daemon) {
  if (!daemon.WaitForExit()) return -2;
  if (daemon.exitStatus() != -1) return daemon.exitStatus();
  int status = -3;
  plimtest::WaitUntil(
      [&] {
        siginfo_t info = {};
        if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return false;
        const std::string name = ReadFile("/proc/" + std::to_string(info.si_pid) + "/comm");
        int st = 0;
        waitpid(info.si_pid, &st, 0);
        if (name != plimtest::LaunchedName(plimtest::BuiltProgram("plim")) + "\n") return false;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return true;
      },
      plimtest::kDaemonStopTimeoutMs);
  return status;
}

// Makes the simulator keep quiet on the next command and waits until the
// daemon is inside that silent wait.
::testing::AssertionResult HoldInSilentCommand(SimSession& sim) {
  if (!sim.Control("silence 1")) return ::testing::AssertionFailure() << "control refused";
  if (!sim.WaitForLog("fault", "silence")) return ::testing::AssertionFailure() << "no silent command";
  return ::testing::AssertionSuccess();
}

class RunControlTest : public ::testing::Test {
 protected:
  plimtest::ReceiveWaitForPrograms receiveWait{kReceiveWaitMs};
  ScratchRoot root;
  SimSession sim;
  PlimDaemon daemon{root};
};

TEST_F(RunControlTest, RunDetachesOverThePortListAndSighupEndsItAfterTheCycle) {
  // The announcement the first cycle starts shows what a shell child inherits.
  const std::string fds = root / "announce-fds";
  plimtest::WriteFile(root.home("sendzeroconf.lua"), "#!/bin/sh\nls -l /proc/$$/fd > " + fds + " 2>&1\n");
  chmod(root.home("sendzeroconf.lua").c_str(), 0755);
  ASSERT_TRUE(sim.Start());
  const std::string list = "/nonexistent/ttyX," + sim.link();
  ASSERT_TRUE(daemon.StartArgs({"run", "s=" + list, "d=2"})) << daemon.stderrText();
  EXPECT_EQ(0, daemon.parentStatus());
  EXPECT_EQ(std::to_string(daemon.pid()) + "\n", ReadFile(daemon.pidFile()));
  const std::string confirmations = "Serial port will be [" + list + "]\nSetting debug level to [2]\n";
  EXPECT_EQ(confirmations, daemon.stdoutText());
  ASSERT_TRUE(sim.WaitForCommand("S!"));
  const std::string trace = daemon.traceLog();
  EXPECT_NE(std::string::npos, trace.find("Trying serial port [/nonexistent/ttyX]"));
  EXPECT_NE(std::string::npos, trace.find("Trying serial port [" + sim.link() + "]"));
  EXPECT_NE(std::string::npos, trace.find("Receive wait " + std::to_string(kReceiveWaitMs) +
                                          " ms from PLIM_RECEIVE_WAIT_MS"));
  EXPECT_NE(std::string::npos, daemon.debugLog().find("Sending [S!]")) << "level 2 reached the controller";

  // Each open descriptor is a line "N -> target".
  ASSERT_TRUE(plimtest::WaitUntil([&] { return ReadFile(fds).find(" -> ") != std::string::npos; },
                                  plimtest::kFileTimeoutMs));
  EXPECT_EQ(std::string::npos, ReadFile(fds).find("plimpid")) << ReadFile(fds);

  ASSERT_TRUE(HoldInSilentCommand(sim));
  const int before = Cycles(daemon);
  ASSERT_TRUE(daemon.Signal(SIGHUP));
  ASSERT_TRUE(daemon.WaitForExit()) << "a SIGHUP must end the daemon";
  EXPECT_EQ(0, daemon.exitStatus());
  EXPECT_FALSE(FileExists(daemon.pidFile()));
  EXPECT_EQ(before + 1, Cycles(daemon)) << "the cycle in progress completes, no other starts";
  // Printed once, by the parent before it forked, not again by the child.
  EXPECT_EQ(confirmations, daemon.stdoutText());
}

// SIGHUP and SIGTERM (the stop signal of a service manager and of timeout)
// end the daemon alike: the cycle in progress completes, then the orderly end.
class StopSignalTest : public RunControlTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, EndsAfterTheCycleWithStatusZeroAndNoPidFile) {
  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();
  ASSERT_TRUE(sim.WaitForCommand("S!"));
  ASSERT_TRUE(HoldInSilentCommand(sim));
  const int before = Cycles(daemon);
  ASSERT_TRUE(daemon.Signal(GetParam()));
  ASSERT_TRUE(daemon.WaitForExit()) << strsignal(GetParam()) << " must end the daemon";
  EXPECT_EQ(0, daemon.exitStatus()) << "an exit, not a death by the signal";
  EXPECT_FALSE(FileExists(daemon.pidFile()));
  EXPECT_EQ(before + 1, Cycles(daemon)) << "the cycle in progress completes, no other starts";
}

INSTANTIATE_TEST_SUITE_P(HupAndTerm, StopSignalTest, ::testing::Values(SIGHUP, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGHUP ? "Sighup" : "Sigterm");
                         });

TEST_F(RunControlTest, ExitRequestFileGivesOneCycleThatSendsNothing) {
  ASSERT_TRUE(sim.Start());
  plimtest::WriteFile(root.home("exitnow"), "");
  daemon.StartArgs({"run", "s=" + sim.link()});
  EXPECT_EQ(0, daemon.parentStatus());
  EXPECT_EQ(0, EndedDaemonStatus(daemon));
  EXPECT_FALSE(FileExists(daemon.pidFile()));
  EXPECT_EQ(1, Cycles(daemon));
  EXPECT_EQ(0u, sim.Commands().size());
  EXPECT_TRUE(FileExists(root.home("exitnow"))) << "the request file belongs to whoever made it";
}

// A start that opens no port fails the command itself, so a service
// manager's start fails visibly instead of restarting in silence; the port,
// the reason and what to check are on standard error (the journal).
// A sound configuration: the lines on standard error are the port's alone.
void WriteShippedConfig(const ScratchRoot& root) {
  plimtest::WriteFile(root.home("conf/VUXTVLPlim.conf"), ReadFile(plimtest::SourcePath("packaging/VUXTVLPlim.conf")));
}

TEST_F(RunControlTest, RunWithoutAUnitFailsItsStartAndSaysWhy) {
  WriteShippedConfig(root);
  daemon.StartArgs({"run", "s=/nonexistent/ttyUSB9"});
  EXPECT_EQ(kStartFailedStatus, daemon.parentStatus());
  EXPECT_EQ(0, EndedDaemonStatus(daemon));
  EXPECT_FALSE(FileExists(daemon.pidFile()));
  EXPECT_EQ(
      "Cannot open serial port /nonexistent/ttyUSB9: No such file or directory; is the unit's adapter unplugged, "
      "or is the port's name wrong?\nError Connect()\n",
      daemon.stderrText());
  EXPECT_EQ(0, Cycles(daemon));
}

// `argv` run with the ids of nobody, PLIM_ROOT at `root`, standard error to
// `err`; its exit status (the parent of `run`).
int RunAsNobody(const ScratchRoot& root, const std::vector<std::string>& args, const std::string& err) {
  std::vector<std::string> words = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  for (const std::string& w : plimtest::LaunchWords(plimtest::BuiltProgram("plim"))) words.push_back(w);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("PLIM_ROOT", root.path().c_str(), 1);
    if (!freopen("/dev/null", "w", stdout) || !freopen(err.c_str(), "w", stderr) || chdir(root.path().c_str()) != 0)
      _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || waitpid(pid, &st, 0) != pid || !WIFEXITED(st)) return -1;
  return WEXITSTATUS(st);
}

// The port a service user may not open (root opens anything, so the daemon
// runs as nobody here): the reason in words and its two usual causes.
TEST_F(RunControlTest, PortTheUserMayNotOpenFailsTheStartWithItsUsualCauses) {
  ASSERT_TRUE(sim.Start());
  char pts[256] = {};
  ASSERT_GT(readlink(sim.link().c_str(), pts, sizeof pts - 1), 0);
  ASSERT_EQ(0, chmod(pts, 0));
  WriteShippedConfig(root);
  // Everything the daemon writes below the root, writable by nobody.
  for (const std::string& dir : {root.path(), root / "tmp", root / "home/zoduzev", root / "home/zoduzev/conf"})
    ASSERT_EQ(0, chmod(dir.c_str(), 01777)) << dir;
  ASSERT_EQ(0, chmod((root / "home").c_str(), 0755));
  const std::string err = root / "nobody.err";
  EXPECT_EQ(kStartFailedStatus, RunAsNobody(root, {"run", "s=" + std::string(pts)}, err));
  EXPECT_EQ("Cannot open serial port " + std::string(pts) +
                ": Permission denied; is the user in the group dialout, or does a login console (getty) hold the "
                "port?\nError Connect()\n",
            ReadFile(err));
  EXPECT_TRUE(plimtest::WaitUntil([&] { return !FileExists(daemon.pidFile()); }, plimtest::kDaemonStopTimeoutMs));
  EXPECT_EQ(0u, sim.Commands().size());
}

// Started by root on the real paths while the service's user exists, the
// daemon would leave root's files in /tmp that keep the service out.
TEST(RootStartWarningTest, OnlyRootOnTheRealPathsWithTheStationUserIsWarned) {
  struct Case {
    unsigned euid;
    bool userExists, relocated, warned;
  } cases[] = {
      {0, true, false, true}, {0, false, false, false}, {0, true, true, false}, {1000, true, false, false},
  };
  for (const Case& c : cases) {
    const char* w = RootStartWarning(c.euid, c.userExists, c.relocated);
    EXPECT_EQ(c.warned, w != nullptr) << c.euid << c.userExists << c.relocated;
    if (w != nullptr) {
      for (const char* part : {"root", "zoduzev", "/tmp/plimpid", "systemctl start plim", "sudo -u zoduzev plim run"})
        EXPECT_NE(std::string(w).find(part), std::string::npos) << part;
    }
  }
}

TEST_F(RunControlTest, SignalsWithinOneCycleActOnceAfterIt) {
  const std::string dump = root.tmp("DebugData.txt");
  // Every reading of the configuration logs its forced-safe set, at any level.
  const char kConfigRead[] = "Force safe=";
  plimtest::WriteFile(root.home("conf/VUXTVLPlim.conf"), "");
  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(daemon.Start(sim.link()));
  ASSERT_TRUE(sim.WaitForCommand("S!"));
  ASSERT_TRUE(HoldInSilentCommand(sim));
  const int cycle = Cycles(daemon);
  ASSERT_EQ(1, CountLines(daemon.debugLog(), kConfigRead)) << "at construction";
  ASSERT_FALSE(FileExists(dump));
  ASSERT_FALSE(FileExists(root.home("histdata")));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(daemon.Signal(SIGUSR1));
    ASSERT_TRUE(daemon.Signal(SIGUSR2));
    usleep(kSignalGapMs * 1000);
  }
  // Two more cycles: any second action would have come after the first.
  // The silent cycle, the reconnect pause after it, then normal cycles.
  ASSERT_TRUE(plimtest::WaitUntil([&] { return Cycles(daemon) >= cycle + 2; },
                                  kSilentWaitMs + kReconnectPauseSeconds * 1000 + plimtest::kSimCommandTimeoutMs));
  ASSERT_TRUE(daemon.Alive()) << "neither signal may end the daemon";
  const std::string trace = daemon.traceLog();
  EXPECT_EQ(1, CountLines(trace, "SIGUSR1: saving history data"));
  EXPECT_EQ(1, CountLines(trace, "SIGUSR2:"));
  // Carried out between cycles: after the cycle the signals came in.
  const size_t action = trace.find("SIGUSR1:");
  ASSERT_NE(std::string::npos, action);
  EXPECT_EQ(cycle + 1, CountLines(trace.substr(0, action), "Updating data files"));
  EXPECT_TRUE(FileExists(root.home("histdata")));
  EXPECT_EQ(2, CountLines(daemon.debugLog(), kConfigRead)) << "re-read once";
  EXPECT_TRUE(FileExists(dump));

  // A later signal acts again.
  ASSERT_TRUE(daemon.Signal(SIGUSR1));
  EXPECT_TRUE(plimtest::WaitUntil(
      [&] { return CountLines(daemon.traceLog(), "SIGUSR1: saving history data") == 2; },
      plimtest::kSimCommandTimeoutMs));
  EXPECT_TRUE(daemon.Stop());
  EXPECT_EQ(0, daemon.exitStatus());
}

TEST_F(RunControlTest, SecondRunIsRefusedWhileTheFirstRuns) {
  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(daemon.Start(sim.link()));
  const std::string pidText = ReadFile(daemon.pidFile());
  const plimtest::ProgramResult second = plimtest::RunPlim(root, {"run", "s=" + sim.link()});
  EXPECT_EQ(105, second.status);
  EXPECT_NE(std::string::npos, second.err.find("already running (pid " + std::to_string(daemon.pid()) + ")"))
      << second.err;
  EXPECT_TRUE(daemon.Alive());
  EXPECT_EQ(pidText, ReadFile(daemon.pidFile())) << "the refused start left the pid file alone";
  ASSERT_TRUE(daemon.Stop());
  EXPECT_EQ(0, daemon.exitStatus());
}

TEST_F(RunControlTest, PidFileLeftByADeadDaemonDoesNotBlockARun) {
  ASSERT_TRUE(sim.Start());
  plimtest::WriteFile(root.tmp("plimpid"), "999999\n");
  ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();
  EXPECT_NE(999999, daemon.pid());
  ASSERT_TRUE(daemon.Stop());
  EXPECT_FALSE(FileExists(daemon.pidFile()));
}

// In-process: the handler only marks; the loop's step carries each request
// out once.
TEST(SignalRequestTest, HandlerMarksAndTheLoopStepActsOncePerKind) {
  ScratchRoot root;
  Tavrel tavrel("/nonexistent/ttyX", 0);
  tavrel.histData.Update(tavrel.GetSharedData());  // something to save
  InstallRunSignalHandlers();
  EXPECT_EQ(0, CarryOutSignalRequests(&tavrel));
  for (int i = 0; i < 3; ++i) raise(SIGUSR2);
  EXPECT_FALSE(FileExists(root.tmp("zelvar.log")) &&
               ReadFile(root.tmp("zelvar.log")).find("SIGUSR2") != std::string::npos)
      << "nothing is done inside the handler";
  raise(SIGUSR1);
  raise(SIGUSR1);
  EXPECT_EQ(2, CarryOutSignalRequests(&tavrel));
  EXPECT_EQ(0, CarryOutSignalRequests(&tavrel));
  EXPECT_TRUE(FileExists(root.home("histdata")));
  EXPECT_TRUE(FileExists(root.tmp("DebugData.txt")));
  EXPECT_EQ(0, CarryOutSignalRequests(nullptr));

  EXPECT_EQ(0, saliendo);
  raise(SIGHUP);
  EXPECT_EQ(SIGHUP, saliendo);
  // With an exit requested a lost link is not waited for.
  EXPECT_EQ(0, reconnectIfNecessary(&tavrel));
  EXPECT_EQ(0, CountLines(ReadFile(root.tmp("zelvar.log")), "Sleeping 5 seconds before reconnect"));
  saliendo = 0;
  raise(SIGTERM);
  EXPECT_EQ(SIGTERM, saliendo) << "SIGTERM asks for the same end as SIGHUP";
  saliendo = 0;
}

// The look for the exit-request file that found nothing stands only for a
// moment, and only for the root it was made in.
TEST(ExitRequestTest, AFileIsSeenByTheFirstLookAfterAMomentAndAtOnceInAnotherRoot) {
  saliendo = 0;
  {
    ScratchRoot root;
    EXPECT_EQ(0, testSaliendo());
    plimtest::WriteFile(root.home("exitnow"), "");
    usleep(2 * kAbsentLookStandsMs * 1000);
    EXPECT_EQ(1, testSaliendo());
    EXPECT_EQ(1, saliendo);
    saliendo = 0;
  }
  {
    ScratchRoot root;
    EXPECT_EQ(0, testSaliendo());
  }
  ScratchRoot other;
  plimtest::WriteFile(other.home("exitnow"), "");
  EXPECT_EQ(1, testSaliendo());
  saliendo = 0;
}

}  // namespace
