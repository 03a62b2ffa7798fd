// The file seam: how the daemon opens, replaces and renames the files other
// programs read, and how it opens files in world-writable directories.
#ifndef PLIM_LINK_FILES_H
#define PLIM_LINK_FILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>

// Every file the daemon opens by a known name may be something other than a
// file: a FIFO planted there would block an open for good, a device or a
// directory would take writes meant for a file. So every open below is made
// without waiting, keeps only a regular file (fstat, S_ISREG), and hands it
// back in blocking mode. Anything else fails as a missing file would, with
// errno EINVAL (EISDIR for a directory), and is closed again at once.

// open(2) with `flags` (the file access mode and any of O_CREAT, O_EXCL,
// O_TRUNC, O_APPEND, O_NOFOLLOW), O_CLOEXEC and O_NOCTTY added. A descriptor
// on a regular file, or -1.
int PlimOpenRegular(const char* path, int flags, mode_t createMode);

// 1 when `path` names something that opens for reading without waiting, of
// any kind (a removable medium's device node), else 0.
int PlimPathOpens(const char* path);

// 1 when something of any kind exists at `path` (a symbolic link counts by
// what it points to), else 0. One system call, nothing opened: for a probe
// made several times a cycle (the exit request).
int PlimPathExists(const char* path);

// Opens the regular file at `path` for appending, created with mode 0644 less
// the umask; with `noFollow` a symbolic link at `path` is refused. The
// descriptor stays non-blocking, which changes nothing on a regular file.
// `st` gets the file's status. The descriptor, or -1.
int PlimOpenAppendRegular(const char* path, bool noFollow, struct stat* st);

// Appends `len` bytes to the regular file at `path` (created with mode 0644
// less the umask) with one write on a descriptor opened for it alone and
// closed at once, so other programs may rotate or remove the file at any
// time and writers in other processes interleave whole lines. With
// `noFollow` a symbolic link at `path` is refused. 0; -1 when the file
// cannot be opened or is not a regular file; -2 when it took fewer bytes.
int PlimAppendRegular(const char* path, bool noFollow, const char* data, size_t len);

// fopen of a regular file, unless a test replaced it (to hand back a stream
// on /dev/full, say). Modes "r", "w", "a", each with an optional "+" and
// "b" or "t"; new files get mode 0666 less the umask, as with fopen.
FILE* PlimFopen(const char* path, const char* mode);

// rename, unless a test replaced it.
int PlimRename(const char* from, const char* to);

// Opens a regular file without following a symbolic link planted at `path`
// (errno ELOOP), for the files in shared temporary directories and the ones
// rewritten in place in the home, which others may write too. Modes as for
// PlimFopen; new files get mode 0644 (less the umask). Null on failure, a
// symbolic link included. Goes through a test's open, as PlimFopen does.
FILE* PlimFopenNoFollow(const char* path, const char* mode);

// Creates `path` as a new regular file, exclusively and without following a
// link, open for writing, with `createMode` less the umask. Whatever stood
// at the name (a stale file, a link, a FIFO; never a directory) is removed
// first: unlink takes the link itself, never what it points to, so a daemon
// run as root cannot be made to write into a file planted there. A
// descriptor, or -1.
int PlimCreateFresh(const char* path, mode_t createMode);

// Removes `path` and creates it anew, exclusively and without following a
// link, for writing (the pid file). Null on failure.
FILE* PlimCreateExclusive(const char* path);

// Results of PlimReplaceFile.
enum {
  PLIM_REPLACE_OK = 0,
  PLIM_REPLACE_OPEN_FAILED = -1,   // the temporary file could not be opened
  PLIM_REPLACE_WRITE_FAILED = -2,  // a write or the close failed; temp removed
  PLIM_REPLACE_RENAME_FAILED = -3, // the rename failed; the temp file stays
};

// How PlimReplaceFile puts the new file at its name. Readers see the same
// either way: the name always holds a whole file, the old one or the new.
enum PlimReplaceHow {
  // A rename over the old file. On ext4 (auto_da_alloc) that also pushes
  // the new file's data to the device at once, so the file survives a power
  // cut: for the files written now and then and kept (the history).
  PLIM_REPLACE_DURABLE = 0,
  // The two names exchanged, then the old file removed: ext4 forces nothing
  // out, so a file replaced again before the kernel writes it back (every
  // cycle) costs neither a block nor a write on the device. After a power
  // cut it may be found empty, until the next cycle writes it again. Where
  // names cannot be exchanged (the first write, another file system) it is
  // a rename.
  PLIM_REPLACE_TRANSIENT = 1,
};

// Replaces `finalPath` through `tmpPath`: creates tmpPath afresh
// (PlimCreateFresh, mode 0666 less the umask) as a stream of `mode` ("w" or
// "wb"), lets `writer` fill it (a non-zero result from writer counts as a
// failed write), closes it, and puts it at finalPath (as `how` says) only
// when every write and the close succeeded. Otherwise the old file stays in
// place. Either way takes whatever stood at finalPath, a link included, and
// never writes through it; a directory there is left in place (the rename
// fails).
// The text is composed in one buffer of the process and written with one
// call, so one replacement at a time (the daemon is single-threaded).
int PlimReplaceFile(const char* tmpPath, const char* finalPath, const char* mode,
                    int (*writer)(FILE* out, void* context), void* context,
                    PlimReplaceHow how = PLIM_REPLACE_DURABLE);

struct PlimFileHooks {
  FILE* (*open)(const char* path, const char* mode);
  int (*rename)(const char* from, const char* to);
};
// Tests replace either operation; null (or a null member) restores the real one.
// A replaced rename is also what a transient replacement calls.
void PlimSetFilesForTest(const PlimFileHooks* hooks);

// Transient replacements exchange names on every file system, not only where
// that spares the device a write: for tests on a file system of any kind.
void PlimExchangeEverywhereForTest(bool on);

#endif
