// A unit lost in the middle of a run, against the real daemon: it falls
// silent, babbles (every answer overflowing) or cuts every answer short. The
// record the daemon publishes, read from outside, must turn unsafe within
// kLostToUnsafeGoalS of the last byte of the unit's last good answer, stay
// unsafe while the unit is lost, and turn safe again in the first cycle the
// unit answers.
//
// These runs keep the real 6-second receive wait: a silent command costs
// two of them, which is most of the goal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "publish/persistent.h"
#include "tests/support/counting.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::PlimDaemon;
using plimtest::ScratchRoot;
using plimtest::SimLogLine;
using plimtest::SimSession;

// Longest a lost unit may stay published safe, from its last good answer.
constexpr double kLostToUnsafeGoalS = 15.0;
// Short, so the return to safe is not held back by the delay: the reconnect
// pause after a lost cycle (5 s) outlasts it.
constexpr int kDelayAfterUnsafeS = 2;
// The daemon's first safe record: a cycle or two of about a second each.
constexpr int kFirstSafeMs = 30000;
// Waits on the daemon's reaction to a lost unit: well past the goal, so that
// a miss shows as a figure rather than as a time-out.
constexpr int kLostReactionMs = 60000;
// A lost cycle ending (up to two receive waits) and the reconnect pause.
constexpr int kReconnectPauseMs = 30000;
// Back to safe once the unit answers: the reconnect pause and a cycle.
constexpr int kBackToSafeMs = 30000;
// A count that outlasts any run here: the fault holds until "clear".
const std::string kForGood = " 1000000";

double WallNow() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1e6;
}

// One version of the published record as a reader saw it.
struct Publication {
  double seen = 0;  // wall-clock seconds
  int safe = -1;
};

// Follows the current-readings record as another program reads it: every
// version it sees (a rewrite changes its state), with the safe decision.
class RecordWatcher {
 public:
  explicit RecordWatcher(std::string path) : path_(std::move(path)) {}

  // Takes a look; a record only partly written is skipped.
  void Look() {
    plimtest::FileState now = plimtest::StatFile(path_);
    if (!now.exists || now == last_) return;
    const std::string bytes = plimtest::ReadFile(path_);
    if (bytes.size() != sizeof(TVLPersistentRecord)) return;
    last_ = now;
    int32_t safe = 0;
    memcpy(&safe, bytes.data() + offsetof(TVLPersistentRecord, safe), sizeof safe);
    seen_.push_back({WallNow(), safe});
  }
  // Looks until the newest version published holds `safe`.
  bool WaitForSafe(int safe, int timeoutMs) {
    return plimtest::WaitUntil(
        [&] {
          Look();
          return !seen_.empty() && seen_.back().safe == safe;
        },
        timeoutMs);
  }
  // Keeps looking until `done` holds.
  bool WaitWhileLooking(const std::function<bool()>& done, int timeoutMs) {
    return plimtest::WaitUntil(
        [&] {
          Look();
          return done();
        },
        timeoutMs);
  }
  const std::vector<Publication>& seen() const { return seen_; }

 private:
  std::string path_;
  plimtest::FileState last_;
  std::vector<Publication> seen_;
};

struct LostCase {
  const char* name;
  const char* fault;  // the simulator's fault, applied for good
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostUnitTest : public ::testing::TestWithParam<LostCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start({"--log-answers"})) << sim.stderrText();
    plimtest::WriteFile(root.home("conf/VUXTVLPlim.conf"),
                        "[Switch]\nSw_Use=Yes\nUnknownIsUnsafe=Yes\nDelayAfterUnsafe=" +
                            std::to_string(kDelayAfterUnsafeS) + "\n[Misc]\nGenerateCSV=No\n");
    // A stand-in for the push script, so no shell error clutters the run.
    const std::string script = root.home("sendPushBullet");
    plimtest::WriteFile(script, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  }

  // The log line of `kind` whose text starts with `text`, searched from
  // `from`; its index, or -1.
  static long Find(const std::vector<SimLogLine>& log, size_t from, const std::string& kind,
                   const std::string& text) {
    for (size_t i = from; i < log.size(); ++i) {
      if (log[i].kind == kind && log[i].text.compare(0, text.size(), text) == 0) return static_cast<long>(i);
    }
    return -1;
  }

  ScratchRoot root;
  SimSession sim;
  PlimDaemon daemon{root};
  RecordWatcher record{root.home("tvldata")};
};

TEST_P(LostUnitTest, IsPublishedUnsafeWithinTheGoalAndSafeInTheFirstCycleItAnswersAgain) {
  const LostCase& c = GetParam();
  ASSERT_TRUE(daemon.Start(sim.link(), 1)) << daemon.stderrText();
  ASSERT_TRUE(record.WaitForSafe(1, kFirstSafeMs)) << daemon.debugLog();

  const std::string fault = std::string(c.fault) + kForGood;
  const char kPause[] = "Sleeping 5 seconds before reconnect";
  const int pausesBefore = plimtest::CountLines(daemon.traceLog(), kPause);
  ASSERT_TRUE(sim.Control(fault));
  ASSERT_TRUE(record.WaitForSafe(0, kLostReactionMs)) << daemon.traceLog();
  const double unsafeSeen = record.seen().back().seen;

  // The unit's last good answer: to the command before the first it spoilt.
  std::vector<SimLogLine> log = sim.Log();
  const long control = Find(log, 0, "control", fault);
  ASSERT_GE(control, 0);
  const long firstSpoilt = Find(log, static_cast<size_t>(control), "fault", std::string(c.fault) + " ");
  ASSERT_GT(firstSpoilt, 1);
  // The command lines before the fault: the spoilt command, then the one before it.
  long lastAnswered = firstSpoilt;
  int commands = 0;
  while (commands < 2 && --lastAnswered >= 0) {
    if (log[static_cast<size_t>(lastAnswered)].kind == "cmd") ++commands;
  }
  ASSERT_GE(lastAnswered, 0);
  // Its last byte: when the simulator put it on the line, after the command.
  long answer = lastAnswered + 1;
  while (answer < firstSpoilt && log[static_cast<size_t>(answer)].kind != "answer") ++answer;
  ASSERT_LT(answer, firstSpoilt) << "the simulator logs its answers";
  size_t bytes = 0;
  double firstMs = 0, lastMs = 0;
  ASSERT_EQ(3, sscanf(log[static_cast<size_t>(answer)].text.c_str(), "%zu +%lf +%lf", &bytes, &firstMs,
                      &lastMs));
  const double lastGoodByte = log[static_cast<size_t>(lastAnswered)].time + lastMs / 1000.0;
  const double toUnsafe = unsafeSeen - lastGoodByte;
  printf("[ figure ] %s: unsafe published %.2f s after the last byte of the last good answer (%.2f s "
         "after the first spoilt command)\n",
         c.name, toUnsafe, unsafeSeen - log[static_cast<size_t>(firstSpoilt)].time);
  EXPECT_LE(toUnsafe, kLostToUnsafeGoalS) << daemon.traceLog();
  const std::string debug = daemon.debugLog();
  EXPECT_NE(debug.find("Setting UNSAFE because errors caused UNKNOWN"), std::string::npos);

  // Unsafe for as long as the unit is lost: through the reconnect and the
  // lost cycle after it, into the pause that follows.
  ASSERT_TRUE(record.WaitWhileLooking(
      [&] { return plimtest::CountLines(daemon.traceLog(), kPause) >= pausesBefore + 2; },
      kReconnectPauseMs * 2))
      << daemon.traceLog();
  for (const Publication& p : record.seen()) {
    if (p.seen >= unsafeSeen) {
      EXPECT_EQ(p.safe, 0) << c.name << " published safe while lost";
    }
  }

  // Answers again, from the cycle after this reconnect pause on.
  const size_t before = record.seen().size();
  ASSERT_TRUE(sim.Control("clear"));
  ASSERT_TRUE(record.WaitForSafe(1, kBackToSafeMs)) << daemon.traceLog();
  log = sim.Log();
  const long cleared = Find(log, static_cast<size_t>(control), "control", "clear");
  ASSERT_GE(cleared, 0);
  const long answered = Find(log, static_cast<size_t>(cleared), "cmd", "");
  ASSERT_GE(answered, 0);
  const double firstAnswer = log[static_cast<size_t>(answered)].time;
  std::vector<Publication> after;
  for (size_t i = before; i < record.seen().size(); ++i) {
    if (record.seen()[i].seen > firstAnswer) after.push_back(record.seen()[i]);
  }
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.size(), 1u) << "safe again at the end of the first cycle the unit answers";
  EXPECT_EQ(after.front().safe, 1);
  printf("[ figure ] %s: safe again %.2f s after the unit's first answer\n", c.name,
         after.back().seen - firstAnswer);

  EXPECT_TRUE(daemon.Stop());
}

INSTANTIATE_TEST_SUITE_P(Faults, LostUnitTest,
                         ::testing::Values(LostCase{"Silence", "silence"}, LostCase{"Babble", "overflow"},
                                           LostCase{"Truncation", "truncate"}),
                         [](const ::testing::TestParamInfo<LostCase>& i) { return std::string(i.param.name); });

}  // namespace
