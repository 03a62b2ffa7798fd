// The safety decision: classes at their limits, verdicts, the delays on the
// monotonic clock, the relay command and the notification, with the clocks
// and the shell replaced.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/paths.h"
#include "link/shell.h"
#include "station/notify.h"
#include "station/tvl.h"
#include "tests/station/queued_commands.h"
#include "tests/support/counting.h"
#include "tests/support/recording_shell.h"
#include "tests/support/scratch.h"
#include "tests/support/station_defaults.h"

namespace {

// Two separate fake times, so a test can step the wall clock on its own and show which clock a
// delay runs on. Wall and Mono hand them to the controller through PlimSetClockForTest.
time_t gWall = 0;
long long gMono = 0;
time_t Wall() { return gWall; }
long long Mono() { return gMono; }

// References rather than copies: they show what the recorder holds at the moment of the check, not
// what it held at program start.
const std::vector<std::string>& gStarted = plimtest::RecordedShell().started;
const std::vector<std::string>& gWaited = plimtest::RecordedShell().waited;

// 2023-11-14 22:13:20 UTC.
constexpr time_t kStart = 1700000000;
// Far from kStart, so a time taken from the wrong clock stands out, and large enough that
// subtracting the 300 s delay stays positive.
constexpr long long kMonoStart = 100000;

using stationtest::Queued;

// Runs the safety decision alone, with no unit connected. A test sets readings straight into
// sharedData, Call moves the clocks and evaluates once, and the test then looks at the verdicts,
// the queued relay command, the log text and the commands given to the recorded shell.
class SafetyTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshController(); }

  // A controller of its own, the clocks back at the start and the shell
  // recording afresh: every case of a table begins here.
  void FreshController() {
    // The old controller goes first, so nothing it does while being destroyed can land in the log
    // or the recorder prepared for the new one.
    t.reset();
    // The notification text carries a time of day, which the tests compare literally; tzset makes
    // the C library take up the changed zone.
    setenv("TZ", "UTC", 1);
    tzset();
    gWall = kStart;
    gMono = kMonoStart;
    // Has to come before the controller is built, because its constructor reads both clocks to set
    // lastUnsafe and lastUnsafeMono.
    PlimSetClockForTest(Wall, Mono);
    remove(PlimPath(PATH_DEBUGLOG));  // cases of a table share the root
    plimtest::RecordShell();
    // Connect is not called, so relay commands stay in cmdQueue, where Call can read them.
    t = std::make_unique<Tavrel>("", 3);
    sharedDataType& sd = t->sharedData;
    plimtest::SetLimitDefaults(sd);
    sd.Sw_Use = 1;  // the relay in use
    // Without these two flags humidity and pressure are neither classified nor judged, and their
    // readings below would have no effect.
    sd.humSensorPresent = 1;
    sd.presSensorPresent = 1;
    // As the constructor leaves it with this delay: no wait at start.
    t->lastUnsafe = kStart - sd.DelayAfterUnsafe;
    // 100000 - 300 = 99700, so the first Call, at 100001, is already past the delay and can decide
    // safe.
    t->lastUnsafeMono = kMonoStart - sd.DelayAfterUnsafe;
    // A fine night.
    sd.skyTempCorr = -2000;
    // Each reading lies well on the safe side: rain above Dry (3200), light above Dark (2100),
    // wind below Calm (5), humidity below its limit of 90. Temperatures are in hundredths of a
    // degree, so 1500 is 15.0 C.
    sd.rainFreq.ResetTo(3300);
    sd.ldrLight.ResetTo(3000);
    sd.windSpeed.ResetTo(3);
    sd.relHum.ResetTo(60);
    sd.relPressure.ResetTo(1013.25);
    sd.ambientTemp.ResetTo(1500);
  }
  // The controller is destroyed while the fake clocks and shell are still in place; only then are
  // they taken out, so they do not leak into later tests.
  void TearDown() override {
    t.reset();
    PlimSetShellForTest(nullptr);
    PlimSetClockForTest(nullptr, nullptr);
  }

  // One evaluation `seconds` later on both clocks; returns the commands it
  // queued and the debug log it wrote.
  std::vector<std::string> Call(long long seconds = 1) {
    // The clocks move before the evaluation, so after Call returns gWall and gMono are the very
    // times that evaluation saw. Tests rely on this when they compare stored times with them.
    gWall += seconds;
    gMono += seconds;
    // Nothing empties the queue between calls. Queued lists the oldest first, so what lies past
    // the former count was added by this evaluation.
    long before = t->cmdQueue.count;
    // The log grows over the whole test; cutting it at its former size leaves in lastLog only the
    // lines of this evaluation.
    size_t logBefore = DebugLog().size();
    t->UpdateStatusAndRelay();
    std::vector<std::string> q = Queued(*t);
    lastLog = DebugLog().substr(logBefore);
    return std::vector<std::string>(q.begin() + before, q.end());
  }

  std::string DebugLog() { return plimtest::ReadFile(PlimPath(PATH_DEBUGLOG)); }

  // Declared first, so it is built before the controller and destroyed after it; the controller's
  // files keep their place for its whole life.
  plimtest::ScratchRoot root;
  std::unique_ptr<Tavrel> t;
  std::string lastLog;
};

// One row of the class table. The pointer to member lets a single loop check a different class
// field for each row.
struct ClassCase {
  const char* name;
  void (*set)(sharedDataType&);
  int sharedDataType::*field;
  // Classes run from 0 to 3, and 3 stands for unknown. For rain, 0 is DRY and 1 is WET in the
  // status line.
  int want;
};

// Pins down which side of a limit the limit itself belongs to. It differs: sky at Clear (-1500) is
// still class 0 and -1499 is class 1, rain at Dry (3200) is still class 0, but light at Dark
// (2100) is already class 1 and pressure at 1030.0 already class 2.
TEST_F(SafetyTest, ClassesAtTheirLimits) {
  const ClassCase cases[] = {
      {"sky at Clear", [](sharedDataType& s) { s.skyTempCorr = -1500; }, &sharedDataType::cloudCond, 0},
      {"sky above Clear", [](sharedDataType& s) { s.skyTempCorr = -1499; }, &sharedDataType::cloudCond, 1},
      {"sky at Cloudy", [](sharedDataType& s) { s.skyTempCorr = -500; }, &sharedDataType::cloudCond, 1},
      {"sky at Overcast", [](sharedDataType& s) { s.skyTempCorr = 3000; }, &sharedDataType::cloudCond, 2},
      {"sky above Overcast", [](sharedDataType& s) { s.skyTempCorr = 3001; }, &sharedDataType::cloudCond, 3},
      {"unknown sky", [](sharedDataType& s) { s.skyTempCorr = kUnknownSky; }, &sharedDataType::cloudCond, 3},
      {"rain at Dry", [](sharedDataType& s) { s.rainFreq.ResetTo(3200); }, &sharedDataType::rainCond, 0},
      {"rain below Dry", [](sharedDataType& s) { s.rainFreq.ResetTo(3199); }, &sharedDataType::rainCond, 1},
      {"rain at Wet", [](sharedDataType& s) { s.rainFreq.ResetTo(2800); }, &sharedDataType::rainCond, 1},
      {"rain at Rain", [](sharedDataType& s) { s.rainFreq.ResetTo(40); }, &sharedDataType::rainCond, 2},
      {"unknown rain", [](sharedDataType& s) { s.rainFreq.ResetTo(-1); }, &sharedDataType::rainCond, 3},
      {"light at Light", [](sharedDataType& s) { s.ldrLight.ResetTo(6); }, &sharedDataType::lightCond, 2},
      {"light above Light", [](sharedDataType& s) { s.ldrLight.ResetTo(7); }, &sharedDataType::lightCond, 1},
      {"light at Dark", [](sharedDataType& s) { s.ldrLight.ResetTo(2100); }, &sharedDataType::lightCond, 1},
      {"light at the unknown value", [](sharedDataType& s) { s.ldrLight.ResetTo(kUnknownLight); },
       &sharedDataType::lightCond, 0},
      {"light above the unknown value", [](sharedDataType& s) { s.ldrLight.ResetTo(65537); },
       &sharedDataType::lightCond, 3},
      {"sky brightness unknown: UnknownSQV is the top",
       [](sharedDataType& s) {
         // With this sensor present the light class comes from tslFreq instead of ldrLight, on
         // another scale, so Dark needs a value to match. The error frequency yields UnknownSQV
         // itself, which is not above the top and so counts as dark.
         s.tsl237Present = 1;
         s.Dark = 20;
         s.tslFreq.ResetTo(s.TSL237Error);
       },
       &sharedDataType::lightCond, 0},
      {"sky brightness above UnknownSQV",
       [](sharedDataType& s) {
         // The sum noted below comes to about 99.99, above UnknownSQV, hence class 3. The 15 is
         // the ambient temperature in degrees that FreshController set.
         s.tsl237Present = 1;
         s.Dark = 20;
         s.DarkReferenceValue = 100;  // 100 - 0.042 + 0.00212 * 15
         s.tslFreq.ResetTo(1000);
       },
       &sharedDataType::lightCond, 3},
      {"unknown wind", [](sharedDataType& s) { s.windSpeed.ResetTo(-1); }, &sharedDataType::windCond, 0},
      {"wind at Calm", [](sharedDataType& s) { s.windSpeed.ResetTo(5); }, &sharedDataType::windCond, 0},
      {"wind above Calm", [](sharedDataType& s) { s.windSpeed.ResetTo(6); }, &sharedDataType::windCond, 1},
      {"wind at VeryWindy", [](sharedDataType& s) { s.windSpeed.ResetTo(999); }, &sharedDataType::windCond, 2},
      {"wind above VeryWindy", [](sharedDataType& s) { s.windSpeed.ResetTo(1000); },
       &sharedDataType::windCond, 3},
      {"the gust, not the mean",
       [](sharedDataType& s) {
         // The last reading, 4, would be class 0 on its own. Class 2 comes from the highest recent
         // one, 30, which is above Windy (25).
         s.windSpeed.Add(3);
         s.windSpeed.Add(30);
         s.windSpeed.Add(4);
       },
       &sharedDataType::windCond, 2},
      {"humidity at RHDry", [](sharedDataType& s) { s.relHum.ResetTo(50); }, &sharedDataType::humCond, 0},
      {"humidity at Humid", [](sharedDataType& s) { s.relHum.ResetTo(100); }, &sharedDataType::humCond, 2},
      {"humidity above Humid", [](sharedDataType& s) { s.relHum.ResetTo(101); }, &sharedDataType::humCond, 3},
      {"no humidity sensor: class kept",
       [](sharedDataType& s) {
         // A reading of 10 would give class 0 if it were judged, so the 2 surviving shows the
         // class is left untouched.
         s.humSensorPresent = 0;
         s.humCond = 2;
         s.relHum.ResetTo(10);
       },
       &sharedDataType::humCond, 2},
      {"pressure 1029.9", [](sharedDataType& s) { s.relPressure.ResetTo(1029.9); }, &sharedDataType::presCond, 1},
      {"pressure 1030.0", [](sharedDataType& s) { s.relPressure.ResetTo(1030.0); }, &sharedDataType::presCond, 2},
      {"pressure is truncated before the limits",
       [](sharedDataType& s) {
         // Untruncated, 980.9 is above 980.5 and would be class 1; cut to 980 it falls below the
         // limit and gives class 0.
         s.PressLow = 980.5;
         s.relPressure.ResetTo(980.9);
       },
       &sharedDataType::presCond, 0},
      {"pressure at PressHigh", [](sharedDataType& s) { s.relPressure.ResetTo(1200.0); },
       &sharedDataType::presCond, 3},
      {"pressure not a number", [](sharedDataType& s) { s.relPressure.ResetTo(NAN); },
       &sharedDataType::presCond, 3},
      {"no pressure sensor: class kept",
       [](sharedDataType& s) {
         // 2000 lies beyond PressHigh and would give class 3 if the sensor were judged.
         s.presSensorPresent = 0;
         s.presCond = 1;
         s.relPressure.ResetTo(2000);
       },
       &sharedDataType::presCond, 1},
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Classes and the light step counter persist between evaluations, so a shared controller would
    // let one row influence the next.
    FreshController();
    c.set(t->sharedData);
    Call();
    EXPECT_EQ(t->sharedData.*(c.field), c.want);
  }
}

// The same gust as in the class table, now for the verdict: the log must quote 30, not the latest
// reading of 4, against the limit of 25.
TEST_F(SafetyTest, GustIsJudgedAgainstTheWindLimit) {
  t->sharedData.windSpeed.Add(3);
  t->sharedData.windSpeed.Add(30);
  t->sharedData.windSpeed.Add(4);
  Call();
  EXPECT_EQ(t->sharedData.windSafe, scUnsafe);
  EXPECT_NE(lastLog.find("Setting UNSAFE because of WIND, read 30 vs unsafe 25\n"), std::string::npos);
  EXPECT_EQ(t->safe, 0);
}

// One condition with its force bit, the field holding its verdict, and the log line expected when
// it is forced and when it is not.
struct VerdictCase {
  const char* name;
  int bit;
  void (*make)(sharedDataType&);  // makes the condition unsafe
  int sharedDataType::*verdict;
  const char* forced;
  const char* unsafe;
};

// Runs each condition twice: with only its own bit set, which must make it safe, and with the
// others set but not its own, which must leave it unsafe. Together these catch a bit wired to the
// wrong condition.
TEST_F(SafetyTest, EachForceSafeBitForcesItsOwnConditionOnly) {
  // 63 has the six lowest bits set; masking out a row's own bit leaves the other five conditions
  // forced.
  const int kAllBits = 63;
  // Apart from pressure, the readings sit exactly on their limits, which shows that the limit
  // itself is unsafe: rain 1700 against 1700, wind 25 against 25. Pressure is set just below its
  // limit, 979.5 against 980.
  const VerdictCase cases[] = {
      {"rain", FORCE_SAFE_RAIN, [](sharedDataType& s) { s.rainFreq.ResetTo(1700); },
       &sharedDataType::rainSafe, "RAIN is not safe but forced to be safe\n",
       "Setting UNSAFE because of RAIN, read 1700 vs unsafe 1700\n"},
      {"clouds", FORCE_SAFE_CLOUDS, [](sharedDataType& s) { s.skyTempCorr = -500; },
       &sharedDataType::cloudSafe, "CLOUDS is not safe but forced to be safe\n",
       "Setting UNSAFE because of CLOUDS, read -500 vs unsafe -500\n"},
      {"wind", FORCE_SAFE_WIND, [](sharedDataType& s) { s.windSpeed.ResetTo(25); },
       &sharedDataType::windSafe, "WIND is not safe but forced to be safe\n",
       "Setting UNSAFE because of WIND, read 25 vs unsafe 25\n"},
      {"light", FORCE_SAFE_LIGHT, [](sharedDataType& s) { s.ldrLight.ResetTo(6); },
       &sharedDataType::lightSafe, "LIGHT is not safe but forced to be safe\n",
       "Setting UNSAFE because of LIGHT, read 6.00 vs unsafe 6\n"},
      {"humidity", FORCE_SAFE_HUM, [](sharedDataType& s) { s.relHum.ResetTo(90); },
       &sharedDataType::humSafe, "RH is not safe but forced to be safe\n",
       "Setting UNSAFE because of RH, read 90 vs unsafe 90\n"},
      {"pressure", FORCE_SAFE_PRESS, [](sharedDataType& s) { s.relPressure.ResetTo(979.5); },
       &sharedDataType::presSafe, "PRESSURE is not safe but forced to be safe\n",
       "Setting UNSAFE because of pressure, read 979.500000 vs unsafe 980.000000\n"},
  };
  for (const VerdictCase& c : cases) {
    for (bool forced : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (forced ? " forced" : " with every other bit set"));
      FreshController();
      t->sharedData.forceSafe = forced ? c.bit : (kAllBits & ~c.bit);
      // Otherwise the light row would only start its ten waiting steps and still be judged safe.
      t->lightStepCount = 10;  // the light verdict is due
      c.make(t->sharedData);
      Call();
      if (forced) {
        EXPECT_EQ(t->sharedData.*(c.verdict), scSafe);
        EXPECT_NE(lastLog.find(c.forced), std::string::npos) << lastLog;
        EXPECT_EQ(lastLog.find("Setting UNSAFE"), std::string::npos) << lastLog;
        EXPECT_EQ(t->safe, 1);
      } else {
        EXPECT_EQ(t->sharedData.*(c.verdict), scUnsafe);
        EXPECT_NE(lastLog.find(c.unsafe), std::string::npos) << lastLog;
        EXPECT_EQ(lastLog.find("forced"), std::string::npos) << lastLog;
        EXPECT_EQ(t->safe, 0);
      }
    }
  }
}

// Humidity 99 and pressure 900 would both be unsafe if judged. Without sensors their verdicts stay
// unknown, which does not block a safe decision, and the status line leaves out RH and PRES.
TEST_F(SafetyTest, AbsentSensorsAreNotJudged) {
  t->sharedData.humSensorPresent = 0;
  t->sharedData.presSensorPresent = 0;
  t->sharedData.relHum.ResetTo(99);
  t->sharedData.relPressure.ResetTo(900);
  Call();
  EXPECT_EQ(t->sharedData.humSafe, scUnknown);
  EXPECT_EQ(t->sharedData.presSafe, scUnknown);
  EXPECT_EQ(t->safe, 1);
  EXPECT_NE(lastLog.find("Statuses: - SAFE - SKY [CLEAR] RAIN [DRY] LIGHT [DARK] WIND [CALM]\n"),
            std::string::npos)
      << lastLog;
}

TEST_F(SafetyTest, StatusLineNamesEveryClass) {
  t->sharedData.skyTempCorr = -1000;
  t->sharedData.rainFreq.ResetTo(2900);
  t->sharedData.ldrLight.ResetTo(5);
  t->sharedData.windSpeed.ResetTo(10);
  t->sharedData.relHum.ResetTo(80);
  t->sharedData.relPressure.ResetTo(1100);
  // Light 5 is below the usual limit of 6. Lowering the limit keeps the verdict safe while the
  // class is still VERYLIGHT, showing that class and verdict use separate limits.
  t->sharedData.Sw_Light = 0;
  Call();
  EXPECT_NE(lastLog.find(": Statuses: - SAFE - SKY [CLOUDY] RAIN [WET] LIGHT [VERYLIGHT] WIND "
                         "[WINDY] RH [HUMID] PRES [HIGH]\n"),
            std::string::npos)
      << lastLog;
}

// Bright light must persist before it counts: the first ten calls log steps 0 to 9 and stay safe,
// and the eleventh decides unsafe.
TEST_F(SafetyTest, LightStepCounterWaitsTenCalls) {
  t->sharedData.ldrLight.ResetTo(5);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    Call();
    char step[100];
    snprintf(step, sizeof step, "Light will be unsafe, read 5.00 vs unsafe 6: Step %d/10\n", i);
    EXPECT_NE(lastLog.find(step), std::string::npos) << lastLog;
    EXPECT_EQ(t->sharedData.lightSafe, scSafe);
    EXPECT_EQ(t->safe, 1);
  }
  // Counted over the whole log, so a step logged twice within one call would show up here.
  EXPECT_EQ(plimtest::CountOf(DebugLog(), "Light will be unsafe"), 10);
  Call();
  EXPECT_EQ(lastLog.find("Step"), std::string::npos);
  EXPECT_NE(lastLog.find("Setting UNSAFE because of LIGHT, read 5.00 vs unsafe 6\n"), std::string::npos);
  EXPECT_EQ(t->sharedData.lightSafe, scUnsafe);
  EXPECT_EQ(t->safe, 0);

  // Darker than the limit once: the count starts again.
  t->sharedData.ldrLight.ResetTo(7);
  // One reading of 7, above the limit of 6, clears the counter, so the next bright reading begins
  // at step 0 instead of being unsafe at once.
  Call();
  EXPECT_EQ(t->lightStepCount, 0);
  t->sharedData.ldrLight.ResetTo(6);
  Call();
  EXPECT_NE(lastLog.find("Step 0/10\n"), std::string::npos);
}

struct CloudDelayCase {
  const char* name;
  long long clearSeenAgo;  // 0: no clear sky seen yet
  bool delayed;
};

// Clouds seen less than CloudDetectionDelay seconds after the last clear sky do not yet make the
// decision unsafe. The boundary is exact: 599 s is still delayed, 600 s is not.
TEST_F(SafetyTest, CloudDelayCountsFromTheLastClearSky) {
  const CloudDelayCase cases[] = {
      {"100 s after the last clear sky", 100, true},
      {"599 s after", 599, true},
      {"600 s after", 600, false},
      {"700 s after", 700, false},
      {"no clear sky seen yet", 0, false},
  };
  for (const CloudDelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshController();
    t->sharedData.CloudDetectionDelay = 600;
    // Soon after boot the monotonic clock is small: an unset time must not
    // look like a recent clear sky.
    gMono = 50;
    // 50 - 300 = -250. Moving this time along with the clock keeps the wait after an unsafe spell
    // out of the way, so only the cloud delay is tested.
    t->lastUnsafeMono = gMono - t->sharedData.DelayAfterUnsafe;
    if (c.clearSeenAgo) {
      // The sky is still at -2000, so this evaluation records a clear sky at 51 on the monotonic
      // clock. For the 599 s row the cloudy call then runs at 650.
      Call();
      EXPECT_EQ(t->lastClearDetected, gMono);
      // The wall clock stepped back a day must not stretch the delay.
      gWall -= 86400;
    }
    // Without an evaluation so far the controller still has its starting state, which is unsafe.
    EXPECT_EQ(t->safe, c.clearSeenAgo ? 1 : 0);
    t->sharedData.skyTempCorr = -400;
    Call(c.clearSeenAgo ? c.clearSeenAgo : 1);
    // The verdict is unsafe even while the delay holds; the delay only keeps it from reaching the
    // overall decision.
    EXPECT_EQ(t->sharedData.cloudSafe, scUnsafe);
    if (c.delayed) {
      EXPECT_NE(lastLog.find("Clouds detected but delay enforced... read -400 vs unsafe -500\n"),
                std::string::npos)
          << lastLog;
      EXPECT_EQ(t->safe, 1);
    } else {
      EXPECT_NE(lastLog.find("Setting UNSAFE because of CLOUDS, read -400 vs unsafe -500\n"),
                std::string::npos)
          << lastLog;
      EXPECT_EQ(t->safe, 0);
    }
  }
}

// A null message means no particular line is expected; safe rows are checked instead for the
// absence of any "UNSAFE because" line.
struct UnknownCase {
  const char* name;
  int unknownIsUnsafe;
  void (*set)(sharedDataType&);
  bool safe;
  const char* message;
};

// Limits that judge every reading safe, whatever its class.
void LenientSwitches(sharedDataType& s) {
  // Takes the ordinary verdicts out of play, so only the rule for unknown readings can decide
  // unsafe. Rain, light and pressure are unsafe when low, so their limits go far down; clouds,
  // wind and humidity are unsafe when high, so theirs go up.
  s.Sw_Clouds = 200;
  s.Sw_Rain = -10;
  s.Sw_Light = -100;
  s.Sw_Wind = 5000;
  s.Sw_Hum = 500;
  s.Sw_Press = -10;
}

// Errors must exceed CommsErrsToUnknown (8): 9 is unsafe, 8 is not. With UnknownIsUnsafe off,
// unknown classes are ignored, yet a reading that fails its own limit still counts.
TEST_F(SafetyTest, UnknownReadingsAreUnsafeOnlyWhenConfigured) {
  const char* kErrors = "Setting UNSAFE because errors caused UNKNOWN\n";
  const char* kUnknown = "Setting UNSAFE because at least 1 sensor is UNKNOWN\n";
  const UnknownCase cases[] = {
      {"too many errors", 1, [](sharedDataType& s) { s.commErrors = 9; }, false, kErrors},
      {"errors at the limit", 1, [](sharedDataType& s) { s.commErrors = 8; }, true, nullptr},
      {"sky a hundredth above Overcast", 1,
       [](sharedDataType& s) {
         // 3001 is just past Overcast (3000), which puts the sky in class 3, and class 3 is
         // treated as unknown whatever the reading was.
         LenientSwitches(s);
         s.skyTempCorr = 3001;
       },
       false, kUnknown},
      {"unknown rain", 1,
       [](sharedDataType& s) {
         LenientSwitches(s);
         s.rainFreq.ResetTo(-1);
       },
       false, kUnknown},
      {"humidity class kept unknown without its sensor", 1,
       [](sharedDataType& s) {
         // With no sensor the class is not recomputed, so a 3 left there keeps counting as
         // unknown.
         s.humSensorPresent = 0;
         s.humCond = 3;
       },
       false, kUnknown},
      {"pressure takes no part", 1,
       [](sharedDataType& s) {
         // 1300 is beyond PressHigh and gives class 3, but the rule for unknown readings does not
         // look at the pressure class.
         LenientSwitches(s);
         s.relPressure.ResetTo(1300);
       },
       true, nullptr},
      {"off: errors and every class unknown", 0,
       [](sharedDataType& s) {
         LenientSwitches(s);
         s.commErrors = 50;
         s.skyTempCorr = kUnknownSky;
         s.rainFreq.ResetTo(-1);
         s.ldrLight.ResetTo(70000);
         s.windSpeed.ResetTo(1000);
         s.relHum.ResetTo(101);
         s.relPressure.ResetTo(1300);
       },
       true, nullptr},
      {"off: the verdicts still count", 0,
       [](sharedDataType& s) {
         // -1 is below the rain limit of 1700, so the rain verdict itself is unsafe and the
         // setting for unknown readings makes no difference.
         s.commErrors = 50;
         s.rainFreq.ResetTo(-1);
       },
       false, "Setting UNSAFE because of RAIN, read -1 vs unsafe 1700\n"},
  };
  for (const UnknownCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshController();
    t->sharedData.UnknownIsUnsafe = c.unknownIsUnsafe;
    c.set(t->sharedData);
    Call();
    EXPECT_EQ(t->safe, c.safe ? 1 : 0);
    if (c.message) {
      EXPECT_NE(lastLog.find(c.message), std::string::npos) << lastLog;
    }
    if (c.safe) {
      EXPECT_EQ(lastLog.find("UNSAFE because"), std::string::npos) << lastLog;
    }
  }
}

// Follows one rain spell while the wall clock jumps both ways; the 300 s wait must be measured on
// the monotonic clock alone. G! opens the relay and H! closes it.
TEST_F(SafetyTest, SafeOnlyAfterTheDelayOnTheMonotonicClock) {
  EXPECT_EQ(Call(), std::vector<std::string>{"G!"});
  EXPECT_EQ(t->safe, 1);

  t->sharedData.rainFreq.ResetTo(1500);
  EXPECT_EQ(Call(), std::vector<std::string>{"H!"});
  EXPECT_EQ(t->safe, 0);
  EXPECT_EQ(t->lastUnsafe, gWall);
  EXPECT_EQ(t->lastUnsafeMono, gMono);
  long long rainEnded = gMono;

  // Dry again. The wall clock leaps a day ahead: the wait must still run.
  t->sharedData.rainFreq.ResetTo(3300);
  gWall += 86400;
  // Evaluates at 1, 51, 101 and so on up to 251 s after the rain. The argument turns that target
  // time into the step from the present one.
  for (long long at = 1; at < 300; at += 50) {
    EXPECT_EQ(Call(rainEnded + at - gMono), std::vector<std::string>{"H!"}) << at;
    EXPECT_EQ(t->safe, 0);
  }
  EXPECT_EQ(Call(rainEnded + 299 - gMono), std::vector<std::string>{"H!"});
  // Stepped back two days: the wait ends on time all the same.
  gWall -= 2 * 86400;
  // Exactly 300 s after the last unsafe evaluation, which is enough.
  EXPECT_EQ(Call(1), std::vector<std::string>{"G!"});
  EXPECT_EQ(t->safe, 1);
  // The rain was seen on the second call, hence kStart + 2. Calls that merely wait must not renew
  // this time, or the delay would never run out.
  EXPECT_EQ(t->lastUnsafe, kStart + 2) << "lastUnsafe stays the wall time of the rain";
}

// The command is repeated on each evaluation, not just on a change, and with Sw_Use at 0 nothing
// is queued even when the readings change.
TEST_F(SafetyTest, RelayCommandOnEveryCallOnlyWhenUsed) {
  struct Step {
    int rain;
    int swUse;
    std::vector<std::string> want;
  };
  const Step steps[] = {
      {3300, 1, {"G!"}}, {3300, 1, {"G!"}}, {1000, 1, {"H!"}},
      {1000, 1, {"H!"}}, {3300, 0, {}},     {1000, 0, {}},
  };
  for (const Step& s : steps) {
    t->sharedData.rainFreq.ResetTo(s.rain);
    t->sharedData.Sw_Use = s.swUse;
    EXPECT_EQ(Call(), s.want);
  }
}

TEST_F(SafetyTest, NotificationOnEveryChangeOnlyWithTheReadings) {
  const std::string script = PlimPath(PATH_PUSHSCRIPT);
  // 22:13:20 plus 3596 s (59 min 56 s) gives 23:13:16, so the hour in the text must roll over too.
  Call(3596);  // 23:13:16 UTC
  ASSERT_EQ(gStarted.size(), 1u);
  EXPECT_EQ(gStarted[0], script +
                             " \"ZODUzev SAFE now\" \"23:13:16 AmbT=  15.0C - SkyT= -20.0C - "
                             "Wind=3Kmh - Rain=3300 - Light=3000.000000 - RH=60% AtmPres=1013.25\"");
  EXPECT_NE(lastLog.find("Changing safety status to SAFE\n"), std::string::npos);

  Call();
  EXPECT_EQ(gStarted.size(), 1u) << "no change, no notification";
  EXPECT_EQ(lastLog.find("Changing safety status"), std::string::npos);

  t->sharedData.rainFreq.ResetTo(1234);
  // Small negative values check the conversion from hundredths: -15 is -0.15 and prints as -0.1
  // with its sign kept, and -305 is -3.05 and prints as -3.0.
  t->sharedData.skyTempCorr = -15;
  t->sharedData.ambientTemp.ResetTo(-305);
  t->sharedData.windSpeed.ResetTo(12);
  Call(45);  // 23:14:02
  ASSERT_EQ(gStarted.size(), 2u);
  EXPECT_EQ(gStarted[1], script +
                             " \"ZODUzev UNSAFE now\" \"23:14:02 AmbT=  -3.0C - SkyT=  -0.1C - "
                             "Wind=12Kmh - Rain=1234 - Light=3000.000000 - RH=60% AtmPres=1013.25\"");
  EXPECT_NE(lastLog.find("Changing safety status to UNSAFE\n"), std::string::npos);
  Call();
  EXPECT_EQ(gStarted.size(), 2u);
  EXPECT_TRUE(gWaited.empty()) << "the cycle must never wait for the notification";
}

// Checks that an overlong command is cut to the buffer, still terminated, and that the returned
// length is what was stored, not what would have been needed.
TEST(SafetyNotificationTest, CommandIsCutToItsBound) {
  plimtest::ScratchRoot root;
  // 1e200 printed in full takes over 200 digits, which pushes the command past its bound.
  NotifyReadings r = {15.0, -20.0, 3, 3300, 1e200, 60, 1013.25};
  char big[1024];
  int full = FormatSafetyNotification(big, sizeof big, 0, 0, r);
  // Guards the test itself: if the whole command fitted, the comparison below would prove nothing
  // about cutting.
  ASSERT_GT(full, kNotifyCommandMax);
  char cut[kNotifyCommandMax + 1];
  // With no zero byte in the buffer beforehand, the terminator that ends the string must come from
  // the call.
  memset(cut, 'x', sizeof cut);
  EXPECT_EQ(FormatSafetyNotification(cut, sizeof cut, 0, 0, r), kNotifyCommandMax);
  EXPECT_EQ(std::string(cut), std::string(big, kNotifyCommandMax));
}

// The configured delay does not apply to the first decision after start.
TEST(SafetyStartTest, FirstSafeDecisionNeedsNoWait) {
  plimtest::ScratchRoot root;
  // Written before the controller exists, because the constructor reads the configuration and sets
  // its starting times from this delay.
  plimtest::WriteFile(root.home("conf/VUXTVLPlim.conf"), "[Switch]\nDelayAfterUnsafe=300\n");
  gWall = kStart;
  gMono = kMonoStart;
  PlimSetClockForTest(Wall, Mono);
  plimtest::RecordShell();
  {
    // The inner block ends the controller's life before the clocks and shell are put back and the
    // scratch directory goes away.
    Tavrel t("", 0);
    ASSERT_EQ(t.sharedData.DelayAfterUnsafe, 300);
    EXPECT_EQ(t.lastUnsafe, kStart - 300);
    EXPECT_EQ(t.lastUnsafeMono, kMonoStart - 300);
    EXPECT_EQ(t.safe, 0);
    // A fine night with the configured limits.
    sharedDataType& sd = t.sharedData;
    sd.skyTempCorr = -2000;
    sd.rainFreq.ResetTo(3300);
    sd.ldrLight.ResetTo(3000);
    sd.windSpeed.ResetTo(3);
    sd.relHum.ResetTo(60);
    sd.relPressure.ResetTo(1013.25);
    // Called directly, without moving the clocks: the elapsed time is exactly the 300 s built in
    // by the constructor, which already allows a safe decision.
    t.UpdateStatusAndRelay();
    EXPECT_EQ(t.safe, 1);
  }
  PlimSetShellForTest(nullptr);
  PlimSetClockForTest(nullptr, nullptr);
}

}  // namespace

// The setter takes the whole controller rather than the record, because some rows also have to set
// lightStepCount. Both masks are compared for equality, so an extra reason fails as well as a
// missing one.
struct ReasonCase {
  const char* name;
  void (*set)(Tavrel&);
  unsigned unsafeBits;
  int forcedBits;
};

TEST_F(SafetyTest, ReasonNamesEveryCauseOfTheUnsafeDecision) {
  const ReasonCase cases[] = {
      {"a fine night", [](Tavrel&) {}, 0, 0},
      {"rain", [](Tavrel& t) { t.sharedData.rainFreq.ResetTo(1500); }, REASON_RAIN, 0},
      {"a wet plate, by the wet class",
       [](Tavrel& t) {
         // 2900 is unsafe against the raised limit of 3000 but still in the WET class (2800 to
         // 3199), so the reason is a wet plate, not rain.
         t.sharedData.Sw_Rain = 3000;
         t.sharedData.rainFreq.ResetTo(2900);
       },
       REASON_WET, 0},
      {"cloudy", [](Tavrel& t) { t.sharedData.skyTempCorr = -500; }, REASON_CLOUDY, 0},
      {"overcast", [](Tavrel& t) { t.sharedData.skyTempCorr = -400; }, REASON_OVERCAST, 0},
      {"daylight after its steps",
       [](Tavrel& t) {
         t.lightStepCount = 10;
         t.sharedData.ldrLight.ResetTo(3);
       },
       REASON_DAYLIGHT, 0},
      {"light still counting its steps",
       [](Tavrel& t) { t.sharedData.ldrLight.ResetTo(3); }, 0, 0},
      {"wind", [](Tavrel& t) { t.sharedData.windSpeed.ResetTo(40); }, REASON_WINDY, 0},
      {"humidity", [](Tavrel& t) { t.sharedData.relHum.ResetTo(95); }, REASON_HUMIDITY, 0},
      {"pressure", [](Tavrel& t) { t.sharedData.relPressure.ResetTo(950.0); }, REASON_PRESSURE, 0},
      {"rain and clouds at once",
       [](Tavrel& t) {
         t.sharedData.rainFreq.ResetTo(1500);
         t.sharedData.skyTempCorr = 200;
       },
       REASON_RAIN | REASON_OVERCAST, 0},
      // Unknown readings are not rain or clouds: they are unknown.
      {"unknown rain and sky",
       [](Tavrel& t) {
         // Both values also fail the ordinary rain and cloud limits, but the reason must name only
         // the unknown readings.
         t.sharedData.rainFreq.ResetTo(kUnknownRainFreq);
         t.sharedData.skyTempCorr = kUnknownSky;
       },
       REASON_UNKNOWN, 0},
      {"unknown pressure", [](Tavrel& t) { t.sharedData.relPressure.ResetTo(kUnknownPressure); },
       REASON_UNKNOWN, 0},
      {"the unit lost: its unknown readings are the lost unit",
       [](Tavrel& t) {
         sharedDataType& s = t.sharedData;
         // 9 errors exceed the limit of 8, so the lost unit is given as the one cause in place of
         // the unknown readings.
         s.commErrors = 9;
         s.rainFreq.ResetTo(kUnknownRainFreq);
         s.skyTempCorr = kUnknownSky;
       },
       REASON_UNIT_LOST, 0},
      {"the unit lost with unknown not counted as unsafe",
       [](Tavrel& t) {
         sharedDataType& s = t.sharedData;
         // The unknown rain value still fails the rain limit, so the decision is unsafe by that
         // verdict, yet the cause named remains the lost unit.
         s.UnknownIsUnsafe = 0;
         s.commErrors = 9;
         s.rainFreq.ResetTo(kUnknownRainFreq);
       },
       REASON_UNIT_LOST, 0},
      {"rain forced safe, clouds not",
       [](Tavrel& t) {
         sharedDataType& s = t.sharedData;
         s.forceSafe = FORCE_SAFE_RAIN;
         s.rainFreq.ResetTo(1500);
         s.skyTempCorr = -400;
       },
       REASON_OVERCAST, FORCE_SAFE_RAIN},
      {"every condition forced",
       [](Tavrel& t) {
         sharedDataType& s = t.sharedData;
         s.forceSafe = FORCE_SAFE_RAIN | FORCE_SAFE_CLOUDS | FORCE_SAFE_LIGHT | FORCE_SAFE_WIND |
                       FORCE_SAFE_HUM | FORCE_SAFE_PRESS;
         t.lightStepCount = 10;
         s.rainFreq.ResetTo(1500);
         s.skyTempCorr = -400;
         s.ldrLight.ResetTo(3);
         s.windSpeed.ResetTo(40);
         s.relHum.ResetTo(95);
         s.relPressure.ResetTo(950.0);
       },
       0, FORCE_SAFE_RAIN | FORCE_SAFE_CLOUDS | FORCE_SAFE_LIGHT | FORCE_SAFE_WIND | FORCE_SAFE_HUM |
              FORCE_SAFE_PRESS},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.name);
    FreshController();
    c.set(*t);
    Call();
    EXPECT_EQ(t->sharedData.reason.unsafeBits, c.unsafeBits);
    EXPECT_EQ(t->sharedData.reason.forcedBits, c.forcedBits);
    // No unsafe bits means safe only because the delay has already passed in these rows; during
    // the wait the decision is unsafe with no bits set, as the next test shows.
    EXPECT_EQ(t->safe, c.unsafeBits == 0 ? 1 : 0);
  }
}

TEST_F(SafetyTest, ReasonTellsSinceWhenAndWhenSafeAgain) {
  sharedDataType& sd = t->sharedData;
  // A reference into the live record, so the checks below see what the latest evaluation wrote.
  const SafetyReasonType& r = sd.reason;
  Call();
  EXPECT_EQ(t->safe, 1);
  EXPECT_EQ(r.unsafeSince, 0);
  EXPECT_EQ(r.safeNoSoonerThan, 0);

  // Rain for a minute: since its first call, and always a whole delay ahead.
  sd.rainFreq.ResetTo(1500);
  Call();
  const time_t began = gWall;
  // While it rains, unsafeSince stays at the first unsafe call, but the earliest safe time moves
  // forward with each evaluation, always 300 s ahead.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(r.unsafeSince, began);
    EXPECT_EQ(r.safeNoSoonerThan, gWall + 300);
    Call(10);
  }
  // Dry: the wait runs from the last rain, with nothing unsafe left.
  sd.rainFreq.ResetTo(3300);
  // The loop's last call still saw rain, so the wait starts from this moment.
  const time_t lastRain = gWall;
  Call();
  EXPECT_EQ(t->safe, 0);
  EXPECT_EQ(r.unsafeBits, 0u);
  EXPECT_EQ(r.unsafeSince, began);
  EXPECT_EQ(r.safeNoSoonerThan, lastRain + 300);
  // A wall clock stepped ahead changes no wait: the end moves with it.
  gWall += 3600;
  Call(100);
  // 101 s have really passed since the last rain, leaving 199, so the result is the shifted wall
  // time plus 199. The stored time is thus worked out afresh from the monotonic wait on each call.
  EXPECT_EQ(r.safeNoSoonerThan, gWall + (lastRain + 300 - (gWall - 3600)));
  gWall -= 3600;
  // With the wall clock put back this steps the remaining 199 s and lands exactly on the end of
  // the delay; both times then return to 0, meaning no unsafe spell.
  Call(lastRain + 300 - gWall);
  EXPECT_EQ(t->safe, 1);
  EXPECT_EQ(r.unsafeSince, 0);
  EXPECT_EQ(r.safeNoSoonerThan, 0);

  // A new spell starts its own time.
  sd.windSpeed.ResetTo(40);
  // The earlier spell must not leak in: the start is this call's own time.
  Call(5);
  EXPECT_EQ(r.unsafeSince, gWall);
}
