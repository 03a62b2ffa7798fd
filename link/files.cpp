#include "link/files.h"

#include "source/p_files.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

PlimFileHooks gHooks = {nullptr, nullptr};

int Refuse(int fd, int why) {
  close(fd);
  errno = why;
  return -1;
}

FILE* StreamOn(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (f == nullptr) close(fd);
  return f;
}

FILE* OpenStream(const char* path, const char* mode, int extraFlags, mode_t createMode) {
  int flags = 0;
  if (B_fopen_flags(mode, &flags) != 0) {
    errno = EINVAL;
    return nullptr;
  }
  return StreamOn(PlimOpenRegular(path, flags | extraFlags, createMode), mode);
}

}  // namespace

int PlimOpenRegular(const char* path, int flags, mode_t createMode) {
  return B_open_regular(path, flags, createMode);
}

int PlimPathOpens(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

int PlimPathExists(const char* path) { return faccessat(AT_FDCWD, path, F_OK, 0) == 0 ? 1 : 0; }

int PlimOpenAppendRegular(const char* path, bool noFollow, struct stat* st) {
  // O_NONBLOCK spares the open a wait on a FIFO; on the regular file that is
  // all this descriptor is kept for it changes nothing, so it stays set.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                          (noFollow ? O_NOFOLLOW : 0),
                0644);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0) return Refuse(fd, errno);
  if (!S_ISREG(st->st_mode)) return Refuse(fd, S_ISDIR(st->st_mode) ? EISDIR : EINVAL);
  return fd;
}

int PlimAppendRegular(const char* path, bool noFollow, const char* data, size_t len) {
  struct stat st;
  int fd = PlimOpenAppendRegular(path, noFollow, &st);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = write(fd, data, len);
  } while (n < 0 && errno == EINTR);
  int saved = errno;
  close(fd);
  errno = saved;
  return n == static_cast<ssize_t>(len) ? 0 : -2;
}

FILE* PlimFopen(const char* path, const char* mode) {
  if (gHooks.open) return gHooks.open(path, mode);
  return OpenStream(path, mode, 0, 0666);
}

int PlimRename(const char* from, const char* to) {
  return gHooks.rename ? gHooks.rename(from, to) : rename(from, to);
}

FILE* PlimFopenNoFollow(const char* path, const char* mode) {
  if (gHooks.open) return gHooks.open(path, mode);
  return OpenStream(path, mode, O_NOFOLLOW, 0644);
}

namespace {

// O_CREAT with O_EXCL succeeds only by making a new regular file: nothing
// planted at the name (a FIFO, a device, a link) is ever opened, so neither
// the check of its kind nor O_NONBLOCK is needed. One system call, made for
// every file replaced every cycle.
int CreateNew(const char* path, mode_t createMode) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, createMode);
}

}  // namespace

int PlimCreateFresh(const char* path, mode_t createMode) {
  int fd = CreateNew(path, createMode);
  if (fd >= 0 || errno != EEXIST) return fd;
  // A temporary left by a kill, or something planted: only the name goes.
  if (unlink(path) != 0 && errno != ENOENT) return -1;
  // Planted again in between, it fails here and the next cycle tries again.
  return CreateNew(path, createMode);
}

FILE* PlimCreateExclusive(const char* path) { return StreamOn(PlimCreateFresh(path, 0644), "w"); }

namespace {

// On ext4 a rename over an existing file pushes the new file's data to the
// device at once (auto_da_alloc): a block allocated, a write issued, and the
// block freed again when the next cycle replaces the file. Elsewhere (tmpfs,
// the packaged layout) a rename is the cheaper way. Whether a file system is
// ext4 is asked once per published path, on the new file's descriptor; a
// file system mounted under a path later only costs that way's speed.
constexpr long kExt4Magic = 0xEF53;
// Slots for the paths asked about: far more than the daemon publishes.
constexpr int kMemoSlots = 32;
struct ExchangeMemo {
  unsigned long long pathHash;
  bool known;
  bool exchange;
};
ExchangeMemo gExchangeMemo[kMemoSlots];
bool gExchangeEverywhere = false;

unsigned long long HashOf(const char* text) {
  unsigned long long h = 14695981039346656037ULL;  // FNV-1a
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    h = (h ^ *p) * 1099511628211ULL;
  }
  return h;
}

// The slot of `h`, or a free one, or (all taken) the first probed.
ExchangeMemo& MemoOf(unsigned long long h) {
  // The high bits: the low ones of FNV-1a depend on the low bits alone.
  unsigned start = static_cast<unsigned>(h >> 40) % kMemoSlots;
  for (unsigned i = 0; i < kMemoSlots; ++i) {
    ExchangeMemo& m = gExchangeMemo[(start + i) % kMemoSlots];
    if (!m.known || m.pathHash == h) return m;
  }
  return gExchangeMemo[start];
}

bool ExchangeWanted(const char* finalPath, int fd) {
  if (gExchangeEverywhere) return true;
  unsigned long long h = HashOf(finalPath);
  ExchangeMemo& m = MemoOf(h);
  if (!m.known || m.pathHash != h) {
    struct statfs fs;
    m.exchange = fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == kExt4Magic;
    m.pathHash = h;
    m.known = true;
  }
  return m.exchange;
}

// tmpPath's file put at finalPath without a rename over the old one: the
// names exchanged, then the old file (now at tmpPath) removed. 0, or -1 with
// finalPath as it was.
int ExchangeIn(const char* tmpPath, const char* finalPath) {
  // Nothing at finalPath yet, or a file system without the exchange.
  if (renameat2(AT_FDCWD, tmpPath, AT_FDCWD, finalPath, RENAME_EXCHANGE) != 0) {
    return rename(tmpPath, finalPath);
  }
  if (unlink(tmpPath) == 0 || errno == ENOENT) return 0;
  // A directory came back from finalPath, which a rename would not have
  // taken: it goes back, and the replacement fails as the rename would.
  int saved = errno;
  renameat2(AT_FDCWD, tmpPath, AT_FDCWD, finalPath, RENAME_EXCHANGE);
  errno = saved;
  return -1;
}

// How the file at tmpPath, open as `fd`, is put at finalPath.
bool ByExchange(const char* finalPath, int fd, PlimReplaceHow how) {
  return how == PLIM_REPLACE_TRANSIENT && gHooks.rename == nullptr && ExchangeWanted(finalPath, fd);
}

int PutInPlace(const char* tmpPath, const char* finalPath, bool exchange) {
  return exchange ? ExchangeIn(tmpPath, finalPath) : PlimRename(tmpPath, finalPath);
}

// A replaced file is composed here and then written with one call. Every
// published file is far smaller; a larger one goes through a stream.
constexpr long kComposeRoom = 64 * 1024;
char gCompose[kComposeRoom];
// A stream on gCompose, made at the first replacement and kept: the cycle
// then allocates nothing to publish.
FILE* gComposer = nullptr;

// What `writer` writes, composed in gCompose: its length, or -1 when the
// writer failed or the text did not fit.
long Compose(int (*writer)(FILE* out, void* context), void* context) {
  if (gComposer == nullptr) {
    gComposer = fmemopen(gCompose, sizeof gCompose, "w");
    if (gComposer == nullptr) return -1;
    // Straight into gCompose, without a buffer of the stream's own.
    setvbuf(gComposer, nullptr, _IONBF, 0);
  }
  rewind(gComposer);
  int r = writer(gComposer, context);
  if (fflush(gComposer) != 0 || ferror(gComposer) || r != 0) return -1;
  long n = ftell(gComposer);
  // The stream keeps a byte for a terminator: text that reaches it may be cut.
  if (n < 0 || n >= kComposeRoom - 1) return -1;
  return n;
}

// The composed text as the whole of `tmpPath`, created afresh; one write.
// A PLIM_REPLACE_* result; a failed write removes the file again.
int WriteComposed(const char* tmpPath, long len, const char* finalPath, PlimReplaceHow how,
                  bool* exchange) {
  int fd = PlimCreateFresh(tmpPath, 0666);
  if (fd < 0) return PLIM_REPLACE_OPEN_FAILED;
  *exchange = ByExchange(finalPath, fd, how);
  ssize_t n;
  do {
    n = write(fd, gCompose, static_cast<size_t>(len));
  } while (n < 0 && errno == EINTR);
  bool ok = n == len;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(tmpPath);
    return PLIM_REPLACE_WRITE_FAILED;
  }
  return PLIM_REPLACE_OK;
}

}  // namespace

int PlimReplaceFile(const char* tmpPath, const char* finalPath, const char* mode,
                    int (*writer)(FILE* out, void* context), void* context, PlimReplaceHow how) {
  // A test's stream stands in for the file only on the streamed way.
  long len = gHooks.open ? -1 : Compose(writer, context);
  bool exchange = false;
  if (len >= 0) {
    int r = WriteComposed(tmpPath, len, finalPath, how, &exchange);
    if (r != PLIM_REPLACE_OK) return r;
    if (PutInPlace(tmpPath, finalPath, exchange) != 0) return PLIM_REPLACE_RENAME_FAILED;
    return PLIM_REPLACE_OK;
  }
  FILE* out = gHooks.open ? gHooks.open(tmpPath, mode) : StreamOn(PlimCreateFresh(tmpPath, 0666), mode);
  if (out == nullptr) return PLIM_REPLACE_OPEN_FAILED;
  exchange = ByExchange(finalPath, fileno(out), how);
  bool ok = writer(out, context) == 0;
  if (fflush(out) != 0 || ferror(out)) ok = false;
  if (fclose(out) != 0) ok = false;
  if (!ok) {
    // A short file renamed over a good one is the loss the temporary name is
    // there to prevent.
    unlink(tmpPath);
    return PLIM_REPLACE_WRITE_FAILED;
  }
  if (PutInPlace(tmpPath, finalPath, exchange) != 0) return PLIM_REPLACE_RENAME_FAILED;
  return PLIM_REPLACE_OK;
}

void PlimSetFilesForTest(const PlimFileHooks* hooks) {
  gHooks = hooks ? *hooks : PlimFileHooks{nullptr, nullptr};
}

void PlimExchangeEverywhereForTest(bool on) { gExchangeEverywhere = on; }
