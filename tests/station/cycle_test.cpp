// The monitoring cycle against a scripted unit on a pty: which commands go
// out by firmware version, sensor presence and cycle count, the ambient
// history, and what too many error points do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/paths.h"
#include "link/serial.h"
#include "station/tvl.h"
#include "tests/station/exchange_fixture.h"
#include "tests/station/pty_unit.h"
#include "tests/support/counting.h"

namespace {

using plimtest::CountOf;

// One row of the schedule: the controller's state before a cycle, then the commands and state it
// must lead to. The last three fields repeat inputs because the cycle itself may change them:
// firmware 5.5.9 starts with both sensors marked present and ends with both at 0 and source 1
// turned into 3.
struct ScheduleCase {
  const char* name;
  int initCount;
  int fwMajor, fwMinor1, fwMinor2;
  int anemo, hum, pres;
  int ambSource;
  int cycle;  // cntSeconds before the cycle
  std::vector<std::string> commands;  // up to the heater command
  int humAfter, presAfter, ambSourceAfter;
};

// gtest uses this to show a row by name in its messages; without it the struct would be printed as
// raw bytes.
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

// Sent ahead of the polls while initCount is below 5, so the rows starting at 0 and 4 have it and
// those starting at 5 do not.
const std::vector<std::string> kIdentify = {"A!", "B!", "K!", "M!", "H!"};

// Keeps the order of the parts, which matters because the test compares whole sequences: a command
// in the wrong place fails just like one left out.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::vector<std::string> kEvery = {"S!", "T!", "C!", "E!"};
const std::vector<std::string> kHum = {"h!", "t!"};
const std::vector<std::string> kPres = {"p!", "q!"};
// Added when the cycle count is a multiple of 5: the rows at 0, 5, 60 and 120 have such a set,
// those at 1, 3, 7 and 61 do not.
const std::vector<std::string> kFive = {"v!", "Q!", "D!", "F!", "z!"};
const std::vector<std::string> kFiveOld = {"Q!", "D!", "F!", "z!"};

const ScheduleCase kSchedule[] = {
    {"FirstCycleIdentifiesAndPollsTheFiveCycleSet", 0, 0, 0, 0, 0, 1, 1, 1, 0,
     Join({kIdentify, kEvery, kFiveOld}), 1, 1, 1},
    {"IdentifiesUntilFiveAnswersOfARound", 4, 5, 8, 8, 0, 1, 1, 0, 3,
     Join({kIdentify, kEvery, kHum, kPres}), 1, 1, 0},
    {"Fw559TakesBothSensorsAsAbsent", 5, 5, 5, 9, 0, 1, 1, 1, 1, kEvery, 0, 0, 3},
    {"Fw559PollsWindEveryCycle", 5, 5, 5, 9, 1, 1, 1, 0, 5, Join({kEvery, {"V!"}, kFive}), 0, 0, 0},
    {"Fw570PollsHumidityNotPressure", 5, 5, 7, 0, 0, 1, 1, 2, 1, Join({kEvery, kHum}), 1, 0, 3},
    {"Fw570KeepsHumiditySource", 5, 5, 7, 0, 0, 1, 1, 1, 1, Join({kEvery, kHum}), 1, 0, 1},
    {"Fw582WithoutPressureSkipsItBetweenProbes", 5, 5, 8, 2, 0, 1, 0, 2, 61, Join({kEvery, kHum}), 1, 0, 2},
    {"Fw582ProbesMissingPressureEvery60Cycles", 5, 5, 8, 2, 0, 1, 0, 0, 60,
     Join({kEvery, kHum, kPres, kFive}), 1, 0, 0},
    {"NewerFirmwareProbesOnCycle120", 5, 6, 0, 1, 1, 1, 0, 0, 120,
     Join({kEvery, {"V!"}, kHum, kPres, kFive}), 1, 0, 0},
    {"AbsentHumiditySensorLowersHumiditySource", 5, 5, 8, 8, 0, 0, 1, 1, 7, Join({kEvery, kPres}), 0, 1, 3},
};

class ScheduleTest : public exchangetest::UnitFixture,
                     public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(ScheduleTest, SendsTheCommandsOfTheCycle) {
  const ScheduleCase& c = GetParam();
  sharedDataType& s = tvl->sharedData;
  tvl->initCount = c.initCount;
  tvl->fwMajor = c.fwMajor;
  tvl->fwMinor1 = c.fwMinor1;
  tvl->fwMinor2 = c.fwMinor2;
  s.anemoPresent = c.anemo;
  s.humSensorPresent = c.hum;
  s.presSensorPresent = c.pres;
  s.AmbSource = c.ambSource;
  tvl->cntSeconds = c.cycle;

  tvl->EachSecond();

  std::vector<std::string> sent = unit->Commands();
  // Checked first because the slice below would run past the end of a shorter list.
  ASSERT_GE(sent.size(), c.commands.size());
  std::vector<std::string> polled(sent.begin(), sent.begin() + static_cast<long>(c.commands.size()));
  EXPECT_EQ(polled, c.commands);
  // Whatever follows is the heater's own command, sent in the same cycle.
  ASSERT_EQ(sent.size(), c.commands.size() + 1);
  EXPECT_EQ(sent.back().size(), 6u);
  EXPECT_EQ(sent.back()[0], 'P');
  EXPECT_EQ(s.humSensorPresent, c.humAfter);
  EXPECT_EQ(s.presSensorPresent, c.presAfter);
  EXPECT_EQ(s.AmbSource, c.ambSourceAfter);
  EXPECT_EQ(tvl->cntSeconds, c.cycle + 1);
}

INSTANTIATE_TEST_SUITE_P(Firmware, ScheduleTest, ::testing::ValuesIn(kSchedule),
                         [](const ::testing::TestParamInfo<ScheduleCase>& i) { return std::string(i.param.name); });

class CycleTest : public exchangetest::UnitFixture {
 protected:
  // Puts the controller past identification with firmware 5.8.8, so a cycle goes straight to the
  // polls and may ask both sensors.
  void Identified() {
    tvl->initCount = 5;
    tvl->fwMajor = 5;
    tvl->fwMinor1 = 8;
    tvl->fwMinor2 = 8;
  }
};

// Cycle 0 is a multiple of 900 too, yet takes no sample. The last row uses 1800, where a sample
// would be due, so only the unknown ambient can explain the empty history.
TEST_F(CycleTest, AmbientHistoryTakesOnlyKnownAmbientEvery900Cycles) {
  struct Case {
    const char* what;
    int cycle;
    bool ambientKnown;
    int samples;
  };
  const Case cases[] = {
      {"first cycle takes none", 0, true, 0},
      {"cycle 900 takes one", 900, true, 1},
      {"cycle 901 takes none", 901, true, 0},
      {"an unknown ambient is not sampled", 1800, false, 0},
  };
  Identified();
  for (const Case& c : cases) {
    // Emptied for each row, so the count afterwards is what this one cycle added.
    tvl->ambientHistory.Empty();
    if (c.ambientKnown) {
      tvl->sharedData.ambientTemp.Add(1234);
    } else {
      tvl->sharedData.ambientTemp.ResetTo(tvl->sharedData.unkTemp);
    }
    tvl->cntSeconds = c.cycle;
    tvl->EachSecond();
    EXPECT_EQ(tvl->ambientHistory.count, c.samples) << c.what;
    if (c.samples == 1) {
      EXPECT_EQ(tvl->ambientHistory.Get(), 1234) << c.what;
    }
  }
}

// Every answer complete but unreadable: no answer clears the points, so one
// cycle passes the limit, sets the readings unknown and closes the port.
TEST_F(CycleTest, TooManyErrorPointsSetReadingsUnknownAndClose) {
  // Fifteen question marks fill the space of one block and a proper end block follows, so only the
  // content of the answer is at fault.
  unit->SetResponder([](const std::string&) { return ptyunit::OneBurst(std::string(15, '?') + ptyunit::EndBlock()); });
  sharedDataType& s = tvl->sharedData;
  // Known values to begin with; otherwise the checks for the unknown values could pass even if the
  // cycle reset nothing.
  s.skyTemp.Add(-1500);
  s.ambientTemp.Add(1200);
  s.rainFreq.Add(2800);
  s.relHum.Add(55);
  s.relPressure.Add(1013.0);
  ClearTraceLog();

  tvl->EachSecond();

  EXPECT_GT(s.commErrors, s.CommsErrsToUnknown);
  EXPECT_EQ(s.skyTemp.Get(), s.unkSky);
  EXPECT_EQ(s.ambientTemp.Get(), s.unkTemp);
  EXPECT_EQ(s.rainFreq.Get(), s.unkRainFreq);
  EXPECT_EQ(s.relHum.Get(), s.unkHum);
  EXPECT_EQ(s.relPressure.Get(), s.unkPressure);
  EXPECT_EQ(tvl->IsConnected(), 0);
  EXPECT_EQ(serial, -1);
  std::string trace = TraceLog();
  EXPECT_EQ(CountOf(trace, "Too many comms errors, resetting data:  [13]"), 1) << trace;
  EXPECT_EQ(CountOf(trace, "Updating data files"), 1);
}

TEST_F(CycleTest, ErrorPointsAtTheLimitKeepTheReadings) {
  Identified();
  // One readable answer, then garbage for the rest: S T C E h t p q and the
  // heater command leave the points exactly at the limit.
  unit->SetResponder([](const std::string& command) {
    // An end block with nothing before it still counts as a readable answer.
    if (command == "S!") return ptyunit::OneBurst(ptyunit::EndBlock());
    return ptyunit::OneBurst(std::string(15, '?') + ptyunit::EndBlock());
  });
  sharedDataType& s = tvl->sharedData;
  // Points left from before: the readable S! answer has to clear them, or the eight unreadable
  // answers after it would come on top of 7 and pass the limit.
  s.commErrors = 7;
  s.skyTemp.Add(-1500);
  // Not a multiple of 5, so the five-cycle commands stay out and add no points of their own.
  tvl->cntSeconds = 1;
  tvl->EachSecond();
  EXPECT_EQ(s.commErrors, s.CommsErrsToUnknown);
  EXPECT_EQ(s.skyTemp.Get(), -1500);
  EXPECT_EQ(tvl->IsConnected(), 1);
}

}  // namespace
