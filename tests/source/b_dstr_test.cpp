/*
 * Checks the dynamic string functions by their results, the recorded buffer size and the bytes in
 * the buffer. One sizing rule runs through the tests: a new buffer gets the text length plus 10,
 * and a write moves to a larger one only when text and terminator no longer fit. The later tests
 * follow the free-buffer flag, which tells whether the string or its caller must release the
 * buffer.
 */
#include "source/b_dstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "source/b_debug.h"
#include "source/b_mem.h"
#include "tests/source/b_test_util.h"

namespace {

// Strings from Make are destroyed in TearDown, so a test must not destroy one itself. The block
// count is taken when the fixture is built, before the body allocates; a buffer detached from its
// string has to be freed in the body or the final comparison fails.
class DynamicStringTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (tagStrData *s : made) B_StrDest(s);
    EXPECT_EQ(live, B_mem_live_blocks());
  }
  tagStrData *Make(const char *text) {
    tagStrData *s = B_StrCons(text);
    made.push_back(s);
    return s;
  }
  int live = B_mem_live_blocks();
  std::vector<tagStrData *> made;
};

TEST_F(DynamicStringTest, ConstructionLeavesTenBytesOfSlack) {
  tagStrData *five = Make("hello");
  EXPECT_EQ(5u, B_StrLen(five));
  EXPECT_EQ(15u, five->size);
  EXPECT_STREQ("hello", B_StrBuffer(five));
  EXPECT_EQ(1, B_StrGetFreeBufferFlag(five));
  tagStrData *empty = Make(nullptr);
  EXPECT_EQ(0u, B_StrLen(empty));
  EXPECT_EQ(10u, empty->size);
  EXPECT_STREQ("", B_StrBuffer(empty));
}

// Growth happens when the new length is not below the current size: 5 + 12 = 17 characters do not
// fit in 15, so the size becomes 27. A count of 0 takes the whole text, and a count beyond its
// end, such as 60 for 6 characters, stops at the terminator.
TEST_F(DynamicStringTest, WritesGrowToTheNeedPlusSlack) {
  struct Case {
    const char *start;
    bool add;
    const char *text;
    unsigned n;
    const char *result;
    unsigned size;
  } cases[] = {
      {"hello", true, "0123456789AB", 0, "hello0123456789AB", 27},
      {"hello", true, "0123456789AB", 3, "hello012", 15},
      {"hello", false, "abcdef", 3, "abc", 15},
      {"hello", false, "abcdef", 6, "abcdef", 15},
      {"hello", false, "abcdef", 60, "abcdef", 15},
      {"hello", false, "0123456789ABCDE", 0, "0123456789ABCDE", 25},
      {"hello", false, "0123456789ABCD", 0, "0123456789ABCD", 15},  // 14 < 15: fits
      {"hello", true, "", 0, "hello", 15},
  };
  for (const Case &c : cases) {
    tagStrData *s = Make(c.start);
    tagStrData *result = c.add ? B_StrAdd(s, c.text, c.n) : B_StrSet(s, c.text, c.n);
    EXPECT_EQ(s, result);
    EXPECT_STREQ(c.result, B_StrBuffer(s)) << c.text << " " << c.n;
    EXPECT_EQ(strlen(c.result), B_StrLen(s));
    EXPECT_EQ(c.size, s->size) << c.text << " " << c.n;
  }
}

TEST_F(DynamicStringTest, CopiesFromItsOwnBuffer) {
  // Ten characters get a size of 20, which cannot hold twenty and a terminator, so the append must
  // reallocate while its source is the old buffer.
  tagStrData *s = Make("abcdefghij");
  EXPECT_EQ(s, B_StrAdd(s, B_StrBuffer(s), 0));  // the buffer moves as it grows
  EXPECT_STREQ("abcdefghijabcdefghij", B_StrBuffer(s));
  EXPECT_EQ(s, B_StrSet(s, B_StrBuffer(s) + 15, 0));
  EXPECT_STREQ("fghij", B_StrBuffer(s));
}

// The limit is on the formatted text: from 2048 characters on, the call returns null and the
// string keeps its old content. The last two rows overflow too but log nothing, so the null result
// does not depend on the warning.
TEST_F(DynamicStringTest, FormatsUpTo2047Characters) {
  DebugDoDefaultFor(DEBUG_WARN, 1);
  struct Case {
    size_t length;
    int word;
    bool fits, warned;
  } cases[] = {
      {2047, 10, true, false},
      {2048, 10, false, true},
      {4000, 10, false, true},
      {2048, 0, false, false},   // warnings off
      {2048, 10 | 0x20, false, false},
  };
  for (const Case &c : cases) {
    btest::InScratchDir here;
    DebugDoSetDefault(c.word);
    tagStrData *s = Make("before");
    std::string text(c.length, 'x');
    ::testing::internal::CaptureStderr();
    tagStrData *result = B_StrPrintf(s, 0, "%s", text.c_str());
    ::testing::internal::GetCapturedStderr();
    DebugDoSetDefault(10);
    EXPECT_EQ(c.fits ? s : nullptr, result) << c.length;
    EXPECT_EQ(c.fits ? text : "before", B_StrBuffer(s));
    EXPECT_EQ(c.fits ? 2047u : 6u, B_StrLen(s));
    std::string log = here.Log();
    EXPECT_EQ(c.warned, log.find("WARNING\nMESSAGE   : SYSTEM PANIC! vsprintf() overrun.\n"
                                 "CONDITION : uLen != (StrSize)EOF && uLen < BUFFER_LEN\n"
                                 "FILE      : source/b_dstr\n") != std::string::npos)
        << c.length << " " << c.word;
  }
  DebugDoDefaultFor(DEBUG_WARN, 0);
}

TEST_F(DynamicStringTest, FormattedWritesTakeTheirFirstCharacters) {
  tagStrData *s = Make("x");
  EXPECT_EQ(s, B_StrPrintf(s, 0, "%d-%s", 42, "abc"));
  EXPECT_STREQ("42-abc", B_StrBuffer(s));
  // The count cuts the formatted result, not the arguments: 42-abc limited to 4 characters gives
  // 42-a.
  EXPECT_EQ(s, B_StrPrintf(s, 4, "%d-%s", 42, "abc"));
  EXPECT_STREQ("42-a", B_StrBuffer(s));
  EXPECT_EQ(s, B_StrAddf(s, 0, "[%s]", "k"));
  EXPECT_STREQ("42-a[k]", B_StrBuffer(s));
  EXPECT_EQ(s, B_StrAddf(s, 2, "%s", "=valor"));
  EXPECT_STREQ("42-a[k]=v", B_StrBuffer(s));
  EXPECT_EQ(9u, B_StrLen(s));
}

TEST_F(DynamicStringTest, DirectWritesAreRecountedAndShrunk) {
  tagStrData *s = Make("ab");
  char *room = B_StrGrowTo(s, 40);
  ASSERT_NE(nullptr, room);
  EXPECT_EQ(50u, s->size);
  EXPECT_EQ(room, B_StrBuffer(s));
  strcpy(room, "written directly");
  EXPECT_EQ(16u, B_StrLen(s));
  EXPECT_EQ(s, B_StrAdjustToLen(s));
  EXPECT_EQ(17u, s->size);
  EXPECT_STREQ("written directly", B_StrBuffer(s));
  EXPECT_EQ(s, B_StrAdjustToLen(s));  // within the slack: kept
  EXPECT_EQ(17u, s->size);

  // A write without a terminator is cut inside the buffer.
  room = B_StrGrowTo(s, 5);
  memset(room, 'z', s->size);
  EXPECT_EQ(s->size - 1, B_StrLen(s));

  char copy[32];
  B_StrSet(s, "duplicate", 0);
  EXPECT_STREQ("dup", B_StrDuplicate(s, copy, 3));
  EXPECT_STREQ("duplicate", B_StrDuplicate(s, copy, 0));
}

TEST_F(DynamicStringTest, KeptBufferOutlivesTheString) {
  tagStrData *s = B_StrCons("kept");
  // With the flag at 0, destruction leaves the buffer to the caller, who releases it with B_free.
  // Make is avoided because the string is destroyed here.
  B_StrSetFreeBufferFlag(s, 0);
  EXPECT_EQ(0, B_StrGetFreeBufferFlag(s));
  char *buffer = B_StrBuffer(s);
  EXPECT_EQ(0, B_StrDest(s));
  EXPECT_STREQ("kept", buffer);
  B_free(buffer);
}

TEST_F(DynamicStringTest, AStringInItsOwnersBlockGrowsIntoABlockOfItsOwn) {
  char owner[8];
  memset(owner, '#', sizeof owner);
  tagStrData s;
  // The six bytes of room hold hello and its terminator exactly; the mark in the last array byte
  // shows that nothing wrote beyond them.
  B_StrInitIn(&s, owner, 6, "hello");
  EXPECT_EQ(5u, B_StrLen(&s));
  EXPECT_EQ(owner, B_StrBuffer(&s));
  EXPECT_EQ(0, B_StrGetFreeBufferFlag(&s));
  EXPECT_EQ(live, B_mem_live_blocks()) << "the owner's room holds the first text";

  ASSERT_EQ(&s, B_StrSet(&s, "hi", 0));  // fits: stays in the room
  EXPECT_EQ(owner, B_StrBuffer(&s));
  ASSERT_EQ(&s, B_StrAdd(&s, ", and more than the room", 0));
  EXPECT_STREQ("hi, and more than the room", B_StrBuffer(&s));
  EXPECT_NE(owner, B_StrBuffer(&s));
  EXPECT_EQ(1, B_StrGetFreeBufferFlag(&s));
  EXPECT_EQ(live + 1, B_mem_live_blocks());
  EXPECT_STREQ("hi", owner) << "the owner's bytes are left as they were";
  EXPECT_EQ('#', owner[7]);
  B_StrDestIn(&s);
  EXPECT_EQ(live, B_mem_live_blocks());
}

TEST_F(DynamicStringTest, AHandedOverBufferStaysWhereItIsWhenTheStringGrows) {
  tagStrData *s = Make("kept");
  B_StrSetFreeBufferFlag(s, 0);
  char *buffer = B_StrBuffer(s);
  ASSERT_EQ(s, B_StrSet(s, "a text far longer than the buffer handed over", 0));
  EXPECT_STREQ("kept", buffer) << "the caller's block was moved or freed";
  EXPECT_NE(buffer, B_StrBuffer(s));
  EXPECT_EQ(1, B_StrGetFreeBufferFlag(s)) << "the new block is the string's";
  // TearDown releases the string with its new block; the old block became the test's own when the
  // flag was cleared.
  B_free(buffer);
}

}  // namespace
