// The unit lost on each command of a cycle in turn, against the real daemon:
// wherever the line dies, the cycle that lost it publishes unknown readings
// and unknown verdicts, never the last good values with a fresh time stamp.
// The record and the JSON file are read from outside, at the offsets and by
// the names their readers use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/outside_readers.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

// The daemon's first safe record: identification and a cycle or two.
constexpr int kFirstSafeMs = 30000;
// The command reached and the cycle it ends published: up to five cycles for
// the commands sent every fifth cycle, and two silent waits for a silent unit.
constexpr int kLostPublishedMs = 40000;
// Safe cycles before the loss, so the record holds real readings to keep.
constexpr int kSafeCyclesBefore = 2;

int32_t I32(const std::string& b, size_t off) {
  int32_t v = 0;
  memcpy(&v, b.data() + off, sizeof v);
  return v;
}
double F64(const std::string& b, size_t off) {
  double v = 0;
  memcpy(&v, b.data() + off, sizeof v);
  return v;
}

// The record's readings and what a lost unit must leave in them: the
// station's unknown values.
struct Reading {
  const char* key;
  size_t offset;
  bool real;
  double unknown;
};
const Reading kReadings[] = {
    {"clouds", 88, false, 9900}, {"rawir", 92, false, 9900},  {"rain", 100, false, -1},
    {"light", 104, true, 65536}, {"wind", 112, false, -1},    {"gust", 116, false, -1},
    {"temp", 120, false, 10000}, {"hum", 124, false, -1},     {"dewp", 128, false, 10000},
    {"abspress", 152, true, -1}, {"relpress", 160, true, -1},
};
const char* const kVerdicts[] = {"cloudsSafe", "rainSafe", "windSafe", "lightSafe", "humSafe", "pressureSafe"};
// The humidity, wind and pressure sensors fitted: what the unit last said
// of them stands while it is lost, so readers show their readings unknown,
// not the sensors missing.
const char* const kPresence[] = {"humPresent", "anemoPresent", "presPresent"};
constexpr size_t kPresenceAt = 140;
constexpr size_t kVerdictsAt = 192;
constexpr size_t kSafeAt = 136;
constexpr size_t kRecordSize = 384;

struct LossCase {
  const char* name;
  const char* command;  // the letters the fault waits for
  const char* fault;    // what happens on it
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class LostOnCommandTest : public ::testing::TestWithParam<LossCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start()) << sim.stderrText();
    plimtest::WriteFile(root.home("conf/VUXTVLPlim.conf"),
                        "[Switch]\nSw_Use=Yes\nUnknownIsUnsafe=Yes\nDelayAfterUnsafe=2\n[Misc]\nGenerateCSV=No\n");
    const std::string script = root.home("sendPushBullet");
    plimtest::WriteFile(script, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  }

  std::string Record() const { return plimtest::ReadFile(root.home("tvldata")); }
  bool RecordSays(int safe) const {
    const std::string b = Record();
    return b.size() == kRecordSize && I32(b, kSafeAt) == safe;
  }

  plimtest::ScratchRoot root;
  plimtest::SimSession sim;
  plimtest::PlimDaemon daemon{root};
};

TEST_P(LostOnCommandTest, PublishesUnknownReadingsAndVerdicts) {
  const LossCase& c = GetParam();
  ASSERT_TRUE(daemon.Start(sim.link(), 0)) << daemon.stderrText();
  ASSERT_TRUE(plimtest::WaitUntil([&] { return RecordSays(1); }, kFirstSafeMs)) << daemon.traceLog();
  const size_t before = sim.Commands().size();
  ASSERT_TRUE(sim.WaitForCommand("S!", sim.CountCommand("S!") + kSafeCyclesBefore));
  ASSERT_TRUE(RecordSays(1));
  const std::string good = Record();
  ASSERT_NE(9900, I32(good, 88)) << "real readings before the loss";

  ASSERT_TRUE(sim.Control(std::string("on ") + c.command + " " + c.fault));
  ASSERT_TRUE(plimtest::WaitUntil([&] { return RecordSays(0); }, kLostPublishedMs)) << daemon.traceLog();
  // The loss came on the command asked for.
  const std::vector<std::string> commands = sim.Commands();
  ASSERT_GT(commands.size(), before);
  bool found = false;
  for (size_t i = before; i < commands.size(); ++i) {
    found = found || commands[i].compare(0, strlen(c.command), c.command) == 0;
  }
  EXPECT_TRUE(found) << c.command << " was never sent";

  const std::string b = Record();
  ASSERT_EQ(kRecordSize, b.size());
  const std::string json = plimtest::JsonMembers(root.home("vux_json.dat"));
  ASSERT_FALSE(json.empty());
  for (const Reading& r : kReadings) {
    const double v = r.real ? F64(b, r.offset) : I32(b, r.offset);
    EXPECT_EQ(r.unknown, v) << r.key << " in the record (last good: "
                            << (r.real ? F64(good, r.offset) : I32(good, r.offset)) << ")";
  }
  EXPECT_EQ("99.0", plimtest::Member(json, "clouds"));
  EXPECT_EQ("100.0", plimtest::Member(json, "temp"));
  EXPECT_EQ("-1", plimtest::Member(json, "rain"));
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(0, I32(b, kVerdictsAt + 4 * i)) << kVerdicts[i] << " in the record";
    EXPECT_EQ("\"Unknown\"", plimtest::Member(json, kVerdicts[i])) << kVerdicts[i] << " in the JSON file";
  }
  EXPECT_EQ("0", plimtest::Member(json, "safe"));
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(1, I32(good, kPresenceAt + 4 * i)) << kPresence[i] << " before the loss";
    EXPECT_EQ(1, I32(b, kPresenceAt + 4 * i)) << kPresence[i] << " in the record";
  }
  EXPECT_TRUE(daemon.Stop());
}

// Every command of a steady cycle with every sensor fitted, in the order it
// goes out: the relay command queued by the cycle before, the readings, those
// of every fifth cycle, and the heater command, which follows the step that
// sets the readings unknown.
INSTANTIATE_TEST_SUITE_P(
    Commands, LostOnCommandTest,
    ::testing::Values(LossCase{"Relay", "G!", "hangup 0"}, LossCase{"Sky", "S!", "hangup 0"},
                      LossCase{"IrSensor", "T!", "hangup 0"}, LossCase{"Supply", "C!", "hangup 0"},
                      LossCase{"RainFrequency", "E!", "hangup 0"}, LossCase{"Wind", "V!", "hangup 0"},
                      LossCase{"Humidity", "h!", "hangup 0"}, LossCase{"HumidityTemp", "t!", "hangup 0"},
                      LossCase{"Pressure", "p!", "hangup 0"}, LossCase{"PressureTemp", "q!", "hangup 0"},
                      LossCase{"WindPresence", "v!", "hangup 0"}, LossCase{"HeaterDuty", "Q!", "hangup 0"},
                      LossCase{"Errors", "D!", "hangup 0"}, LossCase{"Block", "F!", "hangup 0"},
                      LossCase{"EndOnly", "z!", "hangup 0"}, LossCase{"Heater", "P", "hangup 0"},
                      LossCase{"HeaterSilent", "P", "silence 1000000"}),
    [](const ::testing::TestParamInfo<LossCase>& i) { return std::string(i.param.name); });

}  // namespace
