// A lost line, through the simulated unit hanging up: the daemon closes the
// port, tries again 5 seconds apart, carries on when the unit comes back, and
// gives up after 12 attempts when it stays away. Slow by nature (the attempts
// take a minute), so one test.
#include <gtest/gtest.h>

#include <string>

#include "app/run_control.h"
#include "tests/support/counting.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::CountLines;
using plimtest::PlimDaemon;
using plimtest::ScratchRoot;
using plimtest::SimSession;

// The unit comes back after this, a few reconnect attempts later.
constexpr int kShortHangupS = 12;
// Attempts of a failing series, their pauses and the cycles around them.
constexpr int kSeriesMs = (kReconnectAttempts * kReconnectPauseSeconds + 30) * 1000;

TEST(ReconnectTest, LostLineIsTriedAgainAndTheLoopEndsAfterTwelveFailures) {
  ScratchRoot root;
  SimSession sim;
  PlimDaemon daemon(root);
  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(daemon.Start(sim.link()));
  ASSERT_TRUE(sim.WaitForCommand("S!"));

  // A short loss: the attempts go on until the unit is back, then the cycles.
  ASSERT_TRUE(sim.Control("hangup " + std::to_string(kShortHangupS)));
  ASSERT_TRUE(sim.WaitForLog("event", "back", (kShortHangupS + 10) * 1000));
  const int before = sim.CountCommand("S!");
  ASSERT_TRUE(sim.WaitForCommand("S!", before + 2, kSeriesMs)) << daemon.traceLog();
  const std::string trace = daemon.traceLog();
  const int firstSeries = CountLines(trace, "Sleeping 5 seconds before reconnect");
  EXPECT_GE(firstSeries, 1);
  EXPECT_LT(firstSeries, kReconnectAttempts);
  EXPECT_EQ(firstSeries, CountLines(trace, "Reconnecting"));
  EXPECT_TRUE(daemon.Alive());

  // For good: twelve attempts, counted afresh, and the daemon ends normally.
  ASSERT_TRUE(sim.Control("hangup 0"));
  ASSERT_TRUE(daemon.WaitForExit(kSeriesMs)) << daemon.traceLog();
  EXPECT_EQ(0, daemon.exitStatus());
  EXPECT_FALSE(plimtest::FileExists(daemon.pidFile()));
  const std::string end = daemon.traceLog();
  EXPECT_EQ(firstSeries + kReconnectAttempts, CountLines(end, "Sleeping 5 seconds before reconnect"));
  EXPECT_EQ(firstSeries + kReconnectAttempts, CountLines(end, "Reconnecting"));
  // Each attempt went for the port again.
  EXPECT_GE(CountLines(end, "Trying serial port [" + sim.link() + "]"), 1 + firstSeries + kReconnectAttempts);
}

}  // namespace
