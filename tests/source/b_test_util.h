// Helpers of the base library's tests: a scratch working directory (the
// debug log "debug.log" is written in the current directory), regex quoting
// for death tests, and the text of a fatal report.
#ifndef PLIM_TESTS_SOURCE_B_TEST_UTIL_H
#define PLIM_TESTS_SOURCE_B_TEST_UTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "tests/support/scratch.h"

namespace btest {

// Makes a scratch directory the working directory while it lives.
class InScratchDir {
 public:
  InScratchDir() {
    if (!getcwd(old_, sizeof old_)) old_[0] = '\0';
    if (chdir(dir_.path().c_str()) != 0) ADD_FAILURE() << "chdir " << dir_.path();
  }
  ~InScratchDir() {
    if (old_[0] && chdir(old_) != 0) ADD_FAILURE() << "chdir back";
  }
  std::string Log() const { return plimtest::ReadFile(dir_ / "debug.log"); }
  std::string operator/(const std::string &rel) const { return dir_ / rel; }

 private:
  plimtest::ScratchDir dir_;
  char old_[PATH_MAX];
};

// text as a POSIX extended regex matching itself.
inline std::string Quote(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (strchr(".[](){}*+?|^$\\", c)) out += '\\';
    out += c;
  }
  return out;
}

// The heart of an extended error report of module 0, as a regex.
inline std::string FatalReport(const std::string &message, const std::string &file,
                               const std::string &lineRegex, const std::string &error) {
  return Quote("Debug msg      : " + message + "\n     Fichero        : " + file +
               "\n     L\xA1nea          : ") +
         lineRegex +
         Quote("\n     Error en m\xA2" "dulo: Sistema b\xA0" "sico\n     Error detallado: " +
               error + "\n     Memoria libre  : ");
}

}  // namespace btest

#endif
