/*
 * Gives tests a throwaway directory tree that stands in for the file system root, and helpers to
 * read, write and launch files. A ScratchRoot lays out its directories, sets PLIM_ROOT and only
 * then calls PlimPathsInit, which has to find the variable in place. The variable belongs to the
 * whole process, so just one root can be in force at a time. LaunchCommand and LaunchedName both
 * build on LaunchWords, and so agree on whether an emulator comes first.
 */
#include "tests/support/scratch.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "link/paths.h"
#include "tests/support/emulator.h"

namespace plimtest {

namespace {

// Creates each level in turn, "/a" and then "/a/b" for "/a/b". Results of mkdir are ignored
// because the upper levels usually exist already. The path is always taken from the root.
void MakeDirs(const std::string& path) {
  std::string partial;
  std::stringstream ss(path);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part.empty()) {
      partial = partial.empty() ? "" : partial;
      continue;
    }
    partial += "/" + part;
    mkdir(partial.c_str(), 0755);
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/plim-test-XXXXXX";
  // mkdtemp replaces the X's in the buffer itself, so it needs a writable string.
  char* made = mkdtemp(&tmpl[0]);
  if (made == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

ScratchDir::~ScratchDir() {
  if (getenv("PLIM_KEEP_SCRATCH") != nullptr || path_.empty()) return;
  std::string cmd = "rm -rf '" + path_ + "'";
  if (system(cmd.c_str()) != 0) {
    fprintf(stderr, "could not remove %s\n", path_.c_str());
  }
}

ScratchRoot::ScratchRoot() {
  for (const char* dir : {"home/zoduzev/conf", "tmp", "mnt", "dev"}) {
    MakeDirs(path() + "/" + dir);
  }
  setenv("PLIM_ROOT", path().c_str(), 1);
  if (PlimPathsInit() != 0) throw std::runtime_error("scratch root refused: " + path());
}

ScratchRoot::~ScratchRoot() { unsetenv("PLIM_ROOT"); }

std::string ScratchRoot::home(const std::string& rel) const { return path() + "/home/zoduzev/" + rel; }
std::string ScratchRoot::tmp(const std::string& rel) const { return path() + "/tmp/" + rel; }

// A file that cannot be opened reads as "", the same as an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string BuiltProgram(const std::string& name) {
  const char* dir = getenv("PLIM_BINARY_DIR");
  std::string base = dir && *dir ? dir : PLIM_BINARY_DIR;
  for (const char* sub : {"/app/", "/tools/", "/"}) {
    std::string candidate = base + sub + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Nothing executable was found; the caller still gets a path to name in its failure.
  return base + "/app/" + name;
}

std::vector<std::string> LaunchWords(const std::string& path) {
  std::vector<std::string> words;
  // A script (a test's stand-in for a program) runs by itself.
  char magic[4] = {};
  std::ifstream(path, std::ios::binary).read(magic, sizeof magic);
  // A missing or shorter file leaves zero bytes in magic and counts as a script. The literal is
  // split because "E" would otherwise join the hex escape.
  const bool compiled = std::string(magic, sizeof magic) == "\x7f" "ELF";
  for (const char* const* w = kPlimEmulator; compiled && *w != nullptr; ++w) words.push_back(*w);
  words.push_back(path);
  return words;
}

std::string LaunchCommand(const std::string& path) {
  std::string command;
  for (const std::string& word : LaunchWords(path)) {
    if (!command.empty()) command += ' ';
    command += '\'';
    // A quote inside a word closes the quoting, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    for (char c : word) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += '\'';
  }
  return command;
}

std::string LaunchedName(const std::string& path) {
  const std::string first = LaunchWords(path).front();
  // The kernel keeps 15 bytes of the name.
  constexpr size_t kCommLength = 15;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole word.
  return first.substr(first.rfind('/') + 1).substr(0, kCommLength);
}

std::string SourcePath(const std::string& rel) { return std::string(PLIM_SOURCE_DIR) + "/" + rel; }

}  // namespace plimtest
