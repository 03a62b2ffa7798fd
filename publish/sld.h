// The publication step of every cycle: network data file, dome CSV files,
// the removable-media log, the four one-line data files and the JSON file.
#ifndef PLIM_PUBLISH_SLD_H
#define PLIM_PUBLISH_SLD_H

#include "publish/persistent.h"
#include "station/tvl_record.h"

// Size of the one-line text buffer, terminator included.
constexpr int kSldSize = 161;

char* SaveDXferGetSLD(int safe, sharedDataType* station, TVLPersistent* persistent);
void WriteFile(const char* tempPath, const char* finalPath, const char* text, int length);

#endif
