// Tavrel::EachSecond: one monitoring cycle. The poll schedule by firmware
// version and cycle count, then the heater, the decision and publication.
#include <climits>

#include "link/shell.h"
#include "link/traza.h"
#include "publish/sld.h"
#include "publish/status_file.h"
#include "source/saturate.h"
#include "station/tvl.h"

namespace {

// Identification goes out every cycle until this many answers of one round.
constexpr int kInitRounds = 5;

// Firmware versions as fwMajor * 100 + fwMinor1 * 10 + fwMinor2.
constexpr int kFwWithHumidity = 560;  // first with a humidity sensor
constexpr int kFwWithPressure = 582;  // first with a pressure sensor
constexpr int kFwMajorWithWind = 4;   // above this the wind sensor is polled

// Cycle divisors: counted in cycles, not seconds.
constexpr int kSlowPollCycles = 5;         // heater duty, errors, relay, wind presence
constexpr int kPressureProbeCycles = 60;   // a missing pressure sensor is asked again
constexpr int kAmbientHistoryCycles = 900; // one sample of the seven-day history

// Where the cycle counter wraps: a multiple of every divisor, so the
// schedule keeps its phase.
constexpr int kCycleWrapBase = kAmbientHistoryCycles;
static_assert(kAmbientHistoryCycles % kPressureProbeCycles == 0 &&
                  kAmbientHistoryCycles % kSlowPollCycles == 0,
              "the wrap keeps every divisor's phase");

// Error points that put the station past its limit, whatever the limit.
int PastTheLimit(int limit) { return SaturatingAdd(limit, 1); }

void SetVerdictsUnknown(sharedDataType* s) {
  s->cloudSafe = s->rainSafe = s->lightSafe = s->windSafe = s->humSafe = s->presSafe = scUnknown;
}

}  // namespace

void Tavrel::ResetWhenLost(bool* done) {
  if (*done || !TooManyCommErrors()) return;
  traza("Too many comms errors, resetting data: ", sharedData.commErrors);
  SetAllAsUnknown();
  *done = true;
}

void Tavrel::CycleSend() {
  if (!unitLost && SendQueue(true)) {
    // A unit that lets a command go unanswered has most likely lost power
    // or its line: the cycle goes straight on to publish unknown and unsafe
    // instead of spending two more waits on every command left, and the
    // port is closed at its end as for any other run of errors.
    unitLost = 1;
    traza("No answer: the rest of this cycle is not sent");
    if (sharedData.commErrors < PastTheLimit(sharedData.CommsErrsToUnknown)) {
      sharedData.commErrors = PastTheLimit(sharedData.CommsErrsToUnknown);
    }
  }
  if (unitLost) DiscardQueue();
}

void Tavrel::PublishCycle() {
  traza("Updating data files");
  // The record takes this cycle's update before anything is rendered from
  // it, so every file of the cycle shows the same readings and decision.
  bool complete = false;
  char* line = SaveDXferGetSLD(safe, &sharedData, &complete);
  persistent.Update(safe, serialNum, fwMajor, fwMinor1, fwMinor2, &sharedData, line);
  persistent.Save();
  if (complete) SaveJSONFile(&persistent);
  // After the record, whose time stamp it carries: a reader holding the new
  // record finds the reason of the same decision.
  PublishStatusFile(sharedData, persistent.Record());
  histData.Update(&sharedData);
}

int Tavrel::EachSecond() {
  sharedDataType& s = sharedData;

  unitLost = 0;
  CycleSend();

  if (initCount < kInitRounds) {
    TVL_DebugPrintf(2, "Not yet initialized [%i]\n", initCount);
    AddToQueue("A!");
    AddToQueue("B!");
    AddToQueue("K!");
    AddToQueue("M!");
    AddToQueue("H!");
    CycleSend();
  }

  AddToQueue("S!");
  AddToQueue("T!");
  AddToQueue("C!");
  AddToQueue("E!");

  if (s.anemoPresent && fwMajor > kFwMajorWithWind) AddToQueue("V!");

  int fw = GetFullFirmwareVersion();
  if (fw < kFwWithHumidity) {
    if (fw > 0) {
      s.humSensorPresent = 0;
      s.presSensorPresent = 0;
      if (s.AmbSource == ambHumidity || s.AmbSource == ambPressure) s.AmbSource = ambLowest;
    }
  } else {
    if (s.humSensorPresent) {
      AddToQueue("h!");
      AddToQueue("t!");
    }
    if (fw < kFwWithPressure) {
      s.presSensorPresent = 0;
      if (s.AmbSource == ambPressure) s.AmbSource = ambLowest;
    } else if (s.presSensorPresent || cntSeconds % kPressureProbeCycles == 0) {
      AddToQueue("p!");
      AddToQueue("q!");
    }
  }
  // A humidity source restored by a configuration re-read while the sensor
  // is absent would freeze the ambient temperature.
  if (!s.humSensorPresent && s.AmbSource == ambHumidity) s.AmbSource = ambLowest;

  if (cntSeconds % kSlowPollCycles == 0) {
    if (fwMajor > kFwMajorWithWind) AddToQueue("v!");
    AddToQueue("Q!");
    AddToQueue("D!");
    AddToQueue("F!");
    AddToQueue("z!");
  }

  CycleSend();
  bool readingsReset = false;
  ResetWhenLost(&readingsReset);

  ControlRainSensor();
  CycleSend();
  // The heater command goes out after the reset: a unit lost on it is as lost
  // as one lost before, and its last readings must not be published as current.
  ResetWhenLost(&readingsReset);

  if (cntSeconds > 0 && cntSeconds % kAmbientHistoryCycles == 0) {
    int ambient = s.ambientTemp.Get();
    // An unknown ambient is no temperature: it would skew the week's range.
    if (ambient != s.unkTemp) ambientHistory.Add(ambient);
  }

  s.skyTempCorr = AdjustSkyTempPC();

  UpdateStatusAndRelay();
  // Nothing was judged about a lost unit: its conditions are unknown, not
  // what its unknown readings would make of them.
  if (TooManyCommErrors()) SetVerdictsUnknown(&s);

  PublishCycle();

  cntSeconds = cntSeconds < INT_MAX ? cntSeconds + 1 : kCycleWrapBase + INT_MAX % kCycleWrapBase + 1;

  if (TooManyCommErrors()) Disconn();

  // Notifications and announcements started in the background that have
  // ended are collected, so none is left a zombie.
  PlimShellReap();
  return 0;
}
