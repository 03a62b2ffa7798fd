#include "publish/histdata.h"

#include <cstddef>
#include <cstdio>

#include "link/clock.h"
#include "link/files.h"
#include "link/paths.h"
#include "link/scripts.h"
#include "publish/replace.h"

// The history file is these 56 bytes per sample, as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "samples are stored as they lie in memory: little-endian only");
static_assert(sizeof(TVLHistSample) == 56, "sample is 56 bytes");
static_assert(offsetof(TVLHistSample, time) == 0, "offset");
static_assert(offsetof(TVLHistSample, ambient) == 8, "offset");
static_assert(offsetof(TVLHistSample, sky) == 12, "offset");
static_assert(offsetof(TVLHistSample, rainFreq) == 16, "offset");
static_assert(offsetof(TVLHistSample, heaterDuty) == 20, "offset");
static_assert(offsetof(TVLHistSample, light) == 24, "offset");
static_assert(offsetof(TVLHistSample, wind) == 32, "offset");
static_assert(offsetof(TVLHistSample, gust) == 36, "offset");
static_assert(offsetof(TVLHistSample, relHum) == 40, "offset");
static_assert(offsetof(TVLHistSample, dewPoint) == 44, "offset");
static_assert(offsetof(TVLHistSample, relPressure) == 48, "offset");

namespace {

const char kFlagText[] = "Done!";

// The slot that `t` lies in, on the clock's two-minute boundaries.
int64_t SlotStartOf(int64_t t) {
  int64_t r = t % kHistSlotSeconds;
  if (r < 0) r += kHistSlotSeconds;
  return t - r;
}

int WriteFlag(FILE* out, void*) {
  return fwrite(kFlagText, 1, sizeof kFlagText - 1, out) == sizeof kFlagText - 1 ? 0 : -1;
}

}  // namespace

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

void TVLHistData::Update(sharedDataType* station) {
  int64_t now = static_cast<int64_t>(PlimTimeNow());
  // A clock set back gives a negative difference: the current slot keeps
  // filling until the clock is again a slot past its start. Before the first
  // sample there is no current slot, however the clock went.
  if (newest == -1 || now - slotStart > kHistSlotSeconds - 1) {
    newest = (newest + 1) % kHistSlots;
    samples[newest].time = -1;
    samples[newest].gust = -1;
    slotStart = SlotStartOf(now);
    // Started, not waited for: the announcement goes over a network that
    // may be down, and the cycle must not hang on it.
    PlimStartScript(PlimPath(PATH_ANNOUNCE), PlimPath(PATH_ANNOUNCE));
  }
  TVLHistSample& s = samples[newest];
  s.ambient = station->ambientTemp.Get();
  s.sky = station->skyTempCorr;
  s.rainFreq = station->rainFreq.Get();
  s.heaterDuty = station->rainHeaterDuty;
  s.light = getLightSensorSValue(station);
  if (station->anemoPresent) {
    s.wind = station->windSpeed.Get();
    s.gust = station->windSpeed.Max();
  }
  s.relHum = station->relHum.Get();
  s.dewPoint = station->dewPoint;
  s.relPressure = station->relPressure.Get();
  s.time = now;
}

int TVLHistData::WriteSamples(FILE* out, void* context) {
  TVLHistData* h = static_cast<TVLHistData*>(context);
  h->working = out;
  bool ok = true;
  for (int i = 0; i < kHistSlots && ok; ++i) {
    const TVLHistSample& s = h->samples[(h->newest - i + kHistSlots) % kHistSlots];
    if (s.time == -1) break;
    ok = fwrite(&s, sizeof s, 1, h->working) == 1;
  }
  h->working = nullptr;
  return ok ? 0 : -1;
}

int TVLHistData::Save() {
  if (newest == -1) return -1;
  // Written aside and renamed over the old file: a full disk or a kill in
  // the middle leaves the previous complete history, and the flag written
  // after it still vouches for whichever file the path names.
  if (PublishThroughTemp(PlimPath(PATH_HISTDATA), "w", WriteSamples, this) != PLIM_REPLACE_OK) {
    return -1;
  }
  // The flag goes through its temporary name as well: a reader polling for
  // it must never find it empty. Its failures stay silent and do not fail
  // the save.
  const char* flagPath = PlimPath(PATH_HISTFLAG);
  char flagTmp[kPublishPathSize];
  if (PublishTempPath(flagTmp, sizeof flagTmp, flagPath) == 0) {
    PlimReplaceFile(flagTmp, flagPath, "w", WriteFlag, nullptr);
  }
  return 0;
}
