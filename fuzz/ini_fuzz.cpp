// libFuzzer entry point: the fuzzer's bytes as an INI file. Reads them into a
// tree, writes the tree to memory, reads that back and writes it again; the
// two written texts must be equal, and nothing may leak. The reader takes a
// line longer than its buffer as several lines, so a tree that writes such a
// line (a long key given "=", a deep header's full path) cannot read back as
// itself; it is still read again, for faults and leaks. Not part of the
// default build: scripts/fuzz.sh builds it (-DPLIM_FUZZ=ON with clang) and
// runs it on the shipped configuration.
//
//   build/fuzz/fuzz/ini_fuzz -max_total_time=60 CORPUS_DIR
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "source/b_buffer.h"
#include "source/b_debug.h"
#include "source/b_ini.h"
#include "source/b_mem.h"

namespace {

// Reads `text` into a fresh tree and returns the tree as the writer gives it.
std::string ReadAndWrite(const char* text, size_t length) {
  // Read from memory as a file is read; the empty name is never opened.
  tagIniFile* file = B_IniFileOpenText("", text, length);
  if (file == nullptr) abort();
  char* out = nullptr;
  size_t outLen = 0;
  FILE* mem = open_memstream(&out, &outLen);
  B_IniDirWrite(B_IniFileGetRootDir(file), "", mem, 0);
  fclose(mem);
  std::string written(out, outLen);
  free(out);
  B_IniFileClose(file, 0);
  return written;
}

// Whether every line of `text` is read back whole, not in pieces.
bool EveryLineReadWhole(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end - start > BUFFER_LEN - 1) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keys with empty names assert; the prompt must not wait.
  DebugDoDefaultFor(DEBUG_ASSERT, 1);
  debINI = 0;
  if (size == 0) return 0;
  int live = B_mem_live_blocks();
  std::string first = ReadAndWrite(reinterpret_cast<const char*>(data), size);
  std::string second = ReadAndWrite(first.data(), first.size());
  if (first != second && EveryLineReadWhole(first)) {
    fprintf(stderr, "written tree changed on re-reading:\n--- first\n%s\n--- second\n%s\n", first.c_str(),
            second.c_str());
    abort();
  }
  if (B_mem_live_blocks() != live) abort();
  return 0;
}
