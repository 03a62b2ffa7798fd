// The controller's share of a cycle: decoding an answer, a smoothed value,
// the whole publication step, and the configuration read of start-up and
// SIGUSR2.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/bench_root.h"
#include "link/traza.h"
#include "publish/sld.h"
#include "station/tvl.h"

namespace {

// One controller for every benchmark here: building one reads the
// configuration and writes the first files, which is not what is measured.
Tavrel& Station() {
  static Tavrel* tavrel = [] {
    plimbench::BenchRoot();
    Tavrel* t = new Tavrel("/nonexistent", 0);
    for (int i = 0; i < plimbench::kTypicalAnswerCount; ++i) {
      const plimbench::Answer& a = plimbench::kTypicalAnswers[i];
      t->Swallow(a.command, a.text, static_cast<int>(strlen(a.text)));
    }
    return t;
  }();
  return *tavrel;
}

void BM_SwallowSkyTemperature(benchmark::State& state) {
  Tavrel& t = Station();
  const char* answer = plimbench::kTypicalAnswers[2].text;
  const int length = static_cast<int>(strlen(answer));
  for (auto _ : state) benchmark::DoNotOptimize(t.Swallow("S!", answer, length));
}
BENCHMARK(BM_SwallowSkyTemperature);

// A window of five after a new sample: the mean, the band and the kept mean.
void BM_SmoothedGetAfterAdd(benchmark::State& state) {
  SmoothData<int, 5> window;
  int v = -2200;
  for (int i = 0; i < 5; ++i) window.Add(v + i);
  for (auto _ : state) {
    window.Add(v);
    benchmark::DoNotOptimize(window.Get());
    v = v == -2200 ? -2190 : -2200;
  }
}
BENCHMARK(BM_SmoothedGetAfterAdd);

// Step 13 of the cycle as the controller runs it: the trace line, every
// published file, the current-readings record and the history ring.
void BM_PublicationStep(benchmark::State& state) {
  Tavrel& t = Station();
  for (auto _ : state) t.PublishCycle();
}
BENCHMARK(BM_PublicationStep);

// The whole configuration file read into the record, every key present.
void BM_ReadConfiguration(benchmark::State& state) {
  Tavrel& t = Station();
  t.ReadConfData();  // writes the defaults of a missing file once
  for (auto _ : state) benchmark::DoNotOptimize(t.ReadConfData());
}
BENCHMARK(BM_ReadConfiguration);

}  // namespace
