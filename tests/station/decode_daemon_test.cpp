// The daemon program against the unit simulator, then the daemon replaying
// the trace log it wrote: the published readings come out the same.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "link/exit_status.h"
#include "tests/support/counting.h"
#include "tests/support/outside_readers.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::CountOf;
using plimtest::Member;
using plimtest::PlimDaemon;
using plimtest::ReadFile;
using plimtest::ScratchRoot;
using plimtest::SimSession;

// Cycles recorded before the daemon is stopped.
constexpr int kRecordedCycles = 4;
// Bound on recording those cycles (each about a second and a half here).
constexpr int kRecordTimeoutMs = 30000;

// The members of the JSON file as JsonMembers gives them, without the two
// that carry times (the time stamp, the one-line text with its age fields);
// empty on a parse error or when either is missing.
std::string JsonReadings(const std::string& path) {
  std::string members = plimtest::JsonMembers(path);
  std::string kept;
  int timed = 0;
  std::stringstream lines(members);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("dataGMTTime\t", 0) == 0 || line.rfind("slddata\t", 0) == 0) {
      ++timed;
    } else {
      kept += line + "\n";
    }
  }
  return timed == 2 ? kept : "";
}

TEST(DecodeDaemonTest, ReplayOfItsTraceLogPublishesTheSameReadings) {
  ScratchRoot root;
  // An empty configuration: every setting at its default.
  plimtest::WriteFile(root.home("conf/VUXTVLPlim.conf"), "");
  SimSession sim;
  ASSERT_TRUE(sim.Start({"--set", "sky=-12.34", "--set", "irtemp=10.5", "--set", "ambient=12", "--set",
                         "hum=55", "--set", "humtemp=12", "--set", "pres=1013.25", "--set", "prestemp=11",
                         "--set", "wind=10", "--set", "rainfreq=3400", "--set", "platetemp=15"}))
      << sim.stderrText();
  const std::string json = root.home("vux_json.dat");
  std::string live;
  {
    PlimDaemon daemon(root);
    ASSERT_TRUE(daemon.StartArgs({"run", "s=" + sim.link(), "d=2"})) << daemon.stderrText();
    ASSERT_TRUE(plimtest::WaitUntil(
        [&] { return CountOf(daemon.traceLog(), "Updating data files") >= kRecordedCycles; }, kRecordTimeoutMs));
    ASSERT_TRUE(daemon.Stop());
    live = JsonReadings(json);
  }
  sim.Stop();
  ASSERT_FALSE(live.empty()) << ReadFile(json);
  EXPECT_EQ("1013.25", Member(live, "abspress")) << live;
  EXPECT_EQ("-12.34", Member(live, "rawir")) << live;
  EXPECT_EQ("10", Member(live, "wind")) << live;
  EXPECT_EQ("3400", Member(live, "rain")) << live;

  const std::string recorded = root / "recorded.log";
  plimtest::WriteFile(recorded, ReadFile(root.tmp("zelvar.log")));
  ASSERT_EQ(0, remove(json.c_str()));
  PlimDaemon replay(root);
  // A replay waits for nothing: it may be over before the start returns.
  replay.StartArgs({"run", "s=" + recorded, "d=2"});
  ASSERT_EQ(0, replay.parentStatus()) << replay.stderrText();
  ASSERT_TRUE(plimtest::WaitUntil([&] { return !replay.Alive(); }, kRecordTimeoutMs));
  EXPECT_EQ(kMisuseStatus, replay.exitStatus()) << "it ends inside a read, the recording used up";
  EXPECT_NE(std::string::npos, replay.stdoutText().find("Reading from file: ")) << "it read the recording";
  std::string replayed = JsonReadings(json);
  ASSERT_FALSE(replayed.empty()) << "the replay published";
  EXPECT_EQ(live, replayed);
}

}  // namespace
