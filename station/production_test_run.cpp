// The production test of a newly built unit: calibrate its supply-voltage
// reference and write its electrical constants, write its serial number, show
// its sensors until the anemometer turns, warm and cool the rain plate, switch
// the relay both ways and read back the auto-shutdown setting.
//
// An exit request (SIGHUP or the exit-request file) stops the test at the next
// turn of whichever step runs: the exchange sends nothing once an exit is
// requested, so no step could finish anyway.
#include <cstdio>

#include "link/clock.h"
#include "link/exit_request.h"
#include "station/programming.h"
#include "station/tvl.h"

namespace {

// Calibration of the zener reference, in hundredths of a volt.
constexpr int kZenerPlausibleLow = 241;
constexpr int kZenerPlausibleHigh = 319;
constexpr int kZenerFallback = 270;  // where to start when the unit's own is implausible
constexpr int kZenerStep = 10;
constexpr int kSupplyLow = 490;  // the bench supply is 5 V
constexpr int kSupplyHigh = 510;
constexpr int kConstantAttempts = 20;
constexpr int kConstantReadBacks = 3;

// What the unit stores, and what it reports back (the last three divided by
// ten).
constexpr int kLdrMaxRes = 2000;
constexpr int kLdrPullUpSent = 560;
constexpr int kLdrPullUpRead = 56;
constexpr int kRainBeta = 3450;
constexpr int kRainResAt25Sent = 10;
constexpr int kRainResAt25Read = 1;
constexpr int kRainPullUpSent = 10;
constexpr int kRainPullUpRead = 1;

constexpr int kSerialAttempts = 20;

// Time the unit needs to write its EEPROM before it answers reads again.
constexpr int kEepromWriteSeconds = 2;

// The plate must warm by 4 degrees (its readings are whole degrees, in
// hundredths), then cool below 3.9 degrees above where it started.
constexpr long long kPlateWarmedAbove = 399;
constexpr long long kPlateCooledTo = 390;

// The auto-shutdown the unit leaves the test with: the relay closed after
// two minutes without the daemon, the heater at 10 %.
constexpr int kTestShutdownDelay = 120;
constexpr int kTestShutdownPercent = 10;

constexpr int kFinalDebugLevel = 3;  // shows the decoder's auto-shutdown line

enum class Step { kDone, kFailed, kInterrupted };

// True, with the log line, when an exit was requested.
bool Interrupted(Tavrel& t) {
  if (!testSaliendo()) return false;
  t.TVL_DebugPrintf(0, "Production test interrupted: exit requested\n");
  return true;
}

bool ExitRequested() { return testSaliendo() != 0; }

// Sleeps through other signals; an exit request cuts the wait short.
void WaitForEeprom() {
  PlimSleepUntilNs(PlimMonotonicNs() + kEepromWriteSeconds * kPlimNsPerSec, ExitRequested);
}

Step CalibrateConstants(Tavrel& t) {
  int zener = t.zenerVoltPC >= kZenerPlausibleLow && t.zenerVoltPC <= kZenerPlausibleHigh
                  ? t.zenerVoltPC
                  : kZenerFallback;
  for (int attempt = 0; attempt < kConstantAttempts; ++attempt) {
    if (Interrupted(t)) return Step::kInterrupted;
    fputc('.', stdout);
    fflush(stdout);
    const int supply = t.supplyVoltPC;
    if (supply < kSupplyLow) {
      zener += kZenerStep;
    } else if (supply > kSupplyHigh) {
      zener -= kZenerStep;
    } else if (t.ldrMaxRes == kLdrMaxRes && t.ldrPullUp == kLdrPullUpRead && t.rainBeta == kRainBeta &&
               t.rainResAt25 == kRainResAt25Read && t.rainPullUp == kRainPullUpRead) {
      return Step::kDone;
    }
    t.SetConstants(zener, kLdrMaxRes, kLdrPullUpSent, kRainBeta, kRainResAt25Sent, kRainPullUpSent);
    WaitForEeprom();
    for (int i = 0; i < kConstantReadBacks; ++i) {
      t.AddToQueue("C!");
      TavrelExchange(t, "M!");
    }
  }
  return Step::kFailed;
}

// No serial number a unit can report: a read-back that does not arrive
// never passes for a confirmation (of serial number 0 in particular).
constexpr int kSerialUnread = -1;

Step ProgramSerial(Tavrel& t, int serial) {
  for (int attempt = 0; attempt < kSerialAttempts; ++attempt) {
    if (Interrupted(t)) return Step::kInterrupted;
    t.SetSerial(serial);
    WaitForEeprom();
    t.serialNum = kSerialUnread;
    TavrelExchange(t, "K!");
    if (t.serialNum == serial) return Step::kDone;
  }
  return Step::kFailed;
}

Step ShowSensorsUntilWind(Tavrel& t) {
  sharedDataType& s = t.sharedData;
  t.TVL_DebugPrintf(0,
                    "Ahora prueba los valores de los sensores - para salir pincha el anemo y dale unas "
                    "vueltas\n");
  do {
    if (Interrupted(t)) return Step::kInterrupted;
    t.AddToQueue("S!");
    t.AddToQueue("T!");
    t.AddToQueue("C!");
    t.AddToQueue("E!");
    if (s.anemoPresent) t.AddToQueue("V!");
    TavrelExchange(t, "v!");
    t.TVL_DebugPrintf(0, "Supply [%i] Amb [%i] IR [%i] RainFreq [%i] LDR [%i], TSL237 [%ld], Anemo [%s]\n",
                      t.supplyVoltPC, s.ambientTemp.Get() / 10, s.skyTemp.Get() / 10, s.rainFreq.Get(),
                      s.ldrLight.Get(), s.tslFreq.Get(), s.anemoPresent ? "SI" : "NO");
  } while (s.windSpeed.Max() < 1);
  t.TVL_DebugPrintf(0, "Ok, done, WindSpeed [%i]\n", s.windSpeed.Max());
  return Step::kDone;
}

Step WarmAndCoolPlate(Tavrel& t) {
  sharedDataType& s = t.sharedData;
  const int orig = s.rainSensorTemp.Get();
  t.TVL_DebugPrintf(0, "Ahora la temp del IR tiene que subir 4\xEF\xBF\xBD desde los [%i] actuales\n", orig);
  while (s.rainSensorTemp.Get() <= orig + kPlateWarmedAbove) {
    if (Interrupted(t)) return Step::kInterrupted;
    t.AddToQueue("P1023!");
    TavrelExchange(t, "C!");
    t.TVL_DebugPrintf(0, "Orig [%i] Current [%i] PWM [%i]\n", orig, s.rainSensorTemp.Get(), s.rainHeaterDuty);
  }
  t.TVL_DebugPrintf(0, "Logrado, ahora que baje un poco\n");
  while (s.rainSensorTemp.Get() > orig + kPlateCooledTo) {
    if (Interrupted(t)) return Step::kInterrupted;
    t.AddToQueue("P0000!");
    TavrelExchange(t, "C!");
    t.TVL_DebugPrintf(0, "Orig [%i] Current [%i] PWM [%i]n", orig, s.rainSensorTemp.Get(), s.rainHeaterDuty);
  }
  return Step::kDone;
}

// Waits, asking the unit, until the relay is in state `wanted`.
Step WaitForSwitch(Tavrel& t, int wanted) {
  while (t.sharedData.switchStatus != wanted) {
    if (Interrupted(t)) return Step::kInterrupted;
    TavrelExchange(t, "F!");
  }
  return Step::kDone;
}

Step SwitchRelayBothWays(Tavrel& t) {
  t.TVL_DebugPrintf(0, "Solo falta el rel\xEF\xBF\xBD, open...");
  t.SetAutoShutdown(kTestShutdownDelay, swClosed, kTestShutdownPercent);
  t.AddToQueue("G!");
  if (WaitForSwitch(t, swOpen) == Step::kInterrupted) return Step::kInterrupted;
  t.TVL_DebugPrintf(0, " y closed...\n");
  t.AddToQueue("H!");
  return WaitForSwitch(t, swClosed);
}

}  // namespace

int Tavrel::SetupTest(int serial) {
  TVL_DebugPrintf(0, "Test begins....\n");
  if (serial < 0 || serial > kUnitMaxSerialNumber) {
    // The command holds four digits; nothing is written to the unit.
    TVL_DebugPrintf(0, "Serial number [%i] out of range 0-%i, test not run\n", serial, kUnitMaxSerialNumber);
    return 0;
  }
  // The unit's own constants first: the supply voltage is computed with its
  // zener value, and judging it against the controller's default would pass
  // a unit that reads off in service.
  AddToQueue("M!");
  TavrelExchange(*this, "C!");

  switch (CalibrateConstants(*this)) {
    case Step::kInterrupted:
      return 0;
    case Step::kFailed:
      TVL_DebugPrintf(0, "Error setting constants!\n");
      return 0;
    case Step::kDone:
      TVL_DebugPrintf(0, "Constantes grabadas bien!\n");
      break;
  }

  switch (ProgramSerial(*this, serial)) {
    case Step::kInterrupted:
      return 0;
    case Step::kFailed:
      TVL_DebugPrintf(0, "Error setting serial!\n");
      return 0;
    case Step::kDone:
      TVL_DebugPrintf(0, "Numero de serie [%i] grabado!\n", serial);
      break;
  }

  if (ShowSensorsUntilWind(*this) != Step::kDone) return 0;
  if (WarmAndCoolPlate(*this) != Step::kDone) return 0;
  if (SwitchRelayBothWays(*this) != Step::kDone) return 0;
  if (Interrupted(*this)) return 0;

  TVL_DebugPrintf(0, "Y el shutdown esta a ");
  SetDebugLevel(kFinalDebugLevel);
  GetAutoShutdown();
  TVL_DebugPrintf(0, " Biennnnn\n");
  return 0;
}
