// One truth a cycle, read from outside while the real daemon loses its unit:
// in every publication the record, the JSON file, the one-line files, the
// dome files and the network data file show the same decision and the same
// readings, no read of any of them is partial, and all of them say unsafe
// within kLostToUnsafeGoalS of the unit's last byte.
//
// These runs keep the real 6-second receive wait: a silent command costs two
// of them, most of the goal.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/publish/daemon_fixture.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::SimLogLine;

// Longest a lost unit may stay published safe in any file, from its last byte.
constexpr double kLostToUnsafeGoalS = 15.0;
// Short, so the way back to safe after a hang-up is not held back by it.
constexpr int kDelayAfterUnsafeS = 2;
// The daemon's first safe record: identification and a cycle or two.
constexpr int kFirstSafeMs = 30000;
// Safe cycles the reader sees before the fault, to compare files in.
constexpr int kSafeCyclesBefore = 3;
// How long the test waits for every file to say unsafe: well past the goal,
// so that a miss shows as a figure rather than as a time-out.
constexpr int kAllUnsafeBoundMs = 40000;
// Rounds of the hang-up loop, and how long the line stays down in each: less
// than the daemon's reconnect pause, so it finds the unit back.
constexpr int kHangupRounds = 3;
constexpr const char* kHangupSeconds = "3";
// One round of the loop: the lost cycle, the reconnect pause, identification
// and the delay after unsafe.
constexpr int kRoundBoundMs = 30000;
// A count that outlasts any run here: the fault holds until the test ends.
const std::string kForGood = " 1000000";

double WallNow() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1e6;
}

// What one file showed in one publication.
struct Shown {
  std::string decision;  // "1", "0", or "-" for a file that carries none
  std::string sky, ambient;
};

struct Publication {
  double seen = 0;
  std::map<std::string, Shown> files;
  std::string text;  // the reader's line, for messages
};

struct FileReads {
  long reads = 0, bad = 0;
  std::string problem;
};

struct WatchReport {
  bool ok = false;
  std::map<std::string, FileReads> files;
  long mixed = -1;
  std::vector<Publication> publications;
};

WatchReport ParseWatch(const std::string& out) {
  WatchReport r;
  std::stringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::stringstream ls(line);
    std::string kind;
    ls >> kind;
    if (kind == "file") {
      std::string name;
      FileReads f;
      ls >> name >> f.reads >> f.bad;
      std::getline(ls, f.problem);
      r.files[name] = f;
    } else if (kind == "mixed") {
      ls >> r.mixed;
      r.ok = true;
    } else if (kind == "pub") {
      Publication p;
      p.text = line;
      ls >> p.seen;
      for (std::string item; ls >> item;) {
        std::vector<std::string> part;
        std::stringstream is(item);
        for (std::string s; std::getline(is, s, ':');) part.push_back(s);
        if (part.size() == 4) p.files[part[0]] = {part[1], part[2], part[3]};
      }
      r.publications.push_back(p);
    }
  }
  return r;
}

// tests/publish/watch_decision.py beside the test until Finish().
class DecisionWatcher {
 public:
  explicit DecisionWatcher(const plimtest::ScratchRoot& root) : stop_(root / "watch.stop") {
    const std::string cmd = "python3 '" + plimtest::SourcePath("tests/publish/watch_decision.py") + "' '" +
                            root.home("") + "' '" + stop_ + "'";
    pipe_ = popen(cmd.c_str(), "r");
  }
  ~DecisionWatcher() { Finish(); }
  DecisionWatcher(const DecisionWatcher&) = delete;
  DecisionWatcher& operator=(const DecisionWatcher&) = delete;

  bool Started() const { return pipe_ != nullptr; }
  WatchReport Finish() {
    if (pipe_ == nullptr) return report_;
    plimtest::WriteFile(stop_, "");
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe_)) > 0) text.append(buf, n);
    const int status = pclose(pipe_);
    pipe_ = nullptr;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) report_ = ParseWatch(text);
    return report_;
  }

 private:
  std::string stop_;
  FILE* pipe_ = nullptr;
  WatchReport report_;
};

// The files the daemon publishes that carry the decision, and what each of
// them says now, read plainly: only to know when to stop waiting; the
// verdict on the run comes from the watcher's reads.
bool EveryFileSays(const plimtest::ScratchRoot& root, int safe) {
  const std::string rec = plimtest::ReadFile(root.home("tvldata"));
  if (rec.size() != 384) return false;
  int32_t recordSafe = 0;
  memcpy(&recordSafe, rec.data() + 136, sizeof recordSafe);
  if (recordSafe != safe) return false;
  if (plimtest::ReadFile(root.home("vux_json.dat")).find("\"safe\" : " + std::to_string(safe) + ",") ==
      std::string::npos) {
    return false;
  }
  const std::string marks = safe ? "0 0" : "1 1";
  const std::string status = safe ? "\"Safe\"" : "\"Unsafe\"";
  for (const char* name : {"vux_sld.dat", "vux_sldc.dat"}) {
    const std::string line = plimtest::ReadFile(root.home(name));
    if (line.size() < 4 || line.compare(line.size() - 4, 3, marks) != 0) return false;
  }
  for (const char* name : {"vux_slds.dat", "vux_sldsc.dat"}) {
    if (plimtest::ReadFile(root.home(name)).find(" " + marks + " ") == std::string::npos) return false;
  }
  for (const char* name : {"scopedome.csv", "scopedomec.csv"}) {
    if (plimtest::ReadFile(root.home(name)).find("," + status + ",") == std::string::npos) return false;
  }
  return true;
}

// Checks what the whole run showed: no partial read, and in every
// publication one decision and one set of readings across the files.
void ExpectOneTruthEachPublication(const WatchReport& r) {
  ASSERT_TRUE(r.ok) << "the watcher did not report";
  for (const auto& f : r.files) {
    EXPECT_GT(f.second.reads, 0) << f.first;
    EXPECT_EQ(0, f.second.bad) << f.first << ":" << f.second.problem;
  }
  for (const Publication& p : r.publications) {
    std::string decision;
    for (const auto& f : p.files) {
      if (f.second.decision == "-") continue;
      if (decision.empty()) decision = f.second.decision;
      EXPECT_EQ(decision, f.second.decision) << f.first << " disagrees on the decision: " << p.text;
    }
    const Shown& record = p.files.at("tvldata");
    for (const auto& f : p.files) {
      EXPECT_EQ(record.sky, f.second.sky) << f.first << " disagrees on the sky: " << p.text;
      EXPECT_EQ(record.ambient, f.second.ambient) << f.first << " disagrees on the ambient: " << p.text;
    }
  }
}

void PrintReads(const char* name, const WatchReport& r, int cycles) {
  printf("[ figure ] %s: %zu publications seen whole of %d cycles, %ld looks across two of them\n", name,
         r.publications.size(), cycles, r.mixed);
  for (const auto& f : r.files) {
    printf("[ figure ] %s: %-18s %7ld reads, %ld partial\n", name, f.first.c_str(), f.second.reads,
           f.second.bad);
  }
}

class PublishedDecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start({"--log-answers"})) << sim.stderrText();
    pubtest::InstallHome(root);
    plimtest::WriteFile(root.home("conf/VUXTVLPlim.conf"),
                        "[Switch]\nSw_Use=Yes\nUnknownIsUnsafe=Yes\nDelayAfterUnsafe=" +
                            std::to_string(kDelayAfterUnsafeS) + "\n[Misc]\nGenerateCSV=No\n");
    ASSERT_TRUE(daemon.Start(sim.link(), 1)) << daemon.stderrText();
    ASSERT_TRUE(plimtest::WaitUntil([&] { return EveryFileSays(root, 1); }, kFirstSafeMs))
        << daemon.traceLog();
    ASSERT_TRUE(watcher.Started());
    ASSERT_TRUE(pubtest::WaitForCycles(daemon, pubtest::Cycles(daemon) + kSafeCyclesBefore));
  }

  plimtest::ScratchRoot root;
  plimtest::SimSession sim;
  plimtest::PlimDaemon daemon{root};
  DecisionWatcher watcher{root};
};

struct LostCase {
  const char* name;
  const char* fault;  // the simulator's control line
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

class LostUnitPublicationTest : public PublishedDecisionTest,
                                public ::testing::WithParamInterface<LostCase> {};

// When the unit put its last byte on the line, from the simulator's log: the
// last answer before the first command it spoilt (or before the hang-up), cut
// short by the hang-up if it came first.
double LastByteOfTheUnit(const std::vector<SimLogLine>& log, const std::string& control) {
  size_t at = 0;
  while (at < log.size() && !(log[at].kind == "control" && log[at].text == control)) ++at;
  // The simulator logs a hang-up just before the line that asked for it.
  size_t lost = at > 0 ? at - 1 : at;
  while (lost < log.size() && log[lost].kind != "fault" &&
         !(log[lost].kind == "event" && log[lost].text == "hangup")) {
    ++lost;
  }
  if (lost >= log.size()) return -1;
  for (size_t i = lost; i-- > 0;) {
    if (log[i].kind != "answer") continue;
    size_t cmd = i;
    while (cmd > 0 && log[cmd].kind != "cmd") --cmd;
    size_t bytes = 0;
    double firstMs = 0, lastMs = 0;
    if (sscanf(log[i].text.c_str(), "%zu +%lf +%lf", &bytes, &firstMs, &lastMs) != 3) return -1;
    const double last = log[cmd].time + lastMs / 1000.0;
    return last < log[lost].time ? last : log[lost].time;
  }
  return -1;
}

TEST_P(LostUnitPublicationTest, EveryFileAgreesEachCycleAndSaysUnsafeWithinTheGoal) {
  const LostCase& c = GetParam();
  // A counted fault holds for good; a hang-up without a time, until "back".
  std::string fault = c.fault;
  if (fault.find(' ') == std::string::npos) fault += kForGood;
  // Taken before the fault is asked for: a daemon that sees a hang-up at once
  // can publish its verdict before the simulator has acknowledged the line.
  const double faultAt = WallNow();
  ASSERT_TRUE(sim.Control(fault));
  plimtest::WaitUntil([&] { return EveryFileSays(root, 0); }, kAllUnsafeBoundMs);
  const int cycles = pubtest::Cycles(daemon);
  const WatchReport r = watcher.Finish();
  ExpectOneTruthEachPublication(r);
  PrintReads(c.name, r, cycles);

  const double lastByte = LastByteOfTheUnit(sim.Log(), fault);
  ASSERT_GT(lastByte, 0) << "the simulator logs its answers";
  // Per file: the first publication after the fault in which it says unsafe.
  std::map<std::string, double> unsafeAt;
  for (const Publication& p : r.publications) {
    if (p.seen < faultAt) continue;
    for (const auto& f : p.files) {
      if (f.second.decision == "0" && !unsafeAt.count(f.first)) unsafeAt[f.first] = p.seen;
    }
  }
  for (const auto& f : r.files) {
    if (f.first == "vux_tvlnetdata.dat") continue;  // carries no decision
    ASSERT_TRUE(unsafeAt.count(f.first))
        << f.first << " never said unsafe within " << kAllUnsafeBoundMs / 1000 << " s of the fault";
    const double after = unsafeAt[f.first] - lastByte;
    printf("[ figure ] %s: %-18s unsafe %.2f s after the unit's last byte\n", c.name, f.first.c_str(), after);
    EXPECT_LE(after, kLostToUnsafeGoalS) << f.first;
  }
  // And stays so while the unit is lost.
  for (const Publication& p : r.publications) {
    if (p.seen < unsafeAt["tvldata"]) continue;
    for (const auto& f : p.files) EXPECT_NE("1", f.second.decision) << "safe again while lost: " << p.text;
  }
  EXPECT_TRUE(daemon.Stop());
}

INSTANTIATE_TEST_SUITE_P(Faults, LostUnitPublicationTest,
                         ::testing::Values(LostCase{"Silence", "silence"}, LostCase{"Babble", "overflow"},
                                           LostCase{"Hangup", "hangup 0"}),
                         [](const ::testing::TestParamInfo<LostCase>& i) { return std::string(i.param.name); });

// The line dies and comes back, again and again: the daemon reconnects each
// time, and every file follows it down to unsafe and up to safe together.
TEST_F(PublishedDecisionTest, HangupLoopKeepsEveryFileWholeAndInAgreement) {
  for (int round = 0; round < kHangupRounds; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(sim.Control(std::string("hangup ") + kHangupSeconds));
    ASSERT_TRUE(plimtest::WaitUntil([&] { return EveryFileSays(root, 0); }, kRoundBoundMs))
        << daemon.traceLog();
    ASSERT_TRUE(plimtest::WaitUntil([&] { return EveryFileSays(root, 1); }, kRoundBoundMs))
        << daemon.traceLog();
  }
  const int cycles = pubtest::Cycles(daemon);
  const WatchReport r = watcher.Finish();
  ExpectOneTruthEachPublication(r);
  PrintReads("HangupLoop", r, cycles);
  // Each round seen going down and coming up.
  int changes = 0;
  for (size_t i = 1; i < r.publications.size(); ++i) {
    changes += r.publications[i].files.at("tvldata").decision != r.publications[i - 1].files.at("tvldata").decision;
  }
  EXPECT_GE(changes, 2 * kHangupRounds);
  EXPECT_TRUE(daemon.Stop());
}

}  // namespace
