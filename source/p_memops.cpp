// Byte ranges. Zero-length ranges touch nothing, so null pointers with n = 0
// are accepted.
#include "source/p_memops.h"

#include <cstring>

void *B_memcpy(void *dst, const void *src, size_t n) {
  // memcpy would be undefined on overlapping ranges.
  if (n) memmove(dst, src, n);
  return dst;
}

void *B_memset(void *dst, int value, size_t n) {
  if (n) memset(dst, value & 0xFF, n);
  return dst;
}

int B_memcmp(const void *a, const void *b, size_t n) { return n ? memcmp(a, b, n) : 0; }

void *B_memchr(const void *data, int ch, size_t n) {
  // Only the low byte of ch counts: -23 and 233 find the same byte.
  return n ? const_cast<void *>(memchr(data, static_cast<unsigned char>(ch), n)) : nullptr;
}

// Position in data decides, not order in set: "abc" with set "cb" gives the b. An empty set gives
// null.
void *B_memchrstr(const void *data, size_t n, const void *set, size_t m) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (size_t i = 0; i < n; ++i) {
    if (B_memchr(set, p[i], m)) return const_cast<unsigned char *>(p + i);
  }
  return nullptr;
}
