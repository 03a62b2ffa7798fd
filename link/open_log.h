// A log file kept open between lines, for logs written many times a cycle.
//
// Opening, checking and closing the file for every line cost three system
// calls more than the write itself. The file stays open instead, and before
// every line its path is looked at once (one stat, no link followed): when
// the path is gone or names another file (a log rotation renamed it, someone
// removed it, a link was planted there) the old file is closed and the path
// opened anew, created when missing. So rotation by rename and by copy and
// truncate both keep working: a line either lands in the file the path
// names when it is written, or, within the instant between the look and the
// write, in the file just renamed away, never in a deleted one's place.
// Appends are O_APPEND, so a file truncated under us takes the next line at
// its new end rather than at the old offset.
#ifndef PLIM_LINK_OPEN_LOG_H
#define PLIM_LINK_OPEN_LOG_H

#include <sys/types.h>

#include <cstddef>

struct PlimOpenLog {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Appends `len` bytes with one write to the regular file at `path` (created
// with mode 0644 less the umask; a symbolic link at `path` is refused), through
// `log`'s descriptor, opened or reopened as above. Results as for
// PlimAppendRegular: 0; -1 when the file cannot be opened or is not a
// regular file (the line is lost); -2 when it took fewer bytes.
int PlimLogAppend(PlimOpenLog* log, const char* path, const char* data, size_t len);

// Closes the descriptor, if open; the next append opens the path again.
void PlimLogClose(PlimOpenLog* log);

#endif
