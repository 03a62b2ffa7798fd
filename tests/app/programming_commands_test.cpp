// The programming commands of `plim` against the unit simulator: what the
// unit receives and stores, and what the debug log shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::ProgramResult;
using plimtest::RunPlim;
using plimtest::ScratchRoot;
using plimtest::SimSession;

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(ProgrammingCommandsTest, SetAutoShutdownProgramsTheUnitAndBothCommandsLogItsSetting) {
  ScratchRoot root;
  SimSession sim;
  ASSERT_TRUE(sim.Start({})) << sim.stderrText();
  const std::string port = "s=" + sim.link();
  const std::string setting = "AutoShutdown [300] [Nochange] [50%]\n";

  // d=0 notwithstanding, the decoder's level-2 line is logged.
  ProgramResult set = RunPlim(root, {"set-auto-shutdown", "300", "2", "50", port, "d=0"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(sim.Commands(), (std::vector<std::string>{std::string("l\x01\x2c" "2" "\x32" "        !", 14), "m!"}));
  EXPECT_TRUE(sim.WaitForLog("event", "programmed auto-shutdown 300 2 50", plimtest::kSimControlTimeoutMs));
  EXPECT_EQ(CountOf(plimtest::ReadFile(root.tmp("debug.log")), setting), 1);

  ProgramResult get = RunPlim(root, {"get-auto-shutdown", port, "d=0"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(sim.Commands().size(), 3u);
  EXPECT_EQ(sim.Commands().back(), "m!");
  EXPECT_EQ(CountOf(plimtest::ReadFile(root.tmp("debug.log")), setting), 2);
}

TEST(ProgrammingCommandsTest, TestCommandRunsTheProductionTestToItsEnd) {
  ScratchRoot root;
  SimSession sim;
  ASSERT_TRUE(sim.Start({"--time-scale", "20", "--serial", "7"})) << sim.stderrText();
  ProgramResult r = RunPlim(root, {"test", "42", "s=" + sim.link()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Serial port will be [" + sim.link() + "]\nProbando..., serial [42]\n.");
  const std::string log = plimtest::ReadFile(root.tmp("debug.log"));
  EXPECT_EQ(CountOf(log, "Numero de serie [42] grabado!\n"), 1);
  EXPECT_EQ(CountOf(log, " Biennnnn\n"), 1);
  EXPECT_EQ(sim.CountCommand("J0042        !"), 1);
  EXPECT_TRUE(sim.WaitForLog("event", "programmed serial 42", plimtest::kSimControlTimeoutMs));
}

}  // namespace
