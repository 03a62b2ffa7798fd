// The programming commands of `plim` against the unit simulator: what the
// unit receives and stores, and what the debug log and the terminal show.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/counting.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::CountOf;
using plimtest::ProgramResult;
using plimtest::RunPlim;
using plimtest::ScratchRoot;
using plimtest::SimSession;

TEST(ProgrammingCommandsTest, SetAutoShutdownProgramsTheUnitAndBothCommandsLogItsSetting) {
  ScratchRoot root;
  SimSession sim;
  ASSERT_TRUE(sim.Start({})) << sim.stderrText();
  const std::string port = "s=" + sim.link();
  const std::string setting = "AutoShutdown [300] [Nochange] [50%]\n";

  // d=0 notwithstanding, the decoder's level-2 line is logged.
  ProgramResult set = RunPlim(root, {"set-auto-shutdown", "300", "2", "50", port, "d=0"});
  EXPECT_EQ(set.status, 0) << set.err;
  // The command is 14 bytes: 300 as two bytes high first (0x01 0x2c, 1*256+44), the mode as the
  // character 2, 50 as the single byte \x32, then eight spaces and the closing mark. The literal
  // is split after \x2c because a hex escape would otherwise swallow the 2 that follows. The m!
  // after it reads the setting back.
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{std::string("l\x01\x2c" "2" "\x32" "        !", 14), "m!"}));
  EXPECT_TRUE(sim.WaitForLog("event", "programmed auto-shutdown 300 2 50", plimtest::kSimControlTimeoutMs));
  EXPECT_EQ(CountOf(plimtest::ReadFile(root.tmp("debug.log")), setting), 1);
  EXPECT_EQ(CountOf(set.out, "1\n1\n" + setting), 1) << "the setting read back, on standard output: " << set.out;

  ProgramResult get = RunPlim(root, {"get-auto-shutdown", port, "d=0"});
  EXPECT_EQ(get.status, 0) << get.err;
  // Two commands from the set run plus one here: the get run sends only the m! query and programs
  // nothing.
  EXPECT_EQ(sim.Commands().size(), 3u);
  EXPECT_EQ(sim.Commands().back(), "m!");
  // The debug log carries over from the first run, so this run's line makes the count two.
  EXPECT_EQ(CountOf(plimtest::ReadFile(root.tmp("debug.log")), setting), 2);
  EXPECT_EQ("Serial port will be [" + sim.link() + "]\nSetting debug level to [0]\n" + setting, get.out);
}

TEST(ProgrammingCommandsTest, TestCommandRunsTheProductionTestToItsEnd) {
  ScratchRoot root;
  SimSession sim;
  // The unit starts with serial 7, so a 42 seen later can only come from the command.
  ASSERT_TRUE(sim.Start({"--time-scale", "20", "--serial", "7"})) << sim.stderrText();
  ProgramResult r = RunPlim(root, {"test", "42", "s=" + sim.link()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Serial port will be [" + sim.link() + "]\nProbando..., serial [42]\n.");
  const std::string log = plimtest::ReadFile(root.tmp("debug.log"));
  EXPECT_EQ(CountOf(log, "Numero de serie [42] grabado!\n"), 1);
  EXPECT_EQ(CountOf(log, " Biennnnn\n"), 1);
  // The serial number goes out zero-padded to four digits, then eight spaces fill the command to
  // 14 bytes.
  EXPECT_EQ(sim.CountCommand("J0042        !"), 1);
  EXPECT_TRUE(sim.WaitForLog("event", "programmed serial 42", plimtest::kSimControlTimeoutMs));
}

// With no anemometer the sensor step waits for ever; SIGHUP must end it at
// its next turn, logged, with status 0 and the port closed.
TEST(ProgrammingCommandsTest, SighupEndsTheTestCommandAtItsNextTurn) {
  ScratchRoot root;
  SimSession sim;
  ASSERT_TRUE(sim.Start({"--anemometer", "none"})) << sim.stderrText();
  std::vector<std::string> words = plimtest::LaunchWords(plimtest::BuiltProgram("plim"));
  for (const char* arg : {"test", "42"}) words.push_back(arg);
  words.push_back("s=" + sim.link());
  std::vector<char*> argv;
  // These pointers reach into the strings of words, so words must be complete before this loop and
  // stay unchanged until execv.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    execv(argv[0], argv.data());
    // Reached only if execv fails; _exit keeps the child from running the test program's exit
    // handlers or flushing its copied buffers.
    _exit(127);
  }
  const int kSensorStepWaitMs = 60000;  // calibration and serial number come first
  // The result is kept and asserted only after the child has been reaped, since a failed ASSERT
  // here would return and leave the program running.
  bool inSensorStep = plimtest::WaitUntil(
      [&] { return plimtest::ReadFile(root.tmp("debug.log")).find("Ahora prueba") != std::string::npos; },
      kSensorStepWaitMs);
  kill(pid, SIGHUP);
  int status = -1;
  const int kEndWaitMs = 10000;  // one turn of the sensor loop, far less than this
  // With WNOHANG waitpid gives 0 while the child runs; the call that returns its pid also reaps it
  // and fills in status.
  bool ended = plimtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, kEndWaitMs);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(inSensorStep);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of stopping";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = plimtest::ReadFile(root.tmp("debug.log"));
  EXPECT_EQ(CountOf(log, "Production test interrupted: exit requested\n"), 1);
  EXPECT_EQ(CountOf(log, "Solo falta"), 0);
}

}  // namespace
