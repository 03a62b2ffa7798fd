// The base layers: one trace-log line, one debug-log line, and the tagged
// memory manager with as many live blocks as a configuration read holds.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <vector>

#include "bench/bench_root.h"
#include "link/paths.h"
#include "link/traza.h"
#include "source/b_mem.h"
#include "station/tvl.h"

namespace {

// The log grows by a line an iteration; cut it back now and then so the
// file system's cost of a long file stays out of the figure.
constexpr int kLinesBeforeCut = 100000;

void BM_TraceLine(benchmark::State& state) {
  plimbench::BenchRoot();
  int lines = 0;
  for (auto _ : state) {
    traza_printf("SerReceive: [%s] %d bytes", "!1        -2200!            0", 30);
    if (++lines == kLinesBeforeCut) {
      state.PauseTiming();
      if (truncate(PlimPath(PATH_TRACELOG), 0) != 0) state.SkipWithError("truncate");
      lines = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_TraceLine);

void BM_DebugLine(benchmark::State& state) {
  plimbench::BenchRoot();
  static Tavrel* t = new Tavrel("/nonexistent", 0);
  int lines = 0;
  for (auto _ : state) {
    t->TVL_DebugPrintf(0, "ERROR! Faltan datos, reintentando: %d/%d\n", 3, 8);
    if (++lines == kLinesBeforeCut) {
      state.PauseTiming();
      if (truncate(PlimPath(PATH_DEBUGLOG), 0) != 0) state.SkipWithError("truncate");
      lines = 0;
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_DebugLine);

// One block taken and given back while range(0) others stay live; the
// manager finds a block by searching its list.
void BM_TaggedMallocFree(benchmark::State& state) {
  std::vector<void*> live;
  for (int i = 0; i < state.range(0); ++i) live.push_back(B_malloc_tagged(32 + i % 64, __LINE__, __FILE__));
  for (auto _ : state) {
    void* p = B_malloc_tagged(48, __LINE__, __FILE__);
    benchmark::DoNotOptimize(p);
    B_free(p);
  }
  for (void* p : live) B_free(p);
}
BENCHMARK(BM_TaggedMallocFree)->Arg(0)->Arg(300);

// The oldest live block given back and a new one taken: the far end of the
// list from where the newest lies.
void BM_TaggedFreeOldest(benchmark::State& state) {
  std::vector<void*> live;
  for (int i = 0; i < state.range(0); ++i) live.push_back(B_malloc_tagged(32 + i % 64, __LINE__, __FILE__));
  size_t oldest = 0;
  for (auto _ : state) {
    B_free(live[oldest]);
    live[oldest] = B_malloc_tagged(48, __LINE__, __FILE__);
    oldest = (oldest + 1) % live.size();
  }
  for (void* p : live) B_free(p);
}
BENCHMARK(BM_TaggedFreeOldest)->Arg(300);

}  // namespace

BENCHMARK_MAIN();
