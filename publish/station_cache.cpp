#include "publish/station_cache.h"

#include <sys/stat.h>

#include "publish/readers.h"

bool StationCache::FileKey::operator==(const FileKey& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec;
}

bool StationCache::KeyOf(const std::string& path, FileKey* key) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  key->dev = st.st_dev;
  key->ino = st.st_ino;
  key->size = st.st_size;
  key->mtime = st.st_mtim;
  return true;
}

StationView StationCache::Look(int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  FileKey before;
  const bool known = KeyOf(path_, &before);
  if (!known || !cached_ || !(before == key_)) {
    ++reads_;
    // With the status file the daemon writes after the record, so the
    // answers tell the reason of the very decision they hold.
    const std::string statusPath = StatusPathBeside(path_);
    view_ = LookAtStationAndStatus(path_, statusPath, staleAfter_, now);
    // Kept only when the file stood still across the read; a rewrite that
    // began meanwhile makes the next request read again. The daemon writes
    // once a cycle, far apart from the file system's time steps, so every
    // rewrite moves the modification time. A status not yet of this record
    // (the daemon writes it just after) is looked for again next time.
    FileKey after, status;
    const bool statusSettled = view_.statusRead || !KeyOf(statusPath, &status);
    cached_ = known && view_.readable && statusSettled && KeyOf(path_, &after) && after == before;
    key_ = before;
    return view_;
  }
  StationView v = view_;
  v.ageSeconds = RecordAgeSeconds(v.record, now);
  v.stale = RecordIsStale(v.ageSeconds, staleAfter_);
  return v;
}
