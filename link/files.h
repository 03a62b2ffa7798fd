// The file seam: how the daemon opens, replaces and renames the files other
// programs read, and how it opens files in world-writable directories.
#ifndef PLIM_LINK_FILES_H
#define PLIM_LINK_FILES_H

#include <cstdio>

// fopen, unless a test replaced it (to hand back a stream on /dev/full, say).
FILE* PlimFopen(const char* path, const char* mode);

// rename, unless a test replaced it.
int PlimRename(const char* from, const char* to);

// Opens a file in a shared temporary directory without following a symbolic
// link planted at `path`. Modes "r", "w", "a" and "a+" as for fopen; new files
// get mode 0644 (less the umask). Null on failure, a symbolic link included.
FILE* PlimFopenNoFollow(const char* path, const char* mode);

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

// Replaces `finalPath` through `tmpPath`: opens tmpPath with `mode` ("w" or
// "wb"), lets `writer` fill it (a non-zero result from writer counts as a
// failed write), closes it, and renames it over finalPath only when every
// write and the close succeeded. Otherwise the old file stays in place.
int PlimReplaceFile(const char* tmpPath, const char* finalPath, const char* mode,
                    int (*writer)(FILE* out, void* context), void* context);

struct PlimFileHooks {
  FILE* (*open)(const char* path, const char* mode);
  int (*rename)(const char* from, const char* to);
};
// Tests replace either operation; null (or a null member) restores the real one.
void PlimSetFilesForTest(const PlimFileHooks* hooks);

#endif
