#include "link/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

PlimFileHooks gHooks = {nullptr, nullptr};

int FlagsForMode(const char* mode, int* flags) {
  if (strcmp(mode, "r") == 0) {
    *flags = O_RDONLY;
  } else if (strcmp(mode, "w") == 0) {
    *flags = O_WRONLY | O_CREAT | O_TRUNC;
  } else if (strcmp(mode, "a") == 0) {
    *flags = O_WRONLY | O_CREAT | O_APPEND;
  } else if (strcmp(mode, "a+") == 0) {
    *flags = O_RDWR | O_CREAT | O_APPEND;
  } else {
    return -1;
  }
  return 0;
}

}  // namespace

FILE* PlimFopen(const char* path, const char* mode) {
  return gHooks.open ? gHooks.open(path, mode) : fopen(path, mode);
}

int PlimRename(const char* from, const char* to) {
  return gHooks.rename ? gHooks.rename(from, to) : rename(from, to);
}

FILE* PlimFopenNoFollow(const char* path, const char* mode) {
  int flags = 0;
  if (FlagsForMode(mode, &flags) != 0) return nullptr;
  int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (f == nullptr) close(fd);
  return f;
}

FILE* PlimCreateExclusive(const char* path) {
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  if (f == nullptr) close(fd);
  return f;
}

int PlimReplaceFile(const char* tmpPath, const char* finalPath, const char* mode,
                    int (*writer)(FILE* out, void* context), void* context) {
  FILE* out = PlimFopen(tmpPath, mode);
  if (out == nullptr) return PLIM_REPLACE_OPEN_FAILED;
  bool ok = writer(out, context) == 0;
  if (fflush(out) != 0 || ferror(out)) ok = false;
  if (fclose(out) != 0) ok = false;
  if (!ok) {
    // A short file renamed over a good one is the loss the temporary name is
    // there to prevent.
    unlink(tmpPath);
    return PLIM_REPLACE_WRITE_FAILED;
  }
  if (PlimRename(tmpPath, finalPath) != 0) return PLIM_REPLACE_RENAME_FAILED;
  return PLIM_REPLACE_OK;
}

void PlimSetFilesForTest(const PlimFileHooks* hooks) {
  gHooks = hooks ? *hooks : PlimFileHooks{nullptr, nullptr};
}
