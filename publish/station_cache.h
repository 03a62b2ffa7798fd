// The current-readings record as a server beside the daemon answers from
// it: read again only when the file changed (device, inode, size,
// modification time), so a look costs one stat of it, not two reads and a
// pause. The read that does happen keeps the readers' protection against a
// half-rewritten record.
#ifndef PLIM_PUBLISH_STATION_CACHE_H
#define PLIM_PUBLISH_STATION_CACHE_H

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "publish/record_view.h"

class StationCache {
 public:
  StationCache(std::string recordPath, int64_t staleAfterSeconds)
      : path_(std::move(recordPath)), staleAfter_(staleAfterSeconds) {}

  // The record as of now, its age and staleness reckoned against `now`.
  StationView Look(int64_t now);

  // Reads of the file so far (for the tests of the cache itself).
  uint64_t reads() const { return reads_; }

 private:
  struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    bool operator==(const FileKey& o) const;
  };
  static bool KeyOf(const std::string& path, FileKey* key);

  std::string path_;
  int64_t staleAfter_;
  std::mutex mutex_;
  bool cached_ = false;
  FileKey key_;
  StationView view_;
  uint64_t reads_ = 0;
};

#endif
