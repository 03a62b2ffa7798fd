// The safety decision over real cycles against the unit simulator: the
// controller driven in-process, then the daemon itself, with the relay the
// unit reports and the notifications it starts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/paths.h"
#include "link/shell.h"
#include "station/tvl.h"
#include "tests/support/recording_shell.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"
#include "tests/support/station_defaults.h"

namespace {

constexpr long long kMonoStart = 100000;
long long gMono = 0;
long long Mono() { return gMono; }

const std::vector<std::string>& gStarted = plimtest::RecordedShell().started;
const std::vector<std::string>& gWaited = plimtest::RecordedShell().waited;

// Real cycles against the unit simulator. The wall clock is real; the
// monotonic clock, which only the decision reads, advances a minute a cycle,
// so the delay after rain runs in a few cycles.
class SafetySimTest : public ::testing::Test {
 protected:
  static constexpr long long kSecondsPerCycle = 60;
  // Enough cycles for a smoothing window of five to follow a change.
  static constexpr int kMaxCyclesToFollow = 8;

  void SetUp() override {
    gMono = kMonoStart;
    PlimSetClockForTest(nullptr, Mono);
    plimtest::RecordShell();
  }
  void TearDown() override {
    if (t) t->Disconn();
    t.reset();
    PlimSetShellForTest(nullptr);
    PlimSetClockForTest(nullptr, nullptr);
  }

  void Begin() {
    ASSERT_TRUE(sim.Start({})) << sim.stderrText();
    t = std::make_unique<Tavrel>(sim.link().c_str(), 1);
    plimtest::SetLimitDefaults(t->sharedData);
    t->sharedData.Sw_Use = 1;  // the relay in use
    t->SetAllAsUnknown();
    t->lastUnsafeMono = gMono - t->sharedData.DelayAfterUnsafe;
    ASSERT_EQ(t->Connect(), 1);
  }

  void Cycle() {
    gMono += kSecondsPerCycle;
    t->EachSecond();
  }

  // Cycles until `done` holds, at most kMaxCyclesToFollow.
  template <typename F>
  bool CycleUntil(F done) {
    for (int i = 0; i < kMaxCyclesToFollow; ++i) {
      Cycle();
      if (done()) return true;
    }
    return false;
  }

  // The notifications started (the history also starts its announcement).
  static std::vector<std::string> Pushes() {
    std::vector<std::string> out;
    const std::string script = PlimPath(PATH_PUSHSCRIPT);
    for (const std::string& c : gStarted) {
      if (c.compare(0, script.size() + 1, script + " ") == 0) out.push_back(c);
    }
    return out;
  }

  int Relays() const { return sim.CountCommand("G!") + sim.CountCommand("H!"); }

  plimtest::ScratchRoot root;  // first: the controller's files go below it
  plimtest::SimSession sim;
  std::unique_ptr<Tavrel> t;
};

bool HasTitle(const std::string& command, const char* title) {
  const std::string head = std::string(PlimPath(PATH_PUSHSCRIPT)) + " \"" + title + "\" \"";
  return command.compare(0, head.size(), head) == 0 && command.back() == '"';
}

// The notification's title and the rain frequency its text carries.
bool IsNotification(const std::string& command, const char* title, int rain) {
  return HasTitle(command, title) &&
         command.find(" - Rain=" + std::to_string(rain) + " - ") != std::string::npos;
}

TEST_F(SafetySimTest, RainShowerClosesTheRelayAtOnceAndItOpensAfterTheDelay) {
  Begin();
  sharedDataType& s = t->sharedData;
  // A clear, calm, dark night: safe as soon as readings are in.
  ASSERT_TRUE(CycleUntil([&] { return t->safe == 1; })) << plimtest::ReadFile(PlimPath(PATH_DEBUGLOG));
  ASSERT_EQ(Pushes().size(), 1u);
  EXPECT_TRUE(IsNotification(Pushes()[0], "ZODUzev SAFE now", s.rainFreq.Get())) << Pushes()[0];
  Cycle();
  EXPECT_TRUE(sim.WaitForLog("relay", "open"));
  EXPECT_EQ(s.switchStatus, swOpen);

  // The shower: unsafe in the first cycle whose smoothed frequency is down.
  ASSERT_TRUE(sim.Control("set rainfreq 800"));
  ASSERT_TRUE(CycleUntil([&] {
    if (s.rainFreq.Get() > s.Sw_Rain) {
      EXPECT_EQ(t->safe, 1);
    }
    return s.rainFreq.Get() <= s.Sw_Rain;
  }));
  EXPECT_EQ(t->safe, 0);
  EXPECT_EQ(s.rainSafe, scUnsafe);
  EXPECT_EQ(s.rainCond, 2);
  ASSERT_EQ(Pushes().size(), 2u);
  EXPECT_TRUE(IsNotification(Pushes()[1], "ZODUzev UNSAFE now", s.rainFreq.Get())) << Pushes()[1];
  int relaysBefore = Relays();
  int closesBefore = sim.CountCommand("H!");
  Cycle();
  EXPECT_TRUE(sim.WaitForCommand("H!", closesBefore + 1));
  EXPECT_EQ(Relays(), relaysBefore + 1) << "one relay command a cycle";
  EXPECT_TRUE(sim.WaitForLog("relay", "closed"));
  EXPECT_EQ(s.switchStatus, swClosed);

  // Dry again: every verdict safe soon, the decision only DelayAfterUnsafe
  // seconds after the last unsafe one.
  ASSERT_TRUE(sim.Control("unset rainfreq"));
  ASSERT_TRUE(CycleUntil([&] { return s.rainSafe == scSafe; }));
  const long long lastUnsafe = t->lastUnsafeMono;
  ASSERT_EQ(lastUnsafe, gMono - kSecondsPerCycle);
  const int opensBefore = sim.CountCommand("G!");
  EXPECT_EQ(t->safe, 0);
  while (gMono + kSecondsPerCycle < lastUnsafe + s.DelayAfterUnsafe) {
    Cycle();
    EXPECT_EQ(t->safe, 0) << gMono - lastUnsafe << " s after the last unsafe decision";
  }
  EXPECT_EQ(sim.CountCommand("G!"), opensBefore);
  EXPECT_EQ(Pushes().size(), 2u);
  Cycle();
  EXPECT_EQ(gMono, lastUnsafe + s.DelayAfterUnsafe);
  EXPECT_EQ(t->safe, 1);
  ASSERT_EQ(Pushes().size(), 3u);
  EXPECT_TRUE(IsNotification(Pushes()[2], "ZODUzev SAFE now", s.rainFreq.Get())) << Pushes()[2];
  Cycle();
  EXPECT_TRUE(sim.WaitForCommand("G!", opensBefore + 1));
  EXPECT_TRUE(sim.WaitForLog("relay", "open"));
  EXPECT_EQ(s.switchStatus, swOpen);
  EXPECT_EQ(Pushes().size(), 3u);
  EXPECT_TRUE(gWaited.empty());
}

TEST_F(SafetySimTest, SilentUnitIsUnsafeAndTheRelayClosesWhenItAnswersAgain) {
  Begin();
  sharedDataType& s = t->sharedData;
  ASSERT_TRUE(CycleUntil([&] { return t->safe == 1; }));
  Cycle();
  ASSERT_TRUE(sim.WaitForLog("relay", "open"));

  // The line goes dead: nothing comes back to any command.
  ASSERT_TRUE(sim.Control("hangup 0"));
  remove(PlimPath(PATH_DEBUGLOG));
  Cycle();
  EXPECT_GT(s.commErrors, s.CommsErrsToUnknown);
  EXPECT_EQ(t->safe, 0);
  const std::string log = plimtest::ReadFile(PlimPath(PATH_DEBUGLOG));
  EXPECT_NE(log.find("Setting UNSAFE because errors caused UNKNOWN\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Setting UNSAFE because at least 1 sensor is UNKNOWN\n"), std::string::npos);
  EXPECT_NE(log.find("Statuses: - UNSAFE - SKY [-UNKNOWN-] RAIN [-UNKNOWN-]"), std::string::npos);
  ASSERT_EQ(Pushes().size(), 2u);
  EXPECT_TRUE(HasTitle(Pushes()[1], "ZODUzev UNSAFE now")) << Pushes()[1];
  EXPECT_EQ(t->IsConnected(), 0);

  // Back: the queued close goes out first.
  ASSERT_TRUE(sim.Control("back"));
  ASSERT_EQ(t->Connect(), 1);
  int closesBefore = sim.CountCommand("H!");
  Cycle();
  EXPECT_GT(sim.CountCommand("H!"), closesBefore);
  EXPECT_TRUE(sim.WaitForLog("relay", "closed"));
}

// The daemon itself against the simulator: its configuration file, its push
// script (a stand-in that records its two arguments) and the relay the unit
// reports.
class SafetyDaemonTest : public ::testing::Test {
 protected:
  // Short, so the wait after rain is seen whole in a test.
  static constexpr int kDelayAfterUnsafe = 5;
  // Waits on the daemon's reaction: a few cycles of about a second each.
  static constexpr int kReactionMs = 30000;

  void SetUp() override {
    ASSERT_TRUE(sim.Start({})) << sim.stderrText();
    plimtest::WriteFile(root.home("conf/VUXTVLPlim.conf"),
                        "[Switch]\nSw_Use=Yes\nUnknownIsUnsafe=Yes\nDelayAfterUnsafe=" +
                            std::to_string(kDelayAfterUnsafe) + "\n[Misc]\nGenerateCSV=No\n");
    const std::string script = root.home("sendPushBullet");
    plimtest::WriteFile(script, "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> '" + Pushes() + "'\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  }

  std::string Pushes() const { return root.tmp("pushes"); }
  std::vector<std::string> PushLines() const {
    std::vector<std::string> out;
    std::stringstream ss(plimtest::ReadFile(Pushes()));
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
  }
  bool WaitForPushes(size_t n, int timeoutMs = kReactionMs) const {
    return plimtest::WaitUntil([&] { return PushLines().size() >= n; }, timeoutMs);
  }
  // The relay changes the simulator reported, in order.
  std::vector<std::string> RelayEvents() const {
    std::vector<std::string> out;
    for (const plimtest::SimLogLine& l : sim.Log()) {
      if (l.kind == "relay") out.push_back(l.text);
    }
    return out;
  }
  bool WaitForRelay(const std::string& state) const {
    return plimtest::WaitUntil(
        [&] {
          std::vector<std::string> e = RelayEvents();
          return !e.empty() && e.back() == state;
        },
        kReactionMs);
  }

  plimtest::ScratchRoot root;
  plimtest::SimSession sim;
  plimtest::PlimDaemon daemon{root};
};

// One recorded push: the title, then the text in the notification's format.
void ExpectPush(const std::string& line, const std::string& title) {
  static const std::regex text(
      R"(^[0-2][0-9]:[0-5][0-9]:[0-5][0-9] AmbT=[-0-9 ]{3}[0-9]\.[0-9]C - SkyT=[-0-9 ]{3}[0-9]\.[0-9]C)"
      R"( - Wind=-?[0-9]+Kmh - Rain=-?[0-9]+ - Light=-?[0-9]+\.[0-9]{6} - RH=-?[0-9]+% AtmPres=-?[0-9]+\.[0-9]{2}$)");
  ASSERT_EQ(line.compare(0, title.size() + 1, title + "|"), 0) << line;
  EXPECT_TRUE(std::regex_match(line.substr(title.size() + 1), text)) << line;
}

int RainOf(const std::string& push) {
  size_t at = push.find(" - Rain=");
  return at == std::string::npos ? -99 : atoi(push.c_str() + at + 8);
}

TEST_F(SafetyDaemonTest, RainShowerClosesTheRelayAndItOpensAfterTheDelay) {
  ASSERT_TRUE(daemon.Start(sim.link(), 1)) << daemon.stderrText();
  ASSERT_TRUE(WaitForPushes(1)) << daemon.debugLog();
  ExpectPush(PushLines()[0], "ZODUzev SAFE now");
  ASSERT_TRUE(WaitForRelay("open"));

  ASSERT_TRUE(sim.Control("set rainfreq 800"));
  ASSERT_TRUE(WaitForPushes(2)) << daemon.debugLog();
  ExpectPush(PushLines()[1], "ZODUzev UNSAFE now");
  EXPECT_LE(RainOf(PushLines()[1]), 1700);
  ASSERT_TRUE(WaitForRelay("closed"));

  auto dry = std::chrono::steady_clock::now();
  ASSERT_TRUE(sim.Control("unset rainfreq"));
  ASSERT_TRUE(WaitForPushes(3, kReactionMs + kDelayAfterUnsafe * 1000)) << daemon.debugLog();
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - dry).count();
  // The monotonic clock counts whole seconds.
  EXPECT_GE(waited, kDelayAfterUnsafe - 1);
  ExpectPush(PushLines()[2], "ZODUzev SAFE now");
  EXPECT_GT(RainOf(PushLines()[2]), 1700);
  ASSERT_TRUE(WaitForRelay("open"));
  EXPECT_EQ(RelayEvents().size(), RelayEvents().front() == "closed" ? 4u : 3u);

  EXPECT_TRUE(daemon.Stop());
  EXPECT_EQ(PushLines().size(), 3u) << "one notification per change";
}

TEST_F(SafetyDaemonTest, SilentUnitMakesItUnsafe) {
  ASSERT_TRUE(daemon.Start(sim.link(), 1)) << daemon.stderrText();
  ASSERT_TRUE(WaitForPushes(1)) << daemon.debugLog();
  ASSERT_TRUE(WaitForRelay("open"));

  ASSERT_TRUE(sim.Control("hangup 0"));
  ASSERT_TRUE(WaitForPushes(2)) << daemon.debugLog();
  ExpectPush(PushLines()[1], "ZODUzev UNSAFE now");
  EXPECT_NE(daemon.debugLog().find("Setting UNSAFE because errors caused UNKNOWN"), std::string::npos);

  // Back: the relay closes.
  ASSERT_TRUE(sim.Control("back"));
  EXPECT_TRUE(WaitForRelay("closed")) << daemon.traceLog();
  EXPECT_TRUE(daemon.Stop());
}

}  // namespace
