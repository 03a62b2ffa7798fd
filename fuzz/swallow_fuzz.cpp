// libFuzzer entry point: the fuzzer's bytes as one answer of the unit. The
// first byte picks the command that was sent; the rest is the answer, of any
// length and content. Not part of the default build: scripts/fuzz.sh builds
// it (-DPLIM_FUZZ=ON with clang) and runs it on the answers in seeds/swallow,
// each the command letter followed by what the simulated unit answered.
//
//   build/fuzz/fuzz/swallow_fuzz -max_total_time=60 -close_fd_mask=1 CORPUS_DIR
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/scratch_root.h"
#include "station/tvl.h"

namespace {

Tavrel* station = nullptr;

void SetParameters(sharedDataType& s) {
  s.unkSky = 9900;
  s.unkRainFreq = -1;
  s.unkLight = 65536;
  s.unkWind = -1;
  s.unkTemp = 10000;
  s.unkHum = -1;
  s.unkPressure = -1.0;
  s.K1 = 3, s.K2 = 0, s.K3 = 4, s.K4 = 100, s.K5 = 100, s.K6 = 0, s.K7 = 0;
  s.AmbSource = ambLowest;
  s.AnemoModel = 2;
  s.DarkReferenceValue = 19.6;
  s.SQMGain = 2.5;
  s.PulsesIn1Hz = 250000;
  s.TSL237Error = 536870910;
  s.UnknownSQV = 50;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!MakeFuzzRoot()) abort();
  station = new Tavrel("", 0);
  SetParameters(station->sharedData);
  station->SetAllAsUnknown();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  char command[3] = {static_cast<char>(data[0]), '!', '\0'};
  // An exact-size copy: a read past the answer is a fault the fuzzer sees.
  std::vector<char> answer(data + 1, data + size);
  int r = station->Swallow(command, answer.data(), static_cast<int>(answer.size()));
  if (r != 0 && r != -1 && r != -2) abort();
  sharedDataType& s = station->sharedData;
  if (!std::isfinite(s.absPressure.Get()) || !std::isfinite(s.relPressure.Get())) abort();
  if (!std::isfinite(getLightSensorSValue(&s))) abort();
  station->AdjustSkyTempPC();
  return 0;
}
