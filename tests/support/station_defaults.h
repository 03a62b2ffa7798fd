// The station record's parameters as the configuration reader sets them from
// a file that holds none of its keys, for tests that set the record directly
// (a scratch root has no configuration file to read).
#ifndef PLIM_TESTS_SUPPORT_STATION_DEFAULTS_H
#define PLIM_TESTS_SUPPORT_STATION_DEFAULTS_H

#include "station/tvl_record.h"

namespace plimtest {

// The unknown sentinels the reader puts in force.
inline void SetUnknownSentinels(sharedDataType& s) { ::SetUnknownSentinels(&s); }

// The sentinels, the class and switch limits, the delays, the error limit,
// the light sensor's error values and the heater parameters at their
// defaults. The relay stays unused, as by default.
inline void SetLimitDefaults(sharedDataType& s) {
  SetUnknownSentinels(s);
  s.Clear = -1500;
  s.Cloudy = -500;
  s.Overcast = 3000;
  s.Dry = 3200;
  s.Wet = 2800;
  s.Rain = 40;
  s.Calm = 5;
  s.Windy = 25;
  s.VeryWindy = 999;
  s.Dark = 2100;
  s.Light = 6;
  s.VeryLight = 0;
  s.RHDry = 50;
  s.Normal = 75;
  s.Humid = 100;
  s.PressLow = 980.0;
  s.PressMed = 1030.0;
  s.PressHigh = 1200.0;
  s.Sw_Wind = 25;
  s.Sw_Light = 6;
  s.Sw_Rain = 1700;
  s.Sw_Clouds = -5;
  s.Sw_Hum = 90;
  s.Sw_Press = 980.0;
  s.Sw_Use = 0;
  s.UnknownIsUnsafe = 1;
  s.DelayAfterUnsafe = 300;
  s.CloudDetectionDelay = 0;
  s.CommsErrsToUnknown = 8;
  s.UnknownSQV = 50;
  s.TSL237Error = 536870910;
  s.PulsesIn1Hz = 250000;
  s.tempLow = 0;
  s.tempHigh = 2000;
  s.deltaLow = 600;
  s.deltaHigh = 400;
  s.minHeating = 10;
  s.hiTemp = 1000;
  s.hiDurat = 60;
  s.hiCycle = 600;
}

}  // namespace plimtest

#endif
