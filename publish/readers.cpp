#include "publish/readers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/files.h"

namespace {

// Two reads agreeing within these many tries: the daemon rewrites the record
// about once a second, so a second try nearly always settles it.
constexpr int kRecordReadAttempts = 8;
// Between the two reads: a writer descheduled in the middle of its copy
// leaves the same torn bytes for two reads in quick succession.
constexpr int kRecordSettleUs = 200;
// The flag file holds five bytes; anything longer is not the daemon's.
constexpr size_t kFlagReadMax = 16;
const char kFlagText[] = "Done!";

void Tell(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

std::string Errno(const char* path) { return std::string(path) + ": " + strerror(errno); }

// Through the file seam: opened without blocking (a FIFO at the name would
// hold open() for good) and kept only when it is a regular file.
int OpenRegular(const char* path, struct stat* st, int* result, std::string* why) {
  int fd = PlimOpenRegular(path, O_RDONLY, 0);
  if (fd < 0) {
    // The seam tells a name that is not a regular file by these two.
    const bool notRegular = errno == EINVAL || errno == EISDIR;
    *result = notRegular ? PUBLISHED_READ_NOT_REGULAR : PUBLISHED_READ_MISSING;
    Tell(why, notRegular ? std::string(path) + " is not a regular file" : Errno(path));
    return -1;
  }
  if (fstat(fd, st) != 0) {
    *result = PUBLISHED_READ_MISSING;
    Tell(why, Errno(path));
    close(fd);
    return -1;
  }
  return fd;
}

ssize_t ReadAllAt(int fd, void* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, static_cast<char*>(buf) + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The flag's own state when it says the history is complete.
bool FlagSaysDone(const char* flagPath, struct stat* st, std::string* why) {
  int result = 0;
  int fd = OpenRegular(flagPath, st, &result, why);
  if (fd < 0) return false;
  char text[kFlagReadMax];
  ssize_t n = ReadAllAt(fd, text, sizeof text);
  close(fd);
  bool done = n == static_cast<ssize_t>(sizeof kFlagText - 1) &&
              memcmp(text, kFlagText, sizeof kFlagText - 1) == 0;
  if (!done) Tell(why, std::string(flagPath) + " does not say the history is complete");
  return done;
}

}  // namespace

int ReadPublishedRecord(const char* path, TVLPersistentRecord* out, std::string* why) {
  struct stat st;
  int result = PUBLISHED_READ_OK;
  int fd = OpenRegular(path, &st, &result, why);
  if (fd < 0) return result;
  TVLPersistentRecord first, second;
  result = PUBLISHED_READ_UNSTABLE;
  ssize_t n = ReadAllAt(fd, &first, sizeof first);
  for (int i = 0; i < kRecordReadAttempts && n == static_cast<ssize_t>(sizeof first); ++i) {
    usleep(kRecordSettleUs);
    ssize_t m = ReadAllAt(fd, &second, sizeof second);
    if (m != static_cast<ssize_t>(sizeof second)) {
      n = m;
      break;
    }
    if (memcmp(&first, &second, sizeof first) == 0) {
      result = PUBLISHED_READ_OK;
      break;
    }
    first = second;
  }
  close(fd);
  if (n < 0) {
    Tell(why, Errno(path));
    return PUBLISHED_READ_MISSING;
  }
  if (n != static_cast<ssize_t>(sizeof first)) {
    Tell(why, std::string(path) + " holds " + std::to_string(n) + " of the " +
                  std::to_string(sizeof first) + " bytes of a record");
    return PUBLISHED_READ_SHORT;
  }
  if (result != PUBLISHED_READ_OK) {
    Tell(why, std::string(path) + " changed under every read");
    return result;
  }
  *out = first;
  return PUBLISHED_READ_OK;
}

int ReadPublishedHistory(const char* histPath, const char* flagPath,
                         std::vector<TVLHistSample>* out, std::string* why) {
  struct stat flagBefore, flagAfter, before, after;
  if (!FlagSaysDone(flagPath, &flagBefore, why)) return PUBLISHED_READ_INCOMPLETE;
  int result = PUBLISHED_READ_OK;
  int fd = OpenRegular(histPath, &before, &result, why);
  if (fd < 0) return result;
  const off_t size = before.st_size;
  const off_t sampleSize = static_cast<off_t>(sizeof(TVLHistSample));
  if (size <= 0 || size % sampleSize != 0 || size > kHistSlots * sampleSize) {
    close(fd);
    Tell(why, std::string(histPath) + " holds " + std::to_string(size) +
                  " bytes, not 1 to " + std::to_string(kHistSlots) + " whole samples");
    return PUBLISHED_READ_SHORT;
  }
  std::vector<TVLHistSample> samples(static_cast<size_t>(size / sampleSize));
  ssize_t n = ReadAllAt(fd, samples.data(), static_cast<size_t>(size));
  bool same = fstat(fd, &after) == 0 && SameFile(before, after);
  close(fd);
  if (n != static_cast<ssize_t>(size)) {
    Tell(why, std::string(histPath) + " ended early");
    return PUBLISHED_READ_SHORT;
  }
  // A save that began meanwhile removed the flag or rewrote the file.
  if (!same || !FlagSaysDone(flagPath, &flagAfter, why) || !SameFile(flagBefore, flagAfter)) {
    Tell(why, std::string(histPath) + " was being rewritten");
    return PUBLISHED_READ_UNSTABLE;
  }
  *out = std::move(samples);
  return PUBLISHED_READ_OK;
}

int ReadPublishedText(const char* path, size_t maxBytes, std::string* out, std::string* why) {
  struct stat st;
  int result = 0;
  int fd = OpenRegular(path, &st, &result, why);
  if (fd < 0) return result;
  std::string text(maxBytes + 1, '\0');
  ssize_t n = ReadAllAt(fd, &text[0], text.size());
  close(fd);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  *out = std::move(text);
  return PUBLISHED_READ_OK;
}

int64_t RecordAgeSeconds(const TVLPersistentRecord& record, int64_t now) {
  int64_t age = 0;
  // A damaged file may hold any time at all.
  if (__builtin_sub_overflow(now, record.dataGMTTime, &age)) {
    return record.dataGMTTime < 0 ? INT64_MAX : INT64_MIN;
  }
  return age;
}

bool RecordIsStale(int64_t ageSeconds, int64_t maxAgeSeconds) {
  return ageSeconds > maxAgeSeconds || ageSeconds < -kRecordFutureToleranceSeconds;
}
