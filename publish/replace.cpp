/*
 * Puts one line on standard error for each failed step of PlimReplaceFile and still hands its
 * result code to the caller; PublishThroughTemp builds the temporary name on its own stack before
 * going the same way.
 */
#include "publish/replace.h"

#include "link/files.h"

int PublishTempPath(char* out, size_t size, const char* finalPath) {
  int n = snprintf(out, size, "%s.tmp", finalPath);
  // snprintf returns the length it wanted, terminator not counted, so n equal to size is already
  // cut short: 8 bytes hold "abc.tmp" but not "abcd.tmp".
  return (n < 0 || static_cast<size_t>(n) >= size) ? -1 : 0;
}

int PublishReplace(const char* tmpPath, const char* finalPath, const char* mode,
                   int (*writer)(FILE* out, void* context), void* context,
                   const char* openFailName, PlimReplaceHow how) {
  int r = PlimReplaceFile(tmpPath, finalPath, mode, writer, context, how);
  switch (r) {
    case PLIM_REPLACE_OPEN_FAILED:
      fprintf(stderr, "Error open write %s\n", openFailName);
      break;
    case PLIM_REPLACE_WRITE_FAILED:
      fprintf(stderr, "Error writing %s\n", tmpPath);
      break;
    case PLIM_REPLACE_RENAME_FAILED:
      fprintf(stderr, "Error renaming %s to %s\n", tmpPath, finalPath);
      break;
    default:
      break;
  }
  return r;
}

int PublishThroughTemp(const char* finalPath, const char* mode,
                       int (*writer)(FILE* out, void* context), void* context,
                       PlimReplaceHow how) {
  char tmp[kPublishPathSize];
  if (PublishTempPath(tmp, sizeof tmp, finalPath) != 0) {
    // PublishReplace is not reached from here, so the open failure is told in its words.
    fprintf(stderr, "Error open write %s\n", finalPath);
    return PLIM_REPLACE_OPEN_FAILED;
  }
  return PublishReplace(tmp, finalPath, mode, writer, context, finalPath, how);
}
