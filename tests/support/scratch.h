// A scratch directory per test, and the daemon's fixed paths relocated into
// it through PLIM_ROOT, so tests run in parallel without touching /home or /tmp.
#ifndef PLIM_TESTS_SUPPORT_SCRATCH_H
#define PLIM_TESTS_SUPPORT_SCRATCH_H

#include <string>
#include <vector>

namespace plimtest {

class ScratchDir {
 public:
  // Makes a fresh directory under $TMPDIR (or /tmp); removes it on
  // destruction unless PLIM_KEEP_SCRATCH is set.
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// A scratch directory that is also the daemon's root: PLIM_ROOT points at it,
// the path table is reloaded, and home/zoduzev/conf, tmp, mnt and dev exist
// below it. Paths of the table are then PlimPath(...) as usual.
class ScratchRoot : public ScratchDir {
 public:
  ScratchRoot();
  ~ScratchRoot();
  // <root>/home/zoduzev/<rel>, <root>/tmp/<rel>.
  std::string home(const std::string& rel) const;
  std::string tmp(const std::string& rel) const;
};

std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Built programs ("plim", "plim-unitsim", "plim-data") by name.
std::string BuiltProgram(const std::string& name);
// The words that start the built program at `path`: in a cross build the
// emulator's come first, since the program cannot run here by itself.
std::vector<std::string> LaunchWords(const std::string& path);
// The same as one shell command, each word quoted.
std::string LaunchCommand(const std::string& path);
// The name (/proc/<pid>/comm, without its newline) of a process started so:
// the emulator's under emulation.
std::string LaunchedName(const std::string& path);
// A file of the source tree by its path from the repository root.
std::string SourcePath(const std::string& rel);

}  // namespace plimtest

#endif
