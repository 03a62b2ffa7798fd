// A private station root for a fuzz target: every fixed path of the system
// lands below it, made in TMPDIR when that is set so the caller can clear it
// away. Call once, from LLVMFuzzerInitialize.
#ifndef PLIM_FUZZ_SCRATCH_ROOT_H
#define PLIM_FUZZ_SCRATCH_ROOT_H

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/paths.h"

inline bool MakeFuzzRoot() {
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/plim-fuzz-XXXXXX";
  if (mkdtemp(&root[0]) == nullptr) return false;
  for (const char* dir : {"/home", "/home/zoduzev", "/home/zoduzev/conf", "/tmp", "/mnt", "/dev"}) {
    mkdir((root + dir).c_str(), 0755);
  }
  setenv("PLIM_ROOT", root.c_str(), 1);
  return PlimPathsInit() == 0;
}

// Replaces the file at `path` with exactly `size` bytes of `data`.
inline bool WriteWholeFile(const char* path, const void* data, size_t size) {
  FILE* f = fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = size == 0 || fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

#endif
