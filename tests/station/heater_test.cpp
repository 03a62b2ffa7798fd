// The rain plate heater loop, one step at a time, with the clocks injected and
// the commands read from the controller's queue.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/paths.h"
#include "station/tvl.h"
#include "tests/station/queued_commands.h"
#include "tests/support/scratch.h"
#include "tests/support/station_defaults.h"

namespace {

// The clocks are globals because the test hook takes plain function pointers, which cannot carry a
// fixture. Step moves the wall clock only; the monotonic one stays where FreshController put it.
time_t gWall = 0;
long long gMono = 0;
time_t Wall() { return gWall; }
long long Mono() { return gMono; }

constexpr time_t kStart = 1700000000;
constexpr char kDegree[] = "\xEF\xBF\xBD";

using stationtest::Queued;

class HeaterTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshController(); }

  // A controller of its own and the clocks back at the start: every case
  // of a table begins here.
  void FreshController() {
    // The previous controller goes first, so it never runs with the clock set back or its files
    // removed. The new one is built after both, so a time it reads while being built already comes
    // from the injected clock.
    t.reset();
    gWall = kStart;
    gMono = 5000;
    PlimSetClockForTest(Wall, Mono);
    // Cases of a table share the root.
    remove(PlimPath(PATH_DEBUGLOG));
    // A configuration written for one case must not be there for the next.
    remove(PlimPath(PATH_CONFIG));
    t = std::make_unique<Tavrel>("", 3);
    sharedDataType& sd = t->sharedData;
    plimtest::SetLimitDefaults(sd);
    // 3300 counts as dry, since 3200 already clears the wet count. Temperature cases therefore
    // never drift into a heat impulse.
    Rain(3300);
  }
  void TearDown() override {
    // The controller is destroyed while the injected clocks are still in place; only then is the
    // hook released.
    t.reset();
    PlimSetClockForTest(nullptr, nullptr);
  }

  // The smoothed rain frequency becomes exactly `f`.
  void Rain(int f) { t->sharedData.rainFreq.ResetTo(f); }

  // Temperatures are in hundredths of a degree, 1500 for 15.00. The duty is on the heater's own
  // scale, which ends at 1024. The tests call this once per fresh controller and expect it to work
  // with exactly these values.
  void Readings(int ambient, int plate, int duty) {
    t->sharedData.ambientTemp.Add(ambient);
    t->sharedData.rainSensorTemp.Add(plate);
    t->sharedData.rainHeaterDuty = duty;
  }

  // One step a second later; returns the one command it queued.
  std::string Step() {
    gWall += 1;
    long before = t->cmdQueue.count;
    t->ControlRainSensor();
    std::vector<std::string> q = Queued(*t);
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand in a
    // function returning a string. The empty queue is therefore handled in the return below.
    EXPECT_EQ(static_cast<long>(q.size()), before + 1) << "one heater command per step";
    return q.empty() ? "" : q.back();
  }

  std::string DebugLog() { return plimtest::ReadFile(PlimPath(PATH_DEBUGLOG)); }

  plimtest::ScratchRoot root;
  std::unique_ptr<Tavrel> t;
};

// Pads to four digits, so 14 becomes "P0014!" and 1024 becomes "P1024!".
std::string Command(int value) {
  char buf[16];
  snprintf(buf, sizeof buf, "P%04i!", value);
  return buf;
}

// The two ways to change limits differ: `configured` passes through the configuration reader,
// which holds values at their bounds, while `tweak` writes the shared data directly and can set
// values beyond them.
struct StepCase {
  const char* name;
  int ambient, plate, duty;
  int goal, sent;
  void (*tweak)(sharedDataType&);
  const char* configured = nullptr;  // a configuration file read before the step
};

// The bound is given in whole degrees, the goals in hundredths.
constexpr int kBoundPC = kTemperatureSettingBoundC * 100;

TEST_F(HeaterTest, StepsTowardTheGoalByTheDistanceTable) {
  // The default limits add 6.00 at 0.00 and 4.00 at 20.00, with a straight line between. Air at
  // 1500 gives 600 + 1500 * -200 / 2000 = 450, hence the goal 1950. A plate at 1400 is then 550
  // too cold, which is the 20% row: 100 becomes 120.
  const StepCase cases[] = {
      {"below goal by 5.50: +20%", 1500, 1400, 100, 1950, 120, nullptr},
      {"above goal by 1.50: /1.04", 1500, 2100, 120, 1950, 115, nullptr},
      {"cold air: goal plus deltaLow", -500, 100, 500, 100, 500, nullptr},
      {"warm air: goal plus deltaHigh", 2500, 2900, 500, 2900, 500, nullptr},
      {"tempHigh exactly: interpolated end", 2000, 2400, 500, 2400, 500, nullptr},
      {"tempLow exactly: interpolated start", 0, 600, 500, 600, 500, nullptr},
      {"mid range interpolation", 1000, 1500, 500, 1500, 500, nullptr},
      // 601 + (1 * -200) / 2000 truncates toward zero, to 601 and not 600.
      {"interpolation truncates toward zero", 1, 601, 500, 601, 500, nullptr},
      {"equal limits: mean of the deltas, truncated", 1000, 1500, 500, 1000 + (601 + 400) / 2, 500,
       [](sharedDataType& sd) {
         // With equal limits the interpolation would divide by tempHigh - tempLow, which is 0, so
         // the mean of the deltas is used. deltaHigh keeps its default 400: (601 + 400) / 2 is 500
         // in integers, and the goal is 1500.
         sd.tempLow = sd.tempHigh = 1000;
         sd.deltaLow = 601;
       }},
      {"at the goal never below the floor", 1500, 1950, 50, 1950, 100, nullptr},
      {"nine degrees low from 1000: 1024, not 1400", 1500, 1050, 1000, 1950, 1024, nullptr},
      {"duty 0 below goal counts as 10", 1500, 1000, 0, 1950, 14,
       [](sharedDataType& sd) { sd.minHeating = 1; }},
      {"duty 0 below goal, default floor", 1500, 1000, 0, 1950, 100, nullptr},
      {"smallest row: 0.31 above", 1500, 1981, 500, 1950, 495, nullptr},
      {"0.30 above: no step", 1500, 1980, 500, 1950, 500, nullptr},
      {"floor above the heater's top is cut to 1024", 1500, 1950, 300, 1950, 1024,
       [](sharedDataType& sd) { sd.minHeating = 200; }},
      {"negative floor and duty: 0", 1500, 1950, -40, 1950, 0,
       [](sharedDataType& sd) { sd.minHeating = -5; }},
      {"duty far above the top: 1024", 1500, 1950, 50000, 1950, 1024, nullptr},
      // Limits configured far out are held at their bounds as they are read;
      // the heater's own arithmetic then never leaves an int.
      {"huge limits interpolate without overflow", 0, 0, 500, 0, 500, nullptr,
       "[Heater]\ntempLow=-20000000\ntempHigh=20000000\ndeltaLow=-20000000\ndeltaHigh=20000000\n"},
      {"extreme limits interpolate without overflow", 5000, 5000, 500, 10000, 700, nullptr,
       "[Heater]\ntempLow=-99999999999\ntempHigh=99999999999\ndeltaLow=-99999999999\ndeltaHigh=99999999999\n"},
      {"goal plus a delta beyond its bound stops at the bound", 1000, 1000, 500, 1000 + kBoundPC, 700, nullptr,
       "[Heater]\ntempLow=10\ntempHigh=10\ndeltaLow=99999999999\ndeltaHigh=99999999999\n"},
      {"warm air plus a huge delta", 2500, 2500, 500, 2500 + kBoundPC, 700, nullptr,
       "[Heater]\ndeltaHigh=2147483647\n"},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshController();
    if (c.configured) {
      plimtest::WriteFile(PlimPath(PATH_CONFIG), c.configured);
      t->ReadConfData();
    }
    // Applied after the file is read, so that a value set here is not replaced by the
    // configuration.
    if (c.tweak) c.tweak(t->sharedData);
    Readings(c.ambient, c.plate, c.duty);
    EXPECT_EQ(Step(), Command(c.sent));
    // The queued command shows only the duty, and several goals can lead to the same one. The log
    // line pins the goal as well.
    char line[200];
    snprintf(line, sizeof line,
             "RainSensorTemp: current[%i] goal[%i] (cur pwm [%i] new pwm[%i]) HeatImp [0]\n",
             c.plate, c.goal, c.duty, c.sent);
    EXPECT_NE(DebugLog().find(line), std::string::npos) << DebugLog();
    char status[64];
    // The status shows whole degrees, cut and not rounded: goal 1950 reads 19.
    snprintf(status, sizeof status, " Normal mode: target %i%s", static_cast<int>(c.goal / 100.0),
             kDegree);
    EXPECT_EQ(std::string(t->sharedData.heaterStatus), std::string(status).substr(0, 29));
  }
}

// Each pair of rows straddles a threshold, which itself belongs to the smaller step: 801 divides
// by 1.4 and gives 714, while 800 divides by 1.2 and gives 833. At 30 or less the duty is left
// alone.
TEST_F(HeaterTest, EachRowOfTheStepTableStartsAtItsThreshold) {
  // Above the goal by `distance`: the duty 1000 is divided by 1 + percent.
  const struct {
    int distance, sent;
  } cases[] = {
      {801, 714}, {800, 833}, {401, 833}, {400, 909}, {301, 909}, {300, 943}, {201, 943},
      {200, 961}, {101, 961}, {100, 980}, {51, 980},  {50, 990},  {31, 990},  {30, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    FreshController();
    Readings(1500, 1950 + c.distance, 1000);
    EXPECT_EQ(Step(), Command(c.sent));
  }
}

struct BoundsCase {
  const char* name;
  int ambient, plate;
  bool plausible;
};

TEST_F(HeaterTest, ImplausibleTemperaturesGiveTheFloorAndKeepTheStatus) {
  const BoundsCase cases[] = {
      {"plate at 60 degrees", 1500, 6000, false},
      {"plate at the top", 1500, 5000, true},
      {"plate past the top", 1500, 5001, false},
      {"air at the top", 5000, 5000, true},
      {"air past the top", 5001, 5001, false},
      {"plate at the bottom", -3000, -3000, true},
      {"plate past the bottom", -2600, -3001, false},
      {"plate 5.00 below the air", 2000, 1500, true},
      {"plate 5.01 below the air", 2000, 1499, false},
      {"unknown air", kUnknownTemp, 1500, false},
      {"unknown plate", 1500, kUnknownTemp, false},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshController();
    // A marker text: it survives if the step leaves the status alone and is replaced if the step
    // takes the normal path.
    snprintf(t->sharedData.heaterStatus, sizeof t->sharedData.heaterStatus, "earlier");
    Readings(c.ambient, c.plate, 500);
    std::string sent = Step();
    char message[200];
    snprintf(message, sizeof message,
             "RainSensorTemp, something out of bounds!: ambtempPC[%i] raintempPC[%i] new "
             "pwm(min)[100]\n",
             c.ambient, c.plate);
    bool logged = DebugLog().find(message) != std::string::npos;
    if (c.plausible) {
      EXPECT_FALSE(logged);
      EXPECT_NE(std::string(t->sharedData.heaterStatus), "earlier");
    } else {
      EXPECT_TRUE(logged) << DebugLog();
      // The floor is sent in place of the present duty of 500, so a broken sensor cannot hold the
      // heater at a high setting.
      EXPECT_EQ(sent, "P0100!");
      EXPECT_STREQ(t->sharedData.heaterStatus, "earlier");
    }
  }
}

// The floor is cut on the implausible path too, which does not go through the step table.
TEST_F(HeaterTest, ImplausibleFloorIsCutToTheHeatersTop) {
  t->sharedData.minHeating = 1000;
  Readings(1500, 6000, 500);
  EXPECT_EQ(Step(), "P1024!");
  EXPECT_NE(DebugLog().find("new pwm(min)[1024]"), std::string::npos);
}

TEST_F(HeaterTest, WetPlateGetsAnImpulseAfterHiCycleThatRunsOut) {
  Readings(1500, 1950, 500);
  Rain(3000);  // wet: below Dry
  // dt + 1 = 2 a call: 299 calls reach 598, the 300th 600.
  for (int i = 1; i < 300; ++i) {
    Step();
    ASSERT_EQ(t->cntWetRainSecs, 2 * i);
  }
  EXPECT_EQ(t->cntHeatImpulse, 0);
  EXPECT_EQ(0, std::string(t->sharedData.heaterStatus).find(" Normal mode: "));

  // The 300th call brings the count to 600, which resets it and starts a 60-second impulse; the
  // same call already takes off its own second, leaving 59. The goal becomes air plus 10.00, so
  // the plate at 1950 is 550 short and the duty rises by 20%, from 500 to 600.
  Step();
  EXPECT_EQ(t->cntWetRainSecs, 0);
  EXPECT_EQ(t->cntHeatImpulse, 59);
  EXPECT_EQ(std::string(t->sharedData.heaterStatus), std::string(" Heat impulse: target 25") + kDegree);
  EXPECT_NE(DebugLog().find("goal[2500] (cur pwm [500] new pwm[600]) HeatImp [59]"), std::string::npos);

  // The impulse runs its 60 seconds out although the plate dries meanwhile.
  Rain(3300);
  // The 59th of these steps takes the counter from 1 to 0 and still heats as an impulse, so its
  // status is the impulse one. Normal mode returns with the step after it.
  for (int i = 0; i < 59; ++i) Step();
  EXPECT_EQ(t->cntWetRainSecs, 0);
  EXPECT_EQ(t->cntHeatImpulse, 0);
  EXPECT_EQ(0, std::string(t->sharedData.heaterStatus).find(" Heat impulse: "));
  Step();
  EXPECT_EQ(std::string(t->sharedData.heaterStatus), std::string(" Normal mode: target 19") + kDegree);
}

// The log shows the count before the step adds to it: 0, then 2, while the field ends at 4. A
// frequency of 3199 is wet and 3200 is dry, and one dry step clears the whole count.
TEST_F(HeaterTest, WetCountLogsAtLevelThreeAndDryClearsIt) {
  Readings(1500, 1950, 500);
  Rain(3199);
  Step();
  Step();
  EXPECT_NE(DebugLog().find("WetRain [0]\n"), std::string::npos);
  EXPECT_NE(DebugLog().find("WetRain [2]\n"), std::string::npos);
  EXPECT_EQ(t->cntWetRainSecs, 4);
  Rain(3200);
  Step();
  EXPECT_EQ(t->cntWetRainSecs, 0);
}

struct ClockCase {
  const char* name;
  long long step;  // wall seconds between two calls
  int wetAfter;    // cntWetRainSecs after the second call
  int impulseAfter;
};

TEST_F(HeaterTest, ElapsedTimeIsNeverNegativeNorOverflows) {
  // The first step leaves the count at 2, and the second adds dt + 1: ten seconds give 2 + 11 =
  // 13, and a clock set back counts as dt 0 and gives 3. In the leap, dt is held at INT_MAX, so
  // the new impulse of 60 ends at 60 - INT_MAX.
  const ClockCase cases[] = {
      {"one second", 1, 4, 0},
      {"ten seconds", 10, 13, 0},
      {"clock set back: dt 0", -1000, 3, 0},
      // A leap past any int: the count saturates, an impulse starts, and the
      // impulse is spent at once; nothing overflows.
      {"clock leaps forward by 2^33 s", 1LL << 33, 0, 60 - INT_MAX},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshController();
    Readings(1500, 1950, 500);
    Rain(100);
    Step();
    ASSERT_EQ(t->cntWetRainSecs, 2);
    // Step adds one second itself, so the wall clock moves by exactly c.step between the two
    // calls.
    gWall += c.step - 1;
    Step();
    EXPECT_EQ(t->cntWetRainSecs, c.wetAfter);
    EXPECT_EQ(t->cntHeatImpulse, c.impulseAfter);
    // The stamp follows the wall clock backwards as well. Otherwise dt would stay 0 until the
    // clock had caught up with the old stamp.
    EXPECT_EQ(t->heaterTimeStamp, gWall);
  }
}

}  // namespace
