// The real shell seam: a command started in the background runs with the
// daemon's signal handling undone, and a start it refuses says why.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "link/shell.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

// A background command ends within this once its gate is open.
constexpr int kCommandEndMs = 10000;

// Reaps before it counts, so a command that has just ended is not still taken for a running one.
// WaitUntil calls it until it holds or the time is up.
bool AllCollected() {
  PlimShellReap();
  return PlimShellRunning() == 0;
}

TEST(ShellStartTest, PastTheLimitAStartIsRefusedWithTheReasonUntilOneEnds) {
  plimtest::ScratchRoot root;
  const std::string gate = root / "gate";
  const std::string ran = root / "ran";
  // All the commands wait on the same gate file, so the limit stays filled until the test creates
  // it, and one write then releases them together.
  const std::string hung = "while [ ! -e '" + gate + "' ]; do sleep 0.05; done";
  for (int i = 0; i < kPlimShellMaxBackground; ++i) {
    // Filled beforehand so that the check for "" shows a successful start clears the buffer.
    char why[128] = "untouched";
    ASSERT_EQ(0, PlimShellStart(hung.c_str(), why, sizeof why)) << i << ": " << why;
    EXPECT_STREQ("", why);
  }
  EXPECT_EQ(kPlimShellMaxBackground, PlimShellRunning());

  const std::string mark = "echo ran >> '" + ran + "'";
  char why[128] = "";
  EXPECT_EQ(-1, PlimShellStart(mark.c_str(), why, sizeof why));
  EXPECT_EQ("the " + std::to_string(kPlimShellMaxBackground) + " started before it are still running",
            std::string(why));
  EXPECT_EQ(-1, PlimShellStart(mark.c_str())) << "refused without a place for the reason as well";

  plimtest::WriteFile(gate, "");
  ASSERT_TRUE(plimtest::WaitUntil(AllCollected, kCommandEndMs));
  EXPECT_EQ(0, PlimShellStart(mark.c_str(), why, sizeof why)) << why;
  ASSERT_TRUE(plimtest::WaitUntil(AllCollected, kCommandEndMs));
  // The command appends, so a refused start that ran all the same would leave a second line here.
  EXPECT_EQ("ran\n", plimtest::ReadFile(ran)) << "only the start taken ran";
}

TEST(ShellStartTest, TheCommandRunsWithTheDaemonsSignalsAtTheirDefaults) {
  plimtest::ScratchRoot root;
  const std::string out = root / "ignored";
  // Ignored, unlike caught, would pass through the shell's exec untouched.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved[3];
  const int signals[] = {SIGHUP, SIGUSR1, SIGUSR2};
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &ignore, &saved[i]);
  const std::string command = "grep '^SigIgn:' /proc/self/status > '" + out + "'";
  const int started = PlimShellStart(command.c_str());
  // Restored before the first ASSERT, which returns from the test on failure and would leave the
  // signals ignored for later tests.
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &saved[i], nullptr);
  ASSERT_EQ(0, started);
  ASSERT_TRUE(plimtest::WaitUntil(AllCollected, kCommandEndMs));
  const std::string line = plimtest::ReadFile(out);
  ASSERT_EQ(0u, line.find("SigIgn:")) << line;
  // Skips the 7 characters of "SigIgn:"; strtoull passes over the tab and reads the mask as hex.
  // Signal n is bit n - 1, so SIGHUP, number 1, is mask 0x1.
  const unsigned long long ignored = strtoull(line.c_str() + 7, nullptr, 16);
  for (int sig : signals) EXPECT_EQ(0ull, ignored & (1ull << (sig - 1))) << "signal " << sig;
}

}  // namespace
