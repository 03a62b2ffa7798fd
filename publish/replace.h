// Replacing a published file through its temporary name, with the failures
// told on standard error, so every publisher reports them alike.
#ifndef PLIM_PUBLISH_REPLACE_H
#define PLIM_PUBLISH_REPLACE_H

#include <cstddef>
#include <cstdio>

#include "link/files.h"

// Room for any path of the table with a suffix.
constexpr int kPublishPathSize = 4096;

// `finalPath` with ".tmp" appended into `out`. 0, or -1 when it does not fit.
int PublishTempPath(char* out, size_t size, const char* finalPath);

// PlimReplaceFile with the failures printed: "Error open write %s\n" with
// `openFailName`, "Error writing %s\n" with the temporary path,
// "Error renaming %s to %s\n". Returns PlimReplaceFile's result.
int PublishReplace(const char* tmpPath, const char* finalPath, const char* mode,
                   int (*writer)(FILE* out, void* context), void* context,
                   const char* openFailName, PlimReplaceHow how = PLIM_REPLACE_DURABLE);

// PublishReplace of `finalPath` through its temporary name, an open failure
// told with `finalPath`. A path with no room for the suffix counts as one.
int PublishThroughTemp(const char* finalPath, const char* mode,
                       int (*writer)(FILE* out, void* context), void* context,
                       PlimReplaceHow how = PLIM_REPLACE_DURABLE);

#endif
