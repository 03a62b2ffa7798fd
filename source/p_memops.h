// Byte ranges, each over exactly n bytes (n = 0 touches nothing).
#ifndef PLIM_SOURCE_P_MEMOPS_H
#define PLIM_SOURCE_P_MEMOPS_H

#include <cstddef>

void *B_memcpy(void *dst, const void *src, size_t n);  // ranges may overlap
void *B_memset(void *dst, int value, size_t n);
int B_memcmp(const void *a, const void *b, size_t n);
void *B_memchr(const void *data, int ch, size_t n);
// First byte of data equal to any of the m bytes of set, or null.
void *B_memchrstr(const void *data, size_t n, const void *set, size_t m);

#endif
