// The harness's own mechanics, against a stand-in for the daemon that
// detaches the way `plim run` does: the pid file, the re-parented child and
// its exit status, the stop, the foreground run with its outputs and bound.
// And the log parser every end-to-end test reads the simulator through.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/sim_session.h"

namespace {

using plimtest::PlimDaemon;
using plimtest::ScratchDir;
using plimtest::ScratchRoot;

// `run`: a child writes the pid file, removes it on SIGHUP and ends with 0,
// while the parent exits 0 at once. `hang`: never ends. Otherwise it shows
// its arguments, its standard input, PLIM_ROOT and its working directory.
const char kStandIn[] =
    "#!/bin/sh\n"
    "if [ \"$1\" = run ]; then\n"
    "  sh -c 'echo $$ > \"$PLIM_ROOT/tmp/plimpid\";"
    " trap \"rm -f \\\"$PLIM_ROOT/tmp/plimpid\\\"; exit 0\" HUP;"
    " while :; do sleep 0.02; done' &\n"
    "  exit 0\n"
    "fi\n"
    "if [ \"$1\" = hang ]; then exec sleep 60; fi\n"
    "read line\n"
    "echo \"args $* in $line root $PLIM_ROOT cwd $(pwd)\"\n"
    "echo complaint >&2\n"
    "exit 7\n";

class SimHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("PLIM_BINARY_DIR");
    // Copied at once, since a later setenv may invalidate the pointer getenv returned. An unset
    // variable is kept as "".
    oldBinaryDir_ = old ? old : "";
    mkdir((bin_ / "app").c_str(), 0755);
    plimtest::WriteFile(bin_ / "app/plim", kStandIn);
    // Without an execute bit the script could not be started through its #! line.
    chmod((bin_ / "app/plim").c_str(), 0755);
    setenv("PLIM_BINARY_DIR", bin_.path().c_str(), 1);
  }
  void TearDown() override {
    // The environment belongs to the whole test process, so later tests would otherwise inherit
    // this fixture's directory.
    if (oldBinaryDir_.empty()) {
      unsetenv("PLIM_BINARY_DIR");
    } else {
      setenv("PLIM_BINARY_DIR", oldBinaryDir_.c_str(), 1);
    }
  }
  ScratchDir bin_;
  std::string oldBinaryDir_;
};

TEST_F(SimHarness, DaemonIsFollowedFromPidFileToItsExitStatus) {
  ScratchRoot root;
  PlimDaemon daemon(root);
  ASSERT_TRUE(daemon.Start("/dev/null", 2));
  // This is the `exit 0` of the script's run branch. The loop that wrote the pid file is another
  // process, still running after it.
  EXPECT_EQ(0, daemon.parentStatus());
  EXPECT_GT(daemon.pid(), 0);
  EXPECT_TRUE(daemon.Alive());
  EXPECT_EQ(root.tmp("plimpid"), daemon.pidFile());
  // Only the script's HUP trap removes the pid file and then exits with 0, so the next two checks
  // together show that the hangup arrived and was handled.
  ASSERT_TRUE(daemon.Stop());
  EXPECT_FALSE(plimtest::FileExists(daemon.pidFile()));
  // The system hands an exit status only to a process's parent. The loop was orphaned when the
  // script ended, so a real status here means the test process had adopted it.
  EXPECT_EQ(0, daemon.exitStatus()) << "the detached child was reaped by the test";
  EXPECT_FALSE(daemon.Signal(SIGUSR1)) << "nothing left to signal";
}

TEST_F(SimHarness, ForegroundRunGivesOutputsStatusAndIsBounded) {
  ScratchRoot root;
  const plimtest::ProgramResult r = plimtest::RunPlim(root, {"get-auto-shutdown", "s=x"}, 5000, "yes\n");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(7, r.status);
  // The "yes" went through the script's `read line`, and `$(pwd)` shows that the run starts inside
  // its root.
  EXPECT_EQ("args get-auto-shutdown s=x in yes root " + root.path() + " cwd " + root.path() + "\n", r.out);
  EXPECT_EQ("complaint\n", r.err);

  // The script execs sleep, so no shell stays in between: the process that has to be ended at 300
  // ms is the sleep itself.
  const plimtest::ProgramResult hung = plimtest::RunPlim(root, {"hang"}, 300);
  EXPECT_TRUE(hung.timedOut);
  EXPECT_EQ(-1, hung.status);
}

// The harness against the real daemon and simulator, when the daemon is
// part of the build.
class SimDaemonEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so no test goes on without a
    // simulator.
    if (access(plimtest::BuiltProgram("plim").c_str(), X_OK) != 0) GTEST_SKIP() << "no plim in this build";
    ASSERT_TRUE(sim.Start()) << sim.stderrText();
  }
  ScratchRoot root;
  plimtest::SimSession sim;
};

TEST_F(SimDaemonEndToEnd, DaemonRunsAgainstTheSimulatorAndStopsOnHangup) {
  PlimDaemon daemon(root);
  ASSERT_TRUE(daemon.Start(sim.link(), 2)) << daemon.stderrText();
  ASSERT_TRUE(sim.WaitForCommand("S!", 2));
  const std::vector<std::string> first = sim.Commands();
  const std::vector<std::string> identification = {"A!", "B!", "K!", "M!", "H!", "S!", "T!", "C!", "E!"};
  // Fatal, because `first.begin() + identification.size()` would run past the end of a shorter
  // list.
  ASSERT_GE(first.size(), identification.size());
  EXPECT_EQ(identification, std::vector<std::string>(first.begin(), first.begin() + identification.size()));
  // No wait is needed: H!, which closes the relay, comes before the S! already seen in the log.
  EXPECT_TRUE(sim.WaitForLog("relay", "closed", 0));
  // SIGUSR1 ends a process that does not handle it, hence the check that the daemon is still
  // alive.
  EXPECT_TRUE(daemon.Signal(SIGUSR1));
  EXPECT_TRUE(daemon.Alive());
  ASSERT_TRUE(daemon.Stop());
  EXPECT_EQ(0, daemon.exitStatus());
  EXPECT_FALSE(plimtest::FileExists(daemon.pidFile()));
  EXPECT_NE(std::string::npos, daemon.traceLog().find("SerSend"));
}

TEST_F(SimDaemonEndToEnd, ForegroundCommandRunsAgainstTheSimulator) {
  const plimtest::ProgramResult r = plimtest::RunPlim(root, {"get-auto-shutdown", "s=" + sim.link()});
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("Serial port will be [" + sim.link() + "]\n")) << r.out;
  EXPECT_FALSE(plimtest::FileExists(root.tmp("plimpid"))) << "a foreground command leaves no pid file";
}

TEST(SimLogTest, ParsesKindsTimesAndEscapedCommands) {
  const std::string text =
      "1700000000.125 event start /dev/pts/3 firmware 5.88 scenario clear\n"
      "1700000000.250 cmd S!\n"
      "1700000000.500 cmd l\\x00\\x3C2\\x19\\x20!\n"
      "1700000000.750 relay closed\n"
      "1700000001.000 cmd half";
  // The doubled backslashes put the four characters \x00 into the text, as the log spells a byte.
  // The last line has no newline, so five lines give four entries.
  const auto lines = plimtest::ParseSimLog(text);
  ASSERT_EQ(4u, lines.size()) << "a line still being written is left out";
  EXPECT_EQ("event", lines[0].kind);
  EXPECT_EQ("start /dev/pts/3 firmware 5.88 scenario clear", lines[0].text);
  // The fractions are eighths and quarters, which a double holds exactly at this size.
  EXPECT_DOUBLE_EQ(1700000000.125, lines[0].time);
  EXPECT_EQ("S!", lines[1].text);
  // The length is given because of the zero byte. The literal is split after \x3C, or the hex
  // escape would take in the "2" as well.
  EXPECT_EQ(std::string("l\x00\x3C" "2\x19 !", 7), lines[2].text);
  EXPECT_EQ("relay", lines[3].kind);
  EXPECT_EQ("closed", lines[3].text);
}

TEST(SimLogTest, FileStateSeesReplacementAndGrowth) {
  ScratchDir d;
  const std::string f = d / "data";
  const plimtest::FileState none = plimtest::StatFile(f);
  EXPECT_FALSE(none.exists);
  plimtest::WriteFile(f, "a");
  // The state taken before the file existed differs from the present one, so a wait of 0 is
  // enough.
  EXPECT_TRUE(plimtest::WaitForFileChange(f, none, 0));
  const plimtest::FileState one = plimtest::StatFile(f);
  EXPECT_FALSE(plimtest::WaitForFileChange(f, one, 60)) << "unchanged";
  plimtest::WriteFile(d / "data.tmp", "b");
  // A rename puts another file under the old name. Both hold one byte, so the size alone could not
  // tell them apart.
  ASSERT_EQ(0, rename((d / "data.tmp").c_str(), f.c_str()));
  EXPECT_TRUE(plimtest::WaitForFileChange(f, one, 0)) << "same size, new file";
}

}  // namespace
