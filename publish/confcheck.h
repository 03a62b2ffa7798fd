// The problems found by the last read of the configuration, published for
// the programs that show them to the operator (status command, dashboard).
//
// The file ("/home/zoduzev/vux_confcheck.txt" in the path table) is text,
// replaced whole through a temporary name at every read of the
// configuration (start and SIGUSR2), never in place:
//
//   plim configuration check 1
//   read 1767096000
//   file /home/zoduzev/conf/VUXTVLPlim.conf
//   problems 2
//   /home/zoduzev/conf/VUXTVLPlim.conf:14: [Limits] Cler: unknown key, ignored (did you mean Clear?)
//   /home/zoduzev/conf/VUXTVLPlim.conf:17: [Limits] Dry=32OO: not a whole number; 32 is in force
//
// Line 1 names the format and its version; "read" is the time of the read in
// seconds since the Unix epoch; "file" the configuration that was read;
// "problems" how many were found. One line per problem follows, the same text
// as the daemon's debug-log and journal lines, at most
// kConfigProblemsListed of them (a count above that says more were found
// than listed). Problem lines hold no control bytes. "problems 0" and no
// further line: the configuration read cleanly. A file that could not be
// read at all is one problem of its own.
#ifndef PLIM_PUBLISH_CONFCHECK_H
#define PLIM_PUBLISH_CONFCHECK_H

#include <cstdint>
#include <string>
#include <vector>

// A file past a mistake or two is a file of another format, or garbage:
// listing every line of it would flood the debug log and the journal at each
// read and tell the operator nothing more than the first lines do.
constexpr int kConfigProblemsListed = 50;

struct ConfigCheckReport {
  int64_t readTime = 0;
  std::string configPath;
  int problemCount = 0;               // found; may exceed problems.size()
  std::vector<std::string> problems;  // at most kConfigProblemsListed
};

// Replaces the file at `path` with `report` (lines past the listed limit
// left out). 0, or the PlimReplaceFile result on failure (told on stderr).
int PublishConfigCheck(const char* path, const ConfigCheckReport& report);

// Reads the file at `path`. 0, or a PublishedReadResult (readers.h) with a
// line for people in `why` (may be null): missing, not regular, or SHORT for
// a file that is not in the format above.
int ReadConfigCheck(const char* path, ConfigCheckReport* out, std::string* why);

#endif
