/*
 * Turns an fopen mode into open flags, opens the name and wraps the descriptor in a stream. The
 * kind of file is tested on the open descriptor, so replacing the name meanwhile cannot change the
 * answer.
 */
#include "source/p_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int B_fopen_flags(const char *mode, int *flags) {
  bool plus = false;
  // An empty mode has no letter to skip, so the scan stays on its terminator.
  for (const char *c = mode + (mode[0] ? 1 : 0); *c; ++c) {
    if (*c == '+')
      plus = true;
    else if (*c != 'b' && *c != 't')
      return -1;
  }
  int write = plus ? O_RDWR : O_WRONLY;
  switch (mode[0]) {
    case 'r': *flags = plus ? O_RDWR : O_RDONLY; return 0;
    case 'w': *flags = write | O_CREAT | O_TRUNC; return 0;
    case 'a': *flags = write | O_CREAT | O_APPEND; return 0;
    default: return -1;
  }
}

namespace {

// close may change errno, so the cause arrives by value and is set last.
int Refuse(int fd, int why) {
  close(fd);
  errno = why;
  return -1;
}

}  // namespace

int B_open_regular(const char *name, int flags, mode_t createMode) {
  int fd = open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, createMode);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) return Refuse(fd, errno);
  if (!S_ISREG(st.st_mode)) return Refuse(fd, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // Clears only O_NONBLOCK, keeping other status flags such as O_APPEND.
  int status = fcntl(fd, F_GETFL);
  if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) return Refuse(fd, errno);
  return fd;
}

FILE *B_fopen_regular(const char *name, const char *mode) {
  int flags = 0;
  if (B_fopen_flags(mode, &flags) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = B_open_regular(name, flags, 0666);
  if (fd < 0) return nullptr;
  FILE *fp = fdopen(fd, mode);
  if (fp == nullptr) close(fd);
  return fp;
}
