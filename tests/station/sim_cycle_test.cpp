// The controller driven in-process against the unit simulator on its pty:
// the command sequence of the first cycles by firmware, answers in bursts,
// binary blocks, error points and the port list.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "link/paths.h"
#include "link/serial.h"
#include "source/b_stack.h"
#include "station/tvl.h"
#include "tests/station/exchange_fixture.h"
#include "tests/support/counting.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"
#include "tests/support/station_defaults.h"

namespace {

using plimtest::CountOf;

// A real unit answers no sooner than its command's wire time; an answer the
// simulator sends at once races the link's input flush after the write.
const std::vector<std::string> kTurnaround = {"--fault", "slow 20"};

// Constants whose zener value (289: bytes 01 21) puts a "!" inside the answer.
const std::vector<std::string> kBangInConstants = {"--constants", "289,2000,560,3450,10,10"};

class SimTest : public ::testing::Test {
 protected:
  // A receive wait for tests that only need the unit to be silent.
  static constexpr int kShortWaitMs = 400;
  // Cycles for every smoothing window to hold clear, dry, calm readings.
  static constexpr int kCyclesToSafe = 8;

  // Starts the simulator with `options` and connects a controller to it.
  void Begin(std::vector<std::string> options) {
    options.insert(options.end(), kTurnaround.begin(), kTurnaround.end());
    ASSERT_TRUE(sim.Start(options)) << sim.stderrText();
    ConnectTo(sim.link());
  }
  void ConnectTo(const std::string& portList) {
    port = portList;
    tvl = std::make_unique<Tavrel>(port.c_str(), 2);
    exchangetest::SetConfiguredDefaults(*tvl);
    ASSERT_EQ(tvl->Connect(), 1);
  }
  void TearDown() override {
    if (tvl) tvl->Disconn();
    tvl.reset();
    SerSetReceiveWaitMs(0);
  }

  // The commands received so far, heater commands shown as "P!".
  std::vector<std::string> Received() const {
    static const std::regex heater("^P[0-9]{4}!$");
    std::vector<std::string> out;
    for (const std::string& c : sim.Commands()) out.push_back(std::regex_match(c, heater) ? "P!" : c);
    return out;
  }
  std::string TraceLog() const { return plimtest::ReadFile(PlimPath(PATH_TRACELOG)); }
  std::string DebugLog() const { return plimtest::ReadFile(PlimPath(PATH_DEBUGLOG)); }

  template <typename F>
  static double Timed(F action) {
    auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  plimtest::ScratchRoot root;  // first: the controller's files go below it
  plimtest::SimSession sim;
  std::string port;
  std::unique_ptr<Tavrel> tvl;
};

struct FirmwareCase {
  const char* name;
  const char* firmware;
  bool humidity;  // h! t! polled
  bool pressure;  // p! q! polled
};

void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << c.name; }

// One cycle's commands as a unit of that firmware should receive them.
std::vector<std::string> CycleOf(const FirmwareCase& f, bool identify, bool windKnown, bool fiveCycle) {
  std::vector<std::string> c;
  if (identify) c = {"A!", "B!", "K!", "M!", "H!"};
  for (const char* s : {"S!", "T!", "C!", "E!"}) c.push_back(s);
  if (windKnown) c.push_back("V!");
  if (f.humidity) c.insert(c.end(), {"h!", "t!"});
  if (f.pressure) c.insert(c.end(), {"p!", "q!"});
  if (fiveCycle) c.insert(c.end(), {"v!", "Q!", "D!", "F!", "z!"});
  c.push_back("P!");
  return c;
}

class FirstCyclesTest : public SimTest, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(FirstCyclesTest, SendsTheCommandsOfItsFirmware) {
  const FirmwareCase& f = GetParam();
  std::vector<std::string> options = {"--firmware", f.firmware};
  options.insert(options.end(), kBangInConstants.begin(), kBangInConstants.end());
  Begin(options);

  std::vector<std::string> expected;
  for (int cycle = 0; cycle <= 5; ++cycle) {
    tvl->EachSecond();
    // Identified in one round; the wind sensor is known from the first
    // five-cycle set on.
    std::vector<std::string> one = CycleOf(f, cycle == 0, cycle > 0, cycle % 5 == 0);
    expected.insert(expected.end(), one.begin(), one.end());
    if (cycle == 0) {
      EXPECT_EQ(tvl->initCount, 5);
    }
  }
  EXPECT_EQ(Received(), expected);
  EXPECT_EQ(tvl->sharedData.commErrors, 0);
  EXPECT_EQ(CountOf(TraceLog(), "SerReceive timeout"), 0);
  EXPECT_EQ(tvl->zenerVoltPC, 289);
}

const FirmwareCase kFirmwares[] = {
    {"Fw559", "5.59", false, false},
    {"Fw570", "5.70", true, false},
    {"Fw582", "5.82", true, true},
    {"Fw601", "6.01", true, true},
};

INSTANTIATE_TEST_SUITE_P(Sim, FirstCyclesTest, ::testing::ValuesIn(kFirmwares),
                         [](const ::testing::TestParamInfo<FirmwareCase>& i) { return std::string(i.param.name); });

// The cycle counter is the schedule's only clock, so the test moves it on
// once the missing sensor has been given up.
TEST_F(SimTest, MissingPressureSensorIsProbedEvery60Cycles) {
  Begin({"--firmware", "5.82", "--no-pressure"});
  const int kMaxCyclesToGiveUp = 15;
  int cycles = 0;
  while (tvl->sharedData.presSensorPresent && cycles < kMaxCyclesToGiveUp) {
    tvl->EachSecond();
    ++cycles;
  }
  ASSERT_EQ(tvl->sharedData.presSensorPresent, 0) << "after " << cycles << " cycles";

  struct Step {
    int cycle;
    bool probed;
  };
  const Step steps[] = {{59, false}, {60, true}, {61, false}, {119, false}, {120, true}};
  for (const Step& s : steps) {
    tvl->cntSeconds = s.cycle;
    int before = sim.CountCommand("p!");
    int beforeTemp = sim.CountCommand("q!");
    tvl->EachSecond();
    EXPECT_EQ(sim.CountCommand("p!") - before, s.probed ? 1 : 0) << s.cycle;
    EXPECT_EQ(sim.CountCommand("q!") - beforeTemp, s.probed ? 1 : 0) << s.cycle;
  }
}

struct BurstCase {
  const char* name;
  int gapMs;  // 0: the answer in one piece
  int pieceBytes;
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class BurstTest : public SimTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(BurstTest, AnswersInPiecesAreTakenWhole) {
  const BurstCase& c = GetParam();
  Begin(kBangInConstants);
  if (c.gapMs > 0) {
    ASSERT_TRUE(sim.Control("burst " + std::to_string(c.gapMs) + " " + std::to_string(c.pieceBytes)));
  }
  tvl->EachSecond();
  tvl->EachSecond();
  EXPECT_EQ(tvl->initCount, 5);
  EXPECT_EQ(tvl->sharedData.commErrors, 0);
  EXPECT_EQ(CountOf(TraceLog(), "SerReceive timeout"), 0);
  EXPECT_NE(tvl->sharedData.skyTemp.Get(), tvl->sharedData.unkSky);
  EXPECT_EQ(tvl->fwMajor * 100 + tvl->fwMinor1 * 10 + tvl->fwMinor2, 588);
  // Gaps longer than the link's 50 ms: each piece is a receive of its own.
  if (c.gapMs == 80) {
    EXPECT_GT(CountOf(TraceLog(), "SerReceive: ["), static_cast<int>(sim.Commands().size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sim, BurstTest,
    ::testing::Values(
        // Pieces of one block each, as a unit's answer leaves it block by block.
        BurstCase{"OneBurst", 0, 15}, BurstCase{"BlocksGapMs20", 20, 15}, BurstCase{"BlocksGapMs80", 80, 15},
        // Pieces of 8 bytes end on the "!" that starts the second block: the
        // answer is still arriving there, and must not be cut.
        BurstCase{"PausesRightAfterABlockStart", 80, 8}),
    [](const ::testing::TestParamInfo<BurstCase>& i) { return i.param.name; });

TEST_F(SimTest, BinaryBlockWithZeroBytesGoesOutWholeAndItsAnswerIsTakenAtOnce) {
  Begin({});
  // Auto-shutdown after 90 s, switch closed, heater at 0 %.
  char block[kBinaryCommandCopy] = {};
  block[0] = 'l';
  block[1] = 0x00;
  block[2] = 90;
  block[3] = '1';
  block[4] = 0;
  block[13] = '!';
  tvl->AddToQueue(block);
  tvl->CycleBot();
  ASSERT_FALSE(sim.Commands().empty());
  EXPECT_EQ(sim.Commands().back(), std::string(block, kBinaryCommandLen));
  EXPECT_TRUE(sim.WaitForLog("event", "programmed auto-shutdown 90 1 0", plimtest::kSimControlTimeoutMs));
  EXPECT_EQ(tvl->sharedData.commErrors, 0);

  // Its answer holds byte 0 (delay high byte, heater percent).
  tvl->sharedData.commErrors = 3;
  tvl->AddToQueue("m!");
  EXPECT_LT(Timed([&] { tvl->CycleBot(); }), 2.0);
  EXPECT_EQ(tvl->sharedData.commErrors, 0);
  EXPECT_NE(DebugLog().find("AutoShutdown [90] [Close] [0%]"), std::string::npos) << DebugLog();
}

TEST_F(SimTest, ErrorPointsForSilenceAndOverflowAndTheirReset) {
  Begin({});
  SerSetReceiveWaitMs(kShortWaitMs);
  ASSERT_TRUE(sim.Control("silence 1"));
  tvl->AddToQueue("S!");
  tvl->CycleBot();
  EXPECT_EQ(tvl->sharedData.commErrors, 2);

  // Four blocks, then, past the first wait, more than the buffer holds.
  ASSERT_TRUE(sim.Control("overflow 1"));
  ASSERT_TRUE(sim.Control("burst " + std::to_string(kShortWaitMs * 3 / 2) + " 60"));
  tvl->AddToQueue("S!");
  tvl->CycleBot();
  EXPECT_EQ(tvl->sharedData.commErrors, 4);
  ASSERT_TRUE(sim.Control("burst 0"));

  // Babble at once costs as much.
  ASSERT_TRUE(sim.Control("overflow 1"));
  tvl->AddToQueue("S!");
  tvl->CycleBot();
  EXPECT_EQ(tvl->sharedData.commErrors, 6);

  tvl->AddToQueue("S!");
  tvl->CycleBot();
  EXPECT_EQ(tvl->sharedData.commErrors, 0);
}

// The commands the simulator received from the `from`-th on.
std::vector<std::string> Since(const std::vector<std::string>& all, size_t from) {
  return std::vector<std::string>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
}

// A unit that stops talking in the middle of a cycle: silent, or cutting its
// answers short. The cycle sends nothing after the first unanswered command,
// goes unknown and unsafe and closes the port; the first cycle the unit
// answers again is safe again (no delay after unsafe here).
TEST_F(SimTest, UnitFallingSilentMidCycleEndsTheCycleUnsafeAndTheNextAnsweredCycleIsSafe) {
  Begin({});
  SerSetReceiveWaitMs(kShortWaitMs);
  sharedDataType& s = tvl->sharedData;
  plimtest::SetLimitDefaults(s);
  s.DelayAfterUnsafe = 0;
  s.Sw_Use = 1;  // the relay command queued at the decision must survive the cut
  tvl->SetAllAsUnknown();
  for (int i = 0; i < kCyclesToSafe && tvl->safe != 1; ++i) tvl->EachSecond();
  ASSERT_EQ(tvl->safe, 1);

  for (const char* fault : {"silence", "truncate"}) {
    SCOPED_TRACE(fault);
    // The relay command and S! are answered; T! is the first left unanswered.
    ASSERT_TRUE(sim.Control(std::string("after 2 ") + fault + " 1000000"));
    remove(PlimPath(PATH_TRACELOG));
    const size_t before = Received().size();
    tvl->EachSecond();
    const std::vector<std::string> lost = Since(Received(), before);
    ASSERT_EQ(lost.size(), 3u);
    EXPECT_EQ(lost[0], "G!");
    EXPECT_EQ(lost[2], "T!");
    EXPECT_EQ(tvl->unitLost, 1);
    EXPECT_GT(s.commErrors, s.CommsErrsToUnknown);
    EXPECT_EQ(s.skyTemp.Get(), s.unkSky);
    EXPECT_EQ(s.rainFreq.Get(), s.unkRainFreq);
    EXPECT_EQ(tvl->safe, 0);
    EXPECT_EQ(tvl->IsConnected(), 0);
    const std::string trace = TraceLog();
    EXPECT_EQ(CountOf(trace, "SerReceive timeout"), 2) << trace;
    EXPECT_EQ(CountOf(trace, "No answer: the rest of this cycle is not sent"), 1) << trace;
    ASSERT_EQ(StackTop(&tvl->cmdQueue), 1) << "the relay command waits for the next cycle";
    char* relay = nullptr;
    StackAt(&tvl->cmdQueue, 0, &relay);
    EXPECT_STREQ(relay, "H!");

    ASSERT_TRUE(sim.Control("clear"));
    ASSERT_EQ(tvl->Connect(), 1);
    const size_t back = Received().size();
    tvl->EachSecond();
    const std::vector<std::string> sent = Since(Received(), back);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "H!");
    EXPECT_EQ(sent.back(), "P!");
    EXPECT_EQ(tvl->unitLost, 0);
    EXPECT_EQ(s.commErrors, 0);
    EXPECT_NE(s.skyTemp.Get(), s.unkSky);
    EXPECT_EQ(tvl->safe, 1);
    EXPECT_EQ(tvl->IsConnected(), 1);
  }
}

// Every answer overflowing: no command goes unanswered, so the cycle runs
// through, but the points pass the limit within it.
TEST_F(SimTest, BabblingUnitGoesUnknownWithinOneCycle) {
  Begin({});
  sharedDataType& s = tvl->sharedData;
  tvl->EachSecond();
  ASSERT_EQ(s.commErrors, 0);

  ASSERT_TRUE(sim.Control("overflow 1000000"));
  const size_t before = Received().size();
  tvl->EachSecond();
  EXPECT_EQ(Since(Received(), before).back(), "P!") << "babble is no silence: the cycle runs through";
  EXPECT_EQ(tvl->unitLost, 0);
  EXPECT_GT(s.commErrors, s.CommsErrsToUnknown);
  EXPECT_EQ(s.skyTemp.Get(), s.unkSky);
  EXPECT_EQ(tvl->safe, 0);
  EXPECT_EQ(tvl->IsConnected(), 0);
}

TEST_F(SimTest, AboveTheLimitReadingsGoUnknownAndThePortCloses) {
  Begin({});
  tvl->EachSecond();
  sharedDataType& s = tvl->sharedData;
  ASSERT_EQ(s.commErrors, 0);
  ASSERT_NE(s.skyTemp.Get(), s.unkSky);
  ASSERT_NE(s.rainFreq.Get(), s.unkRainFreq);

  // Every answer is rejected from now on: nine in the cycle's poll pass the limit of 8.
  ASSERT_TRUE(sim.Control("badblock 1000"));
  tvl->EachSecond();
  EXPECT_GT(s.commErrors, s.CommsErrsToUnknown);
  EXPECT_EQ(s.skyTemp.Get(), s.unkSky);
  EXPECT_EQ(s.irSensorTemp.Get(), s.unkTemp);
  EXPECT_EQ(s.rainFreq.Get(), s.unkRainFreq);
  EXPECT_EQ(s.relHum.Get(), s.unkHum);
  EXPECT_EQ(s.dewPoint, s.unkTemp);
  EXPECT_EQ(tvl->IsConnected(), 0);
  EXPECT_EQ(serial, -1);
  EXPECT_EQ(CountOf(TraceLog(), "Too many comms errors, resetting data: "), 1);
  EXPECT_EQ(CountOf(TraceLog(), "Serie cerrado"), 1);
}

TEST_F(SimTest, PortListWithAMissingDeviceAndAnEmptyEntryReachesTheSimulator) {
  std::string missing = root.path() + "/dev/ttyUSB9";
  ASSERT_TRUE(sim.Start(kTurnaround)) << sim.stderrText();
  std::string list = missing + ",," + sim.link();
  remove(PlimPath(PATH_TRACELOG));
  ConnectTo(list);
  std::string trace = TraceLog();
  EXPECT_EQ(CountOf(trace, "Trying serial port"), 2) << trace;
  EXPECT_EQ(CountOf(trace, "Trying serial port [" + missing + "]"), 1) << trace;
  EXPECT_EQ(CountOf(trace, "Trying serial port [" + sim.link() + "]"), 1) << trace;
  tvl->EachSecond();
  EXPECT_EQ(sim.CountCommand("A!"), 1);
  EXPECT_EQ(tvl->sharedData.commErrors, 0);
}

}  // namespace
