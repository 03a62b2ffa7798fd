// Faults on demand, through the control FIFO and as start-up options: what
// reaches the line, when, and what the log says; hang-up and the unit
// coming back; pacing; a clean stop.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "tests/support/sim_session.h"

namespace {

using plimtest::RawLine;
using plimtest::SimSession;

// The twelve-wide field after "!1 " makes a 15-byte block, so with the end block the answer is 30
// bytes; -2000 is padded with seven blanks.
std::string Sky(long hundredths) {
  char field[16];
  snprintf(field, sizeof field, "%12ld", hundredths);
  return std::string("!1 ") + field + plimtest::EndBlock();
}

// Short waits for what must not arrive.
constexpr int kNothingMs = 300;
// An answer that never completes is over once the line stays quiet this long.
constexpr int kQuietMs = 200;

// Whatever arrives: waits up to `firstMs` for a first byte, then reads until
// the line stays quiet.
std::string ReadSettled(RawLine* line, int firstMs) {
  std::string got;
  // ReadFor returns "" when nothing came, so each empty poll counts toward `firstMs`; the first
  // byte ends this loop.
  for (int waited = 0; got.empty() && waited < firstMs; waited += plimtest::kPollMs) {
    got = line->ReadFor(plimtest::kPollMs);
  }
  // Starts with `more` equal to `got`, so it does not run at all after silence. Each pass appends
  // what arrived, and the first quiet interval ends it.
  for (std::string more = got; !more.empty(); got += more) more = line->ReadFor(kQuietMs);
  return got;
}

class SimFaults : public ::testing::Test {
 protected:
  // The sky is fixed at -20 throughout, so a whole answer to "S!" is exactly Sky(-2000).
  void Begin(const std::vector<std::string>& options = {}) {
    std::vector<std::string> o = {"--set", "sky=-20"};
    o.insert(o.end(), options.begin(), options.end());
    ASSERT_TRUE(sim.Start(o)) << sim.stderrText();
    ASSERT_TRUE(line.Open(sim.link()));
  }
  SimSession sim;
  RawLine line;
};

TEST_F(SimFaults, CountedFaultsHitTheNextAnswersOnly) {
  struct Case {
    std::string control;
    std::string fault;  // as logged
    // A plain function pointer is enough, as the checks below capture nothing.
    bool (*check)(const std::string&);
    int firstMs;  // wait for the first byte
  };
  const Case cases[] = {
      {"silence 2", "silence", [](const std::string& a) { return a.empty(); }, kNothingMs},
      {"garbage 2", "garbage",
       [](const std::string& a) {
         // Noise goes in front of a whole answer. Its length is no multiple of 15, so the blocks
         // no longer start at 0, 15 and so on, and it holds no "!" that could pass for a block's
         // start.
         return a.size() % 15 != 0 && a.compare(a.size() - 30, 30, Sky(-2000)) == 0 &&
                a.substr(0, a.size() - 30).find('!') == std::string::npos;
       },
       plimtest::kAnswerTimeoutMs},
      {"badblock 2", "badblock",
       [](const std::string& a) { return a.size() == 30 && a[0] != '!' && a.substr(1) == Sky(-2000).substr(1); },
       plimtest::kAnswerTimeoutMs},
      {"overflow 2", "overflow",
       [](const std::string& a) { return a.size() > 100 && a.find('\x11') == std::string::npos; },
       plimtest::kAnswerTimeoutMs},
      {"truncate 2", "truncate", [](const std::string& a) { return a == Sky(-2000).substr(0, 8); },
       plimtest::kAnswerTimeoutMs},
  };
  Begin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_TRUE(sim.Control(c.control));
    // Each control line asks for two faults: both are checked here, and the answer after them
    // shows that the count has run out.
    for (int i = 0; i < 2; ++i) {
      line.Send("S!");
      // A broken answer may have no recognisable end, so it is read until the line goes quiet.
      const std::string a = ReadSettled(&line, c.firstMs);
      EXPECT_TRUE(c.check(a)) << a.size() << " bytes: " << a;
    }
    EXPECT_EQ(Sky(-2000), line.Ask("S!")) << "the third answer is whole again";
    int logged = 0;
    // The fault's name is part of the comparison, so faults logged by earlier rows are not
    // counted.
    for (const auto& l : sim.Log()) logged += l.kind == "fault" && l.text == c.fault + " S!";
    EXPECT_EQ(2, logged);
  }
}

TEST_F(SimFaults, BurstsArriveTheirGapApartAndWhole) {
  for (int gap : {20, 80}) {
    SCOPED_TRACE(gap);
    SimSession s;
    // The gap is in milliseconds and 15 is the burst size in bytes, so the 30-byte answer goes out
    // as two bursts.
    ASSERT_TRUE(s.Start({"--set", "sky=-20", "--fault", "burst " + std::to_string(gap) + " 15"}));
    RawLine l;
    ASSERT_TRUE(l.Open(s.link()));
    EXPECT_EQ(Sky(-2000), l.Ask("S!"));
    ASSERT_EQ(2u, l.arrivals().size()) << "one burst per block";
    // Measured from the command, not between reads: a late first read on a
    // busy machine shortens the gap between reads but never this.
    EXPECT_GE(l.arrivalsSinceStart()[1], gap - 2);
    // The binary answer with its zero bytes comes in one piece.
    std::string shutdown = "l";
    // A delay of 60, switch '2' and 0 percent. The length of 4 keeps both zero bytes.
    shutdown += std::string("\x00\x3c\x32\x00", 4) + std::string(8, ' ') + "!";
    l.Ask(shutdown);
    const std::string m = l.Ask("m!");
    EXPECT_EQ(30u, m.size());
    EXPECT_EQ(std::string("\x00\x3c\x32\x00", 4), m.substr(2, 4));
  }
}

TEST_F(SimFaults, SlowAnswersAndPacingTakeTheirTime) {
  Begin();
  line.Ask("S!");
  // The unpaced baseline that the trickling answer at the end is compared with.
  ASSERT_EQ(1u, line.arrivals().size()) << "unpaced, the answer is written at once";
  ASSERT_TRUE(sim.Control("slow 300"));
  struct timespec a, b;
  // The monotonic clock is not moved by changes to the system time.
  clock_gettime(CLOCK_MONOTONIC, &a);
  EXPECT_EQ(Sky(-2000), line.Ask("S!"));
  clock_gettime(CLOCK_MONOTONIC, &b);
  EXPECT_GE((b.tv_sec - a.tv_sec) * 1000.0 + (b.tv_nsec - a.tv_nsec) / 1e6, 295.0);

  // Lifts the delay first, so that the next measurement sees the pacing alone.
  ASSERT_TRUE(sim.Control("slow 0"));
  ASSERT_TRUE(sim.Control("pace 9600"));
  clock_gettime(CLOCK_MONOTONIC, &a);
  EXPECT_EQ(Sky(-2000), line.Ask("S!"));
  clock_gettime(CLOCK_MONOTONIC, &b);
  const double ms = (b.tv_sec - a.tv_sec) * 1000.0 + (b.tv_nsec - a.tv_nsec) / 1e6;
  // At ten bits a byte takes 1.04 ms. The first may go out at once, so only 29 intervals are
  // certain: about 30.2 ms.
  EXPECT_GE(ms, 29 * 10000.0 / 9600) << "30 bytes at 9600 baud";
  EXPECT_GT(line.arrivals().size(), 2u) << "paced bytes trickle in";
}

// What a benchmark measures exchanges against: each answer's size and when its
// first and last byte are due, logged only when asked for.
TEST_F(SimFaults, AnswerSchedulesAreLoggedOnlyWhenAsked) {
  Begin({"--baud", "9600"});
  // Asked before logging is switched on, so it must leave no answer entry.
  line.Ask("S!");
  ASSERT_TRUE(sim.Control("answers on"));
  line.Ask("S!");
  ASSERT_TRUE(sim.Control("slow 100"));
  line.Ask("C!");
  std::vector<std::string> answers;
  for (const plimtest::SimLogLine& l : sim.Log()) {
    if (l.kind == "answer") answers.push_back(l.text);
  }
  ASSERT_EQ(2u, answers.size()) << "none before 'answers on'";
  const double byteMs = 10000.0 / 9600;
  struct Expect {
    size_t bytes;
    double firstMs;
  };
  // "S!" gives two blocks and "C!" four. The delay of 100 ms moves the first byte from 20 to 120
  // ms.
  const Expect expect[] = {{30, 20}, {60, 120}};
  for (size_t i = 0; i < 2; ++i) {
    size_t bytes = 0;
    double first = 0, last = 0;
    ASSERT_EQ(3, sscanf(answers[i].c_str(), "%zu +%lf +%lf", &bytes, &first, &last)) << answers[i];
    EXPECT_EQ(expect[i].bytes, bytes);
    EXPECT_NEAR(expect[i].firstMs, first, 0.5);
    // The last byte is due (bytes - 1) byte times after the first: about 20 + 30.2 = 50.2 ms for
    // "S!" and 120 + 61.5 = 181.5 ms for "C!".
    EXPECT_NEAR(first + (bytes - 1) * byteMs, last, 0.5);
  }
}

TEST_F(SimFaults, HangupClosesTheLineAndTheUnitComesBackOnANewPty) {
  Begin();
  EXPECT_EQ(Sky(-2000), line.Ask("S!"));
  ASSERT_TRUE(sim.Control("hangup 1"));
  // Checked without waiting: the link must be gone by the time the control line is acknowledged.
  EXPECT_FALSE(plimtest::FileExists(sim.link())) << "the device is gone while the line is down";
  EXPECT_EQ("", line.Ask("S!", kNothingMs));
  ASSERT_TRUE(plimtest::WaitForFile(sim.link(), 5000));
  EXPECT_TRUE(sim.WaitForLog("event", "back"));
  // The old line still refers to the pty that was closed, so the returned unit needs a fresh open
  // through the link.
  RawLine again;
  ASSERT_TRUE(again.Open(sim.link()));
  EXPECT_EQ(Sky(-2000), again.Ask("S!"));

  // Down until told otherwise.
  ASSERT_TRUE(sim.Control("hangup 0"));
  // Longer than the one-second hangup above, so a unit coming back on that schedule would be
  // noticed.
  usleep(1200 * 1000);
  EXPECT_FALSE(plimtest::FileExists(sim.link()));
  ASSERT_TRUE(sim.Control("back"));
  ASSERT_TRUE(again.Open(sim.link()));
  EXPECT_EQ(Sky(-2000), again.Ask("S!"));
}

TEST_F(SimFaults, TriggersActAfterCountedCommandsOrTime) {
  Begin({"--fault", "after 2 silence 1"});
  // Two answered commands use up the "after 2"; the third is silenced, and the fourth shows that
  // the silence covered one answer only.
  EXPECT_FALSE(line.Ask("S!").empty());
  EXPECT_FALSE(line.Ask("S!").empty());
  EXPECT_EQ("", line.Ask("S!", kNothingMs)) << "the third command";
  EXPECT_FALSE(line.Ask("S!").empty());

  ASSERT_TRUE(sim.Control("at 0.3 set sky 5"));
  // Asked straight away, before the 0.3 s are over, so the old sky must still show.
  EXPECT_EQ(Sky(-2000), line.Ask("S!"));
  EXPECT_TRUE(plimtest::WaitUntil([&] { return line.Ask("S!") == Sky(500); }, 3000));
}

TEST_F(SimFaults, TriggersActOnTheNextCommandWithTheirLetters) {
  // With "hangup 0" the unit stays down, so the wait for the missing link cannot miss a short gap.
  Begin({"--fault", "on T! silence 1", "--fault", "on P hangup 0"});
  EXPECT_FALSE(line.Ask("S!").empty());
  EXPECT_EQ("", line.Ask("T!", kNothingMs)) << "the first T!";
  EXPECT_FALSE(line.Ask("T!").empty()) << "once only";
  EXPECT_FALSE(line.Ask("S!").empty());
  EXPECT_TRUE(plimtest::FileExists(sim.link()));
  EXPECT_EQ("", line.Ask("P0100!", kNothingMs)) << "the letters start the command";
  // The line reads its end as soon as the pty closes, a moment before the
  // link goes.
  EXPECT_TRUE(plimtest::WaitUntil([&] { return !plimtest::FileExists(sim.link()); }, kNothingMs))
      << "hung up on the heater command";

  // Each fired as its command came in, before the answer.
  const std::vector<plimtest::SimLogLine> log = sim.Log();
  // Keeps the kinds whose order matters here; entries such as events would only break the
  // comparison.
  std::vector<std::string> seen;
  for (const plimtest::SimLogLine& l : log) {
    if (l.kind == "cmd" || l.kind == "control" || l.kind == "fault") seen.push_back(l.kind + " " + l.text);
  }
  // The triggered control line stands between its command and the fault it causes, so the trigger
  // already applies to the command that set it off.
  const std::vector<std::string> expected = {"cmd S!",           "cmd T!", "control silence 1",
                                             "fault silence T!", "cmd T!", "cmd S!",
                                             "cmd P0100!",       "control hangup 0"};
  EXPECT_EQ(expected, seen);
  EXPECT_FALSE(sim.Control("on S!")) << "a command and no line";
}

TEST_F(SimFaults, ControlLinesAreAcknowledgedOrRefused) {
  Begin();
  const std::string refused[] = {"silence", "silence -1", "burst x", "set nosuchkey 3", "scenario snow",
                                 "set firmware five", "frobnicate", "set constants 1,2,3", "unset wind"};
  for (const std::string& c : refused) EXPECT_FALSE(sim.Control(c)) << c;
  EXPECT_TRUE(sim.Control("set sky 1.5"));
  // The refused lines have left the simulator answering, and the accepted one took effect: 1.5
  // reads as 150.
  EXPECT_EQ(Sky(150), line.Ask("S!"));
  // "unset" is taken for the sky, which had been set, and refused above for the wind, which had
  // not.
  EXPECT_TRUE(sim.Control("unset sky"));
  EXPECT_TRUE(sim.Control("mark step two"));
  EXPECT_TRUE(sim.WaitForLog("event", "mark step two"));
}

TEST(SimLifecycle, BadOptionsExitWithStatusTwo) {
  for (const std::vector<std::string>& o : std::vector<std::vector<std::string>>{
           {"--no-such-option"}, {"--firmware", "x"}, {"--fault", "silence"}, {"--set", "sky"}}) {
    SimSession s;
    EXPECT_FALSE(s.Start(o)) << o[0];
    // Start can give up before the process has ended, so the exit is awaited before its status is
    // read.
    EXPECT_TRUE(plimtest::WaitUntil([&] { return !s.Running(); }, 3000));
    EXPECT_EQ(2, s.exitStatus());
    EXPECT_NE("", s.stderrText());
  }
}

TEST(SimLifecycle, TermRemovesTheLinkAndExitsCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    SimSession s;
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(plimtest::FileExists(s.link()));
    // Sent directly so that each of the two signals is tried by itself.
    kill(s.pid(), sig);
    EXPECT_TRUE(plimtest::WaitUntil([&] { return !s.Running(); }, plimtest::kSimStopTimeoutMs));
    EXPECT_EQ(0, s.exitStatus());
    EXPECT_FALSE(plimtest::FileExists(s.link()));
    EXPECT_FALSE(plimtest::FileExists(s.controlPath())) << "its FIFO goes with it";
    // The process has already ended, so its last entry must be in the log without waiting.
    EXPECT_TRUE(s.WaitForLog("event", "stop", 0));
  }
}

}  // namespace
