#include "publish/histdata.h"

#include <cstddef>

#include "link/clock.h"

// The history file is these 56 bytes per sample, as they lie in memory.
static_assert(sizeof(TVLHistSample) == 56, "sample is 56 bytes");
static_assert(offsetof(TVLHistSample, ambient) == 8, "offset");
static_assert(offsetof(TVLHistSample, light) == 24, "offset");
static_assert(offsetof(TVLHistSample, wind) == 32, "offset");
static_assert(offsetof(TVLHistSample, relPressure) == 48, "offset");

TVLHistData::TVLHistData() {
  // So that the first Update begins a slot.
  slotStart = static_cast<int64_t>(PlimTimeNow()) - kHistSlotSeconds;
  for (TVLHistSample& s : samples) {
    s.time = -1;
    s.ambient = s.sky = s.rainFreq = s.heaterDuty = -1;
    s.light = -1.0;
    s.wind = s.gust = s.relHum = s.dewPoint = -1;
    s.relPressure = 0.0;
  }
}

TVLHistData::~TVLHistData() {}
