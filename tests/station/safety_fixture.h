// The station parameters as the configuration's defaults set them, for tests
// of the safety decision that set the record directly.
#ifndef PLIM_TESTS_STATION_SAFETY_FIXTURE_H
#define PLIM_TESTS_STATION_SAFETY_FIXTURE_H

#include "station/tvl_record.h"

namespace safetytest {

// Limits, heater parameters and sentinels as the configuration's defaults
// set them, with the relay in use.
inline void ConfigureDefaults(sharedDataType& sd) {
  sd.Clear = -1500;
  sd.Cloudy = -500;
  sd.Overcast = 3000;
  sd.Dry = 3200;
  sd.Wet = 2800;
  sd.Rain = 40;
  sd.Calm = 5;
  sd.Windy = 25;
  sd.VeryWindy = 999;
  sd.Dark = 2100;
  sd.Light = 6;
  sd.RHDry = 50;
  sd.Normal = 75;
  sd.Humid = 100;
  sd.PressLow = 980.0;
  sd.PressMed = 1030.0;
  sd.PressHigh = 1200.0;
  sd.Sw_Wind = 25;
  sd.Sw_Light = 6;
  sd.Sw_Rain = 1700;
  sd.Sw_Clouds = -5;
  sd.Sw_Hum = 90;
  sd.Sw_Press = 980.0;
  sd.Sw_Use = 1;
  sd.UnknownIsUnsafe = 1;
  sd.DelayAfterUnsafe = 300;
  sd.CloudDetectionDelay = 0;
  sd.CommsErrsToUnknown = 8;
  sd.UnknownSQV = 50;
  sd.TSL237Error = 536870910;
  sd.PulsesIn1Hz = 250000;
  sd.unkSky = 9900;
  sd.unkRainFreq = -1;
  sd.unkLight = 65536;
  sd.unkWind = -1;
  sd.unkTemp = 10000;
  sd.unkHum = -1;
  sd.unkPressure = -1.0;
  sd.tempLow = 0;
  sd.tempHigh = 2000;
  sd.deltaLow = 600;
  sd.deltaHigh = 400;
  sd.minHeating = 10;
  sd.hiTemp = 1000;
  sd.hiDurat = 60;
  sd.hiCycle = 600;
}


}  // namespace safetytest

#endif
