#include "link/open_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// True while `path` still names the very file `log` holds open.
bool StillNamed(const PlimOpenLog* log, const char* path) {
  struct stat st;
  if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return st.st_dev == log->dev && st.st_ino == log->ino;
}

int Open(PlimOpenLog* log, const char* path) {
  // O_NONBLOCK spares the open a wait on a FIFO planted at the path; on the
  // regular file that alone is kept it changes nothing, so it stays set.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                0644);
  if (fd < 0) return -1;
  struct stat st;
  int why = 0;
  if (fstat(fd, &st) != 0) {
    why = errno;
  } else if (!S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (why != 0) {
    close(fd);
    errno = why;
    return -1;
  }
  log->fd = fd;
  log->dev = st.st_dev;
  log->ino = st.st_ino;
  return 0;
}

}  // namespace

int PlimLogAppend(PlimOpenLog* log, const char* path, const char* data, size_t len) {
  if (log->fd >= 0 && !StillNamed(log, path)) PlimLogClose(log);
  if (log->fd < 0 && Open(log, path) != 0) return -1;
  ssize_t n;
  do {
    n = write(log->fd, data, len);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(len) ? 0 : -2;
}

void PlimLogClose(PlimOpenLog* log) {
  if (log->fd >= 0) close(log->fd);
  log->fd = -1;
  log->dev = 0;
  log->ino = 0;
}
