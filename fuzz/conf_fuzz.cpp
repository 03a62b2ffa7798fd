// libFuzzer entry point: the fuzzer's bytes as the station's configuration
// file, read by the controller as at start and on SIGUSR2. The read completes
// the file with every missing key; reading the completed file again must give
// the same settings, leave the file as it is (no second write-back) and, like
// the first read, keep no block of memory. Not part of the default build:
// scripts/fuzz.sh builds it (-DPLIM_FUZZ=ON with clang) and runs it on the
// packaged configuration and the files in seeds/conf.
//
//   build/fuzz/fuzz/conf_fuzz -max_total_time=60 CORPUS_DIR
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/scratch_root.h"
#include "source/b_debug.h"
#include "source/b_mem.h"
#include "station/tvl.h"

namespace {

Tavrel* station = nullptr;
const char* confPath = nullptr;

// The debug log takes the level-0 lines of every read; cleared now and then
// so a long run does not fill the disk.
constexpr unsigned kRunsPerLogClear = 1024;
unsigned runs = 0;

// Everything a read sets: the station record and the controller's two lists.
std::vector<unsigned char> Settings() {
  std::vector<unsigned char> out(sizeof station->sharedData + sizeof station->TemperatureOffsetRanges +
                                 sizeof station->TemperatureOffsetByRange);
  unsigned char* p = out.data();
  memcpy(p, &station->sharedData, sizeof station->sharedData);
  p += sizeof station->sharedData;
  memcpy(p, station->TemperatureOffsetRanges, sizeof station->TemperatureOffsetRanges);
  p += sizeof station->TemperatureOffsetRanges;
  memcpy(p, station->TemperatureOffsetByRange, sizeof station->TemperatureOffsetByRange);
  return out;
}

bool ReadFile(const char* path, std::vector<char>* out, ino_t* inode) {
  struct stat st;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  bool ok = fstat(fileno(f), &st) == 0;
  out->assign(static_cast<size_t>(ok ? st.st_size : 0), '\0');
  ok = ok && (out->empty() || fread(out->data(), 1, out->size(), f) == out->size());
  fclose(f);
  *inode = st.st_ino;
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!MakeFuzzRoot()) abort();
  // An assertion on bad input must not wait at a prompt.
  DebugDoDefaultFor(DEBUG_ASSERT, 1);
  confPath = PlimPath(PATH_CONFIG);
  unlink(confPath);  // the controller starts on its zero values
  station = new Tavrel("", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (++runs % kRunsPerLogClear == 0) unlink(PlimPath(PATH_DEBUGLOG));
  if (!WriteWholeFile(confPath, data, size)) abort();

  int live = B_mem_live_blocks();
  station->ReadConfData();
  if (B_mem_live_blocks() != live) abort();
  std::vector<unsigned char> first = Settings();
  std::vector<char> completed;
  ino_t inode = 0;
  if (!ReadFile(confPath, &completed, &inode)) abort();

  station->ReadConfData();
  if (B_mem_live_blocks() != live) abort();
  if (Settings() != first) {
    fprintf(stderr, "the completed file reads as other settings:\n%.*s\n", static_cast<int>(completed.size()),
            completed.data());
    abort();
  }
  std::vector<char> again;
  ino_t inodeAgain = 0;
  if (!ReadFile(confPath, &again, &inodeAgain)) abort();
  if (again != completed || inodeAgain != inode) {
    fprintf(stderr, "the completed file was written back again:\n--- completed\n%.*s\n--- then\n%.*s\n",
            static_cast<int>(completed.size()), completed.data(), static_cast<int>(again.size()), again.data());
    abort();
  }
  return 0;
}
