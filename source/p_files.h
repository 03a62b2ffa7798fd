// Opening files by name in the base library: without waiting in the open
// (a FIFO planted under a log's name would block it for good), and only a
// regular file is kept. The daemon's own seam (link/files) builds on these.
#ifndef PLIM_SOURCE_P_FILES_H
#define PLIM_SOURCE_P_FILES_H

#include <sys/types.h>

#include <cstdio>

// open(2) with `flags`, O_CLOEXEC and O_NOCTTY; a descriptor in blocking mode
// on a regular file, or -1 (errno EINVAL for a file of another kind, EISDIR
// for a directory).
int B_open_regular(const char *name, int flags, mode_t createMode);

// open(2) flags for an fopen mode "r", "w" or "a" (with "+", "b" or "t"):
// 0, or -1 for any other mode.
int B_fopen_flags(const char *mode, int *flags);

// fopen for the modes "r", "w" and "a" (with "+", "b" or "t") of a regular
// file only; new files get 0666 less the umask. Null on failure.
FILE *B_fopen_regular(const char *name, const char *mode);

#endif
