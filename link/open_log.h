// A log file kept open between lines, for logs written many times a cycle.
//
// Opening, checking and closing the file for every line cost three system
// calls more than the write itself. The file stays open instead, and its
// path is looked at (one stat, no link followed) whenever the kernel tells
// that the open file was renamed, removed or changed its attributes (an
// inotify watch whose events raise SIGIO, so no line pays a call to ask),
// when the path given changed, and otherwise every few seconds (below).
// When the path is gone or names another file (a log rotation renamed it,
// someone removed it, a link was planted there) the old file is closed and
// the path opened anew, created when missing. Without the notification every line looks. So
// rotation by rename and by copy and truncate both keep working: a line
// either lands in the file the path names when it is written, or, within
// the instant between the look and the write, in the file just renamed
// away, never in a deleted one's place.
// Appends are O_APPEND, so a file truncated under us takes the next line at
// its new end rather than at the old offset.
#ifndef PLIM_LINK_OPEN_LOG_H
#define PLIM_LINK_OPEN_LOG_H

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <string>

// How often the path is looked at without a word from the kernel, for what
// no event on the file itself tells: its directory renamed, or a file system
// mounted over it. Lines meanwhile go on into the file still open, where
// they stay; a log rotation is told at once.
constexpr int kPlimLogLookEveryMs = 3000;

struct PlimOpenLog {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;           // as it was opened
  int watch = -1;             // its inotify watch, or -1
  sig_atomic_t seen = 0;      // the count of changes told at the last look
  long long lookedNs = 0;     // monotonic time of the last look
};

// Appends `len` bytes with one write to the regular file at `path` (created
// with mode 0644 less the umask; a symbolic link at `path` is refused), through
// `log`'s descriptor, opened or reopened as above. Results as for
// PlimAppendRegular: 0; -1 when the file cannot be opened or is not a
// regular file (the line is lost); -2 when it took fewer bytes.
int PlimLogAppend(PlimOpenLog* log, const char* path, const char* data, size_t len);

// Closes the descriptor, if open; the next append opens the path again.
// A line held for it is written first.
void PlimLogClose(PlimOpenLog* log);

// A test takes every line of every kept log in place of its file (the
// configuration fuzzer, whose every read logs dozens of lines); its result
// is PlimLogAppend's. Null restores the files.
void PlimLogSetAppendForTest(int (*append)(const char* path, const char* data, size_t len));

// Keeps a line back, to go out in one write with the next line appended to
// the same log: for lines that come in pairs a moment apart (a command and
// its answer). Held lines are written before any other line of any kept log
// of the process, so no line overtakes them; before a fork, so no child
// inherits them; at exit; and by PlimLogWriteHeld. A line that cannot be
// held (the log not open at `path`, or no room left) is written at once.
// Results as for PlimLogAppend; 0 when held.
int PlimLogHold(PlimOpenLog* log, const char* path, const char* data, size_t len);

// True while lines are held.
bool PlimLogHolding();

// Writes the held lines, if any, now.
void PlimLogWriteHeld();

#endif
