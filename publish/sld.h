// The files of every cycle's publication: network data file, dome CSV files,
// the removable-media log, the four one-line data files and the JSON file.
#ifndef PLIM_PUBLISH_SLD_H
#define PLIM_PUBLISH_SLD_H

#include "publish/persistent.h"
#include "station/tvl_record.h"

// Size of the one-line text buffer, terminator included.
constexpr int kSldSize = 161;

// Everything up to the one-line files; returns the one-line text, which the
// caller stores in the current-readings record. `complete` (may be null) is
// set false when the network data file could not be written: the rest of the
// cycle's files, the JSON file included, are then left as they are.
char* SaveDXferGetSLD(int safe, sharedDataType* station, bool* complete = nullptr);
// The JSON file, from `persistent` as it stands: called once the record holds
// this cycle's update, so the file says what the other files of the cycle say.
void SaveJSONFile(TVLPersistent* persistent);
// `text` and a newline as the file at finalPath, replaced every cycle through
// tempPath; `length` > 0 takes only that many bytes of it.
void WriteFile(const char* tempPath, const char* finalPath, const char* text, int length);

#endif
