// The history ring: one 56-byte sample per two-minute slot of the clock,
// 1500 slots (a little over two days), written out newest first on request.
#ifndef PLIM_PUBLISH_HISTDATA_H
#define PLIM_PUBLISH_HISTDATA_H

#include <cstdint>
#include <cstdio>

#include "station/tvl_record.h"

struct TVLHistSample {
  int64_t time;        // 0; -1 marks a slot never used
  int32_t ambient;     // 8
  int32_t sky;         // 12
  int32_t rainFreq;    // 16
  int32_t heaterDuty;  // 20
  double light;        // 24
  int32_t wind;        // 32
  int32_t gust;        // 36
  int32_t relHum;      // 40
  int32_t dewPoint;    // 44
  double relPressure;  // 48
};

constexpr int kHistSlots = 1500;
constexpr int kHistSlotSeconds = 120;

class TVLHistData {
 public:
  TVLHistData();
  ~TVLHistData();
  TVLHistData(const TVLHistData&) = delete;
  TVLHistData& operator=(const TVLHistData&) = delete;

  void Update(sharedDataType* station);
  int Save();

  int NewestSlot() const { return newest; }

 private:
  static int WriteSamples(FILE* out, void* context);

  FILE* working = nullptr;
  int32_t newest = -1;
  int64_t slotStart = 0;
  TVLHistSample samples[kHistSlots];
};

#endif
