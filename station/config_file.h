// The configuration file's seam: a test (the configuration fuzzer) hands the
// controller's read the file's bytes and takes its write-back, so that a read
// runs in memory. Everything else of the read (the checks, the messages, the
// check file) stays the daemon's own.
#ifndef PLIM_STATION_CONFIG_FILE_H
#define PLIM_STATION_CONFIG_FILE_H

#include <string>

struct ConfigFileHooks {
  // The bytes to read as the file at `path`; false: there is no file there.
  // What is handed over counts as a regular file of this user.
  bool (*load)(const char* path, std::string* text);
  // Takes the completed file in place of its write-back to `path`; false:
  // the write failed and the old file stays.
  bool (*store)(const char* path, const std::string& text);
};
// Null (or a null member) restores the real file.
void SetConfigFileForTest(const ConfigFileHooks* hooks);

#endif
