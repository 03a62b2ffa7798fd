// libFuzzer entry point: the fuzzer's bytes as the station's configuration
// file, read by the controller as at start and on SIGUSR2. The read completes
// the file with every missing key; reading the completed file again must give
// the same settings, leave the file as it is (no second write-back) and, like
// the first read, keep no block of memory. The file, the check file and the
// debug log stay in memory (the configuration file's, the file and the kept
// logs' seams), so a run costs no system call for them. Not part of the
// default build:
// scripts/fuzz.sh builds it (-DPLIM_FUZZ=ON with clang) and runs it on the
// packaged configuration and the files in seeds/conf.
//
//   build/fuzz/fuzz/conf_fuzz -max_total_time=60 CORPUS_DIR
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/scratch_root.h"
#include "link/files.h"
#include "link/open_log.h"
#include "source/b_debug.h"
#include "source/b_mem.h"
#include "station/config_file.h"
#include "station/tvl.h"

namespace {

Tavrel* station = nullptr;

// The configuration file as the read sees it, and its write-backs.
std::string confText;
unsigned writeBacks = 0;

bool LoadConf(const char*, std::string* text) {
  *text = confText;
  return true;
}

bool StoreConf(const char*, const std::string& text) {
  confText = text;
  ++writeBacks;
  return true;
}

// The published check file goes to a buffer that is dropped; every other
// file the controller opens (its record at construction) is its own.
char* checkText = nullptr;
size_t checkLength = 0;

bool IsCheckFile(const char* path) {
  const char* check = PlimPath(PATH_CONFCHECK);
  return strncmp(path, check, strlen(check)) == 0;
}

FILE* OpenCheck(const char* path, const char* mode) {
  if (!IsCheckFile(path)) return fopen(path, mode);
  free(checkText);
  checkText = nullptr;
  return open_memstream(&checkText, &checkLength);
}

int RenameCheck(const char* from, const char* to) { return IsCheckFile(to) ? 0 : rename(from, to); }

// Where this target says why it stopped: the daemon's own lines on standard
// error are thrown away by the fuzzer (-close_fd_mask=3), a copy of it taken
// at the start is not.
FILE* report = stderr;

// The debug log takes the level-0 lines of every read, formatted as for the
// file; only their length is kept.
size_t loggedBytes = 0;

int AppendLog(const char*, const char*, size_t len) {
  loggedBytes += len;
  return 0;
}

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!MakeFuzzRoot()) abort();
  int copy = dup(2);
  if (copy >= 0) {
    FILE* f = fdopen(copy, "w");
    if (f != nullptr) report = f;
  }
  // An assertion on bad input must not wait at a prompt.
  DebugDoDefaultFor(DEBUG_ASSERT, 1);
  static const ConfigFileHooks conf{LoadConf, StoreConf};
  SetConfigFileForTest(&conf);
  static const PlimFileHooks check{OpenCheck, RenameCheck};
  PlimSetFilesForTest(&check);
  PlimLogSetAppendForTest(AppendLog);
  // The controller's constructor reads the file: an empty one, so every
  // run starts from the defaults it completes.
  station = new Tavrel("", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  confText.assign(reinterpret_cast<const char*>(data), size);

  int live = B_mem_live_blocks();
  station->ReadConfData();
  if (B_mem_live_blocks() != live) abort();
  std::vector<unsigned char> first = Settings();
  const std::string completed = confText;
  const unsigned written = writeBacks;

  station->ReadConfData();
  if (B_mem_live_blocks() != live) abort();
  if (Settings() != first) {
    fprintf(report, "the completed file reads as other settings:\n%.*s\n", static_cast<int>(completed.size()),
            completed.data());
    fflush(report);
    abort();
  }
  if (writeBacks != written) {
    fprintf(report, "the completed file was written back again:\n--- completed\n%.*s\n--- then\n%.*s\n",
            static_cast<int>(completed.size()), completed.data(), static_cast<int>(confText.size()),
            confText.data());
    fflush(report);
    abort();
  }
  return 0;
}
