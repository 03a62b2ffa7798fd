// Test helpers for the INI library: a tree as comparable text, and files
// written from a test's buffer.
#ifndef PLIM_TESTS_SOURCE_INI_TREE_TEXT_H
#define PLIM_TESTS_SOURCE_INI_TREE_TEXT_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "source/b_ini.h"
#include "tests/support/scratch.h"

namespace initest {

// One line per item, nested directories indented by two spaces:
// "K name=value", "C text", "D name(value)". Canonical lists each
// directory's keys and comments before its subdirectories, as the writer
// orders them; otherwise items come in their order in the tree.
inline void TreeText(tagIniDir* dir, int depth, std::string* out, bool canonical) {
  long n = B_IniDirGetNumItems(dir);
  for (int pass = 0; pass < (canonical ? 2 : 1); ++pass) {
    for (long i = 0; i < n; ++i) {
      tagIniItem* item = B_IniDirGetItem(dir, i);
      bool isDir = B_IniItemGetType(item) == B_INI_DIR;
      if (canonical && isDir != (pass == 1)) continue;
      out->append(static_cast<size_t>(2 * depth), ' ');
      if (isDir) {
        *out += std::string("D ") + B_IniItemGetName(item) + "(" + B_IniItemGetValue(item) + ")\n";
        TreeText(reinterpret_cast<tagIniDir*>(item), depth + 1, out, canonical);
      } else if (B_IniItemGetType(item) == B_INI_KEY) {
        *out += std::string("K ") + B_IniItemGetName(item) + "=" + B_IniItemGetValue(item) + "\n";
      } else {
        *out += std::string("C ") + B_IniItemGetName(item) + "\n";
      }
    }
  }
}

inline std::string TreeText(tagIniFile* file, bool canonical = false) {
  std::string out;
  TreeText(B_IniFileGetRootDir(file), 0, &out, canonical);
  return out;
}

// The tree of `content` written to `path` and read back.
inline tagIniFile* OpenText(const std::string& path, const std::string& content, int flags = 0) {
  plimtest::WriteFile(path, content);
  return B_IniFileOpen(path.c_str(), flags);
}

// For tests that trip the library's assertions: the working directory is a
// scratch directory (the debug kit writes "debug.log" there) and standard
// input is at its end, so the prompt continues at once.
class AssertionScene {
 public:
  AssertionScene() {
    char* cwd = getcwd(nullptr, 0);
    if (cwd) old_ = cwd;
    free(cwd);
    if (chdir(dir_.path().c_str()) != 0) perror("chdir");
    if (freopen("/dev/null", "r", stdin) == nullptr) perror("freopen");
  }
  ~AssertionScene() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) perror("chdir");
  }
  std::string DebugLog() const { return plimtest::ReadFile(dir_ / "debug.log"); }
  const plimtest::ScratchDir& dir() const { return dir_; }

 private:
  plimtest::ScratchDir dir_;
  std::string old_;
};

}  // namespace initest

#endif
