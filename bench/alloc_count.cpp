// A counting allocator for the benchmark, loaded with LD_PRELOAD: every
// malloc, calloc, realloc, aligned allocation and free of the process is
// counted (operator new comes through malloc), and the totals with a
// histogram of the sizes asked for are written at exit to
// "$PLIM_ALLOC_COUNT.<pid>". The benchmark runs the daemon for two numbers of
// cycles and takes the difference, so start-up and exit cancel out.
//
// It must not allocate itself: the counters are static, the report is
// formatted on the stack and written with write(2).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

// Sizes up to this are counted one by one; larger ones share the last slot.
constexpr size_t kExactSizes = 8192;

std::atomic<unsigned long> gMalloc{0}, gCalloc{0}, gRealloc{0}, gAligned{0}, gFree{0};
std::atomic<unsigned long> gBytes{0};
std::atomic<unsigned long> gSizes[kExactSizes + 1];

void CountSize(size_t size) {
  gBytes.fetch_add(size, std::memory_order_relaxed);
  gSizes[size < kExactSizes ? size : kExactSizes].fetch_add(1, std::memory_order_relaxed);
}

void Put(int fd, const char* name, unsigned long value) {
  char line[64];
  int n = snprintf(line, sizeof line, "%s %lu\n", name, value);
  if (n > 0 && write(fd, line, static_cast<size_t>(n)) < 0) return;
}

__attribute__((destructor)) void Report() {
  const char* prefix = getenv("PLIM_ALLOC_COUNT");
  if (prefix == nullptr || *prefix == '\0') return;
  char path[4096];
  if (snprintf(path, sizeof path, "%s.%d", prefix, static_cast<int>(getpid())) >= static_cast<int>(sizeof path)) {
    return;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  int saved = errno;
  Put(fd, "malloc", gMalloc.load());
  Put(fd, "calloc", gCalloc.load());
  Put(fd, "realloc", gRealloc.load());
  Put(fd, "aligned", gAligned.load());
  Put(fd, "free", gFree.load());
  Put(fd, "bytes", gBytes.load());
  for (size_t s = 0; s <= kExactSizes; ++s) {
    unsigned long n = gSizes[s].load();
    if (n == 0) continue;
    char line[64];
    int len = snprintf(line, sizeof line, "size %zu%s %lu\n", s, s == kExactSizes ? "+" : "", n);
    if (len > 0 && write(fd, line, static_cast<size_t>(len)) < 0) break;
  }
  close(fd);
  errno = saved;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  gMalloc.fetch_add(1, std::memory_order_relaxed);
  CountSize(size);
  return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
  gCalloc.fetch_add(1, std::memory_order_relaxed);
  CountSize(n * size);
  return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
  if (p == nullptr) {
    gMalloc.fetch_add(1, std::memory_order_relaxed);
  } else {
    gRealloc.fetch_add(1, std::memory_order_relaxed);
  }
  CountSize(size);
  return __libc_realloc(p, size);
}

void free(void* p) {
  if (p != nullptr) gFree.fetch_add(1, std::memory_order_relaxed);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
  gAligned.fetch_add(1, std::memory_order_relaxed);
  CountSize(size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

}  // extern "C"
