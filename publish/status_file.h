// The decision's status file: the safe decision of a cycle in words (what
// makes it unsafe, since when, when it may turn safe again), the classes and
// the cloud cover, written after the cycle's record update and tied to that
// record by its time, so readers show the reason of the very record they hold.
#ifndef PLIM_PUBLISH_STATUS_FILE_H
#define PLIM_PUBLISH_STATUS_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "publish/persistent.h"
#include "station/tvl_record.h"

// The record's cloud score counts eighths of the sky.
constexpr int kCloudScoreMax = 8;

// The cover in percent the decision's own limits give for the corrected sky
// temperature `skyPC` (hundredths of a degree): 0 at or below Clear, 75 at
// Cloudy, 100 at or above Overcast, straight between, so a sky the daemon
// calls clear reads 0 and an overcast one 75 or more. With
// CloudTemperatureRanges configured, the record's score `score` in eighths.
// -1 while the sky temperature is unknown.
double CloudCoverPercent(const sharedDataType& station, int skyPC, int score);

// Writes the status file of the cycle whose record is `record` (just
// updated) through its temporary name. Returns PlimReplaceFile's result.
int PublishStatusFile(const sharedDataType& station, const TVLPersistentRecord& record);

struct PublishedStatus {
  int64_t dataGMTTime = 0;   // the record it belongs to
  int safe = 0;              // the decision, as in the record
  std::string decision;      // "Safe", "Unsafe", or "Waiting" (the wait after an unsafe spell)
  std::vector<std::string> reasons;  // what makes it unsafe: "rain", "cloudy", ...
  std::vector<std::string> forced;   // conditions past their limit but forced safe
  std::string summary;       // the classes in words: "clear, dry, calm, dark"
  int64_t unsafeSince = 0;   // 0 while safe
  int64_t safeNoSoonerThan = 0;  // 0 while safe
  int64_t delayAfterUnsafe = 0;
  bool cloudCoverKnown = false;
  double cloudCover = 0;     // percent

  bool waiting() const { return decision == "Waiting"; }
  // The reasons joined for people: "rain, cloudy".
  std::string ReasonText() const;
};

// The status file at `path`, whole (it is replaced by a rename, never
// rewritten in place). PUBLISHED_READ_OK or the readers' failure codes; a
// file that is not the daemon's status counts as PUBLISHED_READ_SHORT.
int ReadPublishedStatus(const char* path, PublishedStatus* out, std::string* why);

// Parses the text of a status file. False, with `why`, when it is not one.
bool ParseStatusText(const std::string& text, PublishedStatus* out, std::string* why);

// The status file the daemon writes beside the record at `recordPath`: the
// one of the path table for the table's record, else the file of the same
// name in the record's directory.
std::string StatusPathBeside(const std::string& recordPath);

// The status describes the cycle of `record`.
bool StatusBelongsTo(const PublishedStatus& status, const TVLPersistentRecord& record);

#endif
