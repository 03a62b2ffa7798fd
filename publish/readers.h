// Reading the published files from another process (plim-data, the network
// servers): whole or not at all, never half a rewrite, never blocked by a
// FIFO planted at a known name.
#ifndef PLIM_PUBLISH_READERS_H
#define PLIM_PUBLISH_READERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "publish/histdata.h"
#include "publish/persistent.h"

// The station's unknown values as they land in the record and the history
// (the light value carries its own in the record).
constexpr int kRecordUnknownSky = kUnknownSky;
constexpr int kRecordUnknownTemp = kUnknownTemp;
constexpr int kRecordUnknownRain = kUnknownRainFreq;
constexpr int kRecordUnknownWind = kUnknownWind;
constexpr int kRecordUnknownHum = kUnknownHum;

// A record dated this far ahead of the reader's clock was written before the
// clock went back: its age says nothing, so it counts as stale.
constexpr int64_t kRecordFutureToleranceSeconds = 5;

enum PublishedReadResult {
  PUBLISHED_READ_OK = 0,
  PUBLISHED_READ_MISSING = -1,      // cannot be opened
  PUBLISHED_READ_NOT_REGULAR = -2,  // a FIFO, a device, a directory
  PUBLISHED_READ_SHORT = -3,        // fewer bytes than a record / not whole samples
  PUBLISHED_READ_UNSTABLE = -4,     // rewritten under every attempt
  PUBLISHED_READ_INCOMPLETE = -5,   // history: no flag saying it is complete
};

// The current-readings record at `path`: one read of the 384 bytes, repeated
// until two reads in a row agree, so a read crossing the daemon's rewrite is
// never taken. `why` (may be null) gets a line for people on failure.
int ReadPublishedRecord(const char* path, TVLPersistentRecord* out, std::string* why);

// The history file at `histPath`, newest sample first, taken only while
// `flagPath` says "Done!" before and after the read and the file did not
// change meanwhile.
int ReadPublishedHistory(const char* histPath, const char* flagPath,
                         std::vector<TVLHistSample>* out, std::string* why);

// The whole text of the small file at `path` that the daemon replaces by a
// rename, read up to one byte past `maxBytes`: a text longer than maxBytes
// is from a file larger than any the daemon writes. PUBLISHED_READ_OK, or
// the failure to open it with `why` (may be null) a line for people.
int ReadPublishedText(const char* path, size_t maxBytes, std::string* out, std::string* why);

// Seconds from the record's time to `now` (negative: dated in the future).
int64_t RecordAgeSeconds(const TVLPersistentRecord& record, int64_t now);

// Older than `maxAgeSeconds`, or dated ahead of the clock by more than the
// tolerance: the record no longer tells the present.
bool RecordIsStale(int64_t ageSeconds, int64_t maxAgeSeconds);

#endif
