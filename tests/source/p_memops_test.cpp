/*
 * Checks the helpers that copy, fill, compare and search byte ranges at their edges: overlap, null
 * with length zero, values wider than a byte, and zero bytes in the data.
 */
#include "source/p_memops.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ByteRangeTest, CopiesFillsComparesAndSearches) {
  char text[] = "abcdefgh";
  EXPECT_EQ(text + 2, B_memcpy(text + 2, text, 5));  // overlapping
  EXPECT_STREQ("ababcdeh", text);
  // Only the low byte counts, so this fills with z.
  EXPECT_EQ(text, B_memset(text, 0x300 + 'z', 3));
  EXPECT_STREQ("zzzbcdeh", text);
  EXPECT_EQ(nullptr, B_memcpy(nullptr, nullptr, 0));
  EXPECT_EQ(nullptr, B_memset(nullptr, 0, 0));

  struct Cmp {
    const char *a, *b;
    size_t n;
    // Bytes compare as unsigned: \x90 is above \x10.
    int sign;
  } cmps[] = {{"abc", "abd", 2, 0}, {"abc", "abd", 3, -1}, {"b", "a", 1, 1}, {"\x90", "\x10", 1, 1}, {nullptr, nullptr, 0, 0}};
  for (const Cmp &c : cmps) {
    int r = B_memcmp(c.a, c.b, c.n);
    EXPECT_EQ(c.sign, (r > 0) - (r < 0));
  }

  const char data[] = "key\0=val";  // the search is not stopped by a zero byte
  EXPECT_EQ(data + 4, B_memchr(data, '=', 8));
  EXPECT_EQ(nullptr, B_memchr(data, '=', 4));
  EXPECT_EQ(data + 5, B_memchr(data, 0x100 + 'v', 8));
  // The set has its own length: two bytes include the zero found at index 3, one byte leaves only
  // the equals sign at 4.
  EXPECT_EQ(data + 3, B_memchrstr(data, 8, "=\0", 2));
  EXPECT_EQ(data + 4, B_memchrstr(data, 8, "=\0", 1));
  EXPECT_EQ(nullptr, B_memchrstr(data, 8, "#", 1));
  EXPECT_EQ(nullptr, B_memchrstr(data, 8, "k", 0));
}

}  // namespace
