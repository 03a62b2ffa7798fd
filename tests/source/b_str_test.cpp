/*
 * Checks case mapping, comparison, searching, word scanning, trimming, indenting and allocation of
 * strings in code page 437. Most tests are tables: a row holds the input and the expected result,
 * and where a function writes into its argument the buffer is checked as well as the returned
 * pointer. The allocation tests compare the count of live blocks before and after, so each block
 * handed out has to be released. The trace test changes the global B_STR_debug and puts it back to
 * 0.
 */
#include "source/b_str.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "source/b_debug.h"
#include "source/b_mem.h"
#include "tests/source/b_test_util.h"

namespace {

TEST(CaseMappingTest, KnowsCodePage437Letters) {
  struct Case {
    int c, upper, lower;
  } cases[] = {
      {'a', 'A', 'a'},   {'z', 'Z', 'z'},   {'M', 'M', 'm'},   {'1', '1', '1'},
      {0xA0, 'A', 'a'},  // á
      {0x82, 'E', 'e'},  // é
      {0x97, 'U', 'u'},  // ù
      {0x93, 'O', 'o'},  // ô
      {0x8B, 'I', 'i'},  // ï
      {0x8E, 'A', 'a'},  // Ä
      {0x99, 'O', 'o'},  // Ö
      {0x9A, 'U', 'u'},  // Ü
      {0x90, 'E', 'e'},  // É
      {0xA4, 0xA5, 0xA5},  // ñ gives Ñ both ways
      {0x87, 0x80, 0x80},  // ç gives Ç both ways
      {0xA5, 0xA5, 0xA5}, {0x80, 0x80, 0x80},  // Ñ and Ç stay
      {0xE1, 0xE1, 0xE1}, {'[', '[', '['},
      {-1, -1, -1},       {256, 256, 256},
  };
  // The rows with -1 and 256 lie outside the range of a byte and have to come back unchanged.
  for (const Case &c : cases) {
    EXPECT_EQ(c.upper, B_toupper(c.c)) << std::hex << c.c;
    EXPECT_EQ(c.lower, B_tolower(c.c)) << std::hex << c.c;
  }
  // The C library's mapping is left as it is.
  EXPECT_EQ(0xA0, toupper(0xA0));
  EXPECT_EQ(0xA4, tolower(0xA4));
}

TEST(CaseMappingTest, MapsTextInPlace) {
  // Accented vowels lose their accent on the way, so \x82 becomes a plain E, while \xA4 becomes
  // \xA5 and stays one letter of its own. The mapping is one byte for one byte, which is what lets
  // it work in place.
  char upper[] = "a\xA4o \x82xito";
  EXPECT_EQ(upper, B_to_upper(upper));
  EXPECT_STREQ("A\xA5O EXITO", upper);
  char lower[] = "A\xA4o \x90XITO";
  EXPECT_EQ(lower, B_to_lower(lower));
  EXPECT_STREQ("a\xA5o exito", lower);
}

// Reduces a comparison result to -1, 0 or 1, so that the table can state an order without fixing
// the size of the difference.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(ComparisonTest, IgnoresCaseAndAccents) {
  struct Case {
    const char *a, *b;
    size_t n;  // 0: B_stricmp
    int sign;
  } cases[] = {
      {"Secci\xA2n", "SECCION", 0, 0},
      {"ab", "abc", 0, -1},
      {"abc", "ab", 0, 1},
      {"", "", 0, 0},
      {"\xA4", "\xA5", 0, 0},
      {"B", "a", 0, 1},
      {"ROOTX", "root", 4, 0},
      {"ROOTX", "root", 5, 1},
      {"abc", "abd", 2, 0},
      {"x", "y", static_cast<size_t>(-1), -1},
  };
  for (const Case &c : cases) {
    // A zero n in a row selects the unbounded comparison; a bound of zero is therefore tested
    // separately below the loop. The largest size_t as bound must still let the texts decide.
    int result = c.n ? B_strnicmp(c.a, c.b, c.n) : B_stricmp(c.a, c.b);
    EXPECT_EQ(c.sign, Sign(result)) << c.a << " / " << c.b << " / " << c.n;
  }
  EXPECT_EQ(0, B_strnicmp("abc", "xyz", 0));
  // The difference is taken between the upper-case forms at the first mismatch: x equals X, then
  // 'A' - 'C' gives -2.
  EXPECT_EQ('A' - 'C', B_stricmp("xa", "Xc"));
}

TEST(SearchTest, FindsWithinBounds) {
  const char *text = "key=value;x";
  // The '=' sits at offset 3, so a bound of 4 just includes it and a bound of 3 just misses it.
  EXPECT_EQ(text + 3, B_strnchr(text, '=', 4));
  EXPECT_EQ(nullptr, B_strnchr(text, '=', 3));
  // Unlike strchr, a search for 0 does not return the terminator.
  EXPECT_EQ(nullptr, B_strnchr(text, 0, 20));
  EXPECT_EQ(nullptr, B_strnchr("a", 'b', 100));  // stops at the terminator
  // The earliest match in the text wins, not the first character of the set: '=' at offset 3 comes
  // before ';' at offset 9.
  EXPECT_EQ(text + 3, strchr_lst(text, ";="));
  EXPECT_EQ(nullptr, strchr_lst(text, ""));
  EXPECT_EQ(nullptr, strchr_lst(text, "#"));
  EXPECT_EQ(text + 3, B_strnchrstr(text, "#=;", 4));
  EXPECT_EQ(nullptr, B_strnchrstr(text, "#=;", 3));
  EXPECT_EQ(nullptr, B_strnchrstr(text, "#;=", 2));  // the set is bounded too
  EXPECT_EQ(nullptr, B_strnchrstr(text, "=", 0));
  EXPECT_EQ(nullptr, B_strnchrstr(nullptr, "=", 5));
  EXPECT_EQ(nullptr, B_strnchrstr(text, "", 5));
}

TEST(WordTest, ScansWordsAndQuotes) {
  struct Case {
    const char *text, *delims;
    int length;
    const char *word;
    // The skip stops on the delimiter after a word, or just behind a closing quote: 7 in the first
    // row. A text that begins with a delimiter has an empty word and skips that one character, so
    // "=val" gives 1 and a scanning loop still advances.
    long skip;  // offset of B_strskipword's result
  } cases[] = {
      {"  \"a b\" c", " ", 3, "a b", 7},
      {"\"open", " ", 4, "open", 5},
      {"key=val", "=", 3, "key", 3},
      {"=val", "=", 0, "", 1},
      {"  word", ",", 4, "word", 6},
      {"one two", " ", 3, "one", 3},
      {"", " ", 0, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.length, B_strwordlen(c.text, c.delims));
    char word[32];
    EXPECT_EQ(word, B_strwordcpy(word, c.text, c.delims));
    EXPECT_STREQ(c.word, word);
    EXPECT_EQ(c.text + c.skip, B_strskipword(c.text, c.delims));
  }
  char word[8];
  // The bound counts letters of the word: the leading blank and the quote are not part of it, and
  // the terminator comes on top of the two.
  EXPECT_STREQ("ab", B_strwordncpy(word, " \"abcdef\"", " ", 2));
  EXPECT_STREQ("", B_strwordncpy(word, "abc", " ", 0));
  EXPECT_STREQ("x  ", B_strskipspaces("   x  "));
}

TEST(TrimTest, CutsRunsInPlace) {
  using Trim = char *(*)(char *, const char *);
  struct Case {
    const char *name;
    Trim trim;
    const char *text, *set, *result, *left;  // left: the buffer afterwards
  } cases[] = {
      {"ltrimstr", B_strltrimstr, "   ", " ", "", "   "},
      {"ltrimstr", B_strltrimstr, " \tx ", " \t", "x ", " \tx "},
      {"rtrimstr", B_strrtrimstr, "x \t ", " \t", "x", "x"},
      {"trimstr", B_strtrimstr, " x ", " ", "x", " x"},
      {"trimstr", B_strtrimstr, " \t ", " \t", "", ""},
      {"trimstr", B_strtrimstr, "abc", "", "abc", "abc"},
  };
  // The row's text is copied into a writable buffer first, because trimming on the right puts a
  // terminator into it. Trimming on the left just moves the returned pointer, so the leading
  // characters stay in the buffer, as the left column shows.
  for (const Case &c : cases) {
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%s", c.text);
    char *result = c.trim(buffer, c.set);
    EXPECT_STREQ(c.result, result) << c.name << " [" << c.text << "]";
    EXPECT_STREQ(c.left, buffer) << c.name << " [" << c.text << "]";
  }
  char dashes[] = "--x--";
  EXPECT_STREQ("x", B_strtrim(dashes, '-'));
  EXPECT_STREQ("--x", dashes);
  char spaces[] = "  y  ";
  EXPECT_STREQ("y  ", B_strltrim(spaces, ' '));
  // Works on the same buffer as the line before and still finds both leading blanks, since the
  // left trim wrote nothing.
  EXPECT_STREQ("  y", B_strrtrim(spaces, ' '));
  EXPECT_EQ(nullptr, B_strtrim(nullptr, ' '));
  EXPECT_EQ(nullptr, B_strtrimstr(nullptr, " "));

  char line[] = "abc\r\nrest";
  // The text is cut at the carriage return and the result points to the cut; without a line ending
  // it points to the existing terminator.
  EXPECT_EQ(line + 3, quita1310(line));
  EXPECT_STREQ("abc", line);
  char plain[] = "abc";
  EXPECT_EQ(plain + 3, quita1310(plain));
}

TEST(LayoutTest, StuffsAndIndents) {
  char buffer[8] = "abcdefg";
  // Just the low byte of the fill value is stored, and no terminator follows it, so "defg" remains
  // readable. The result points behind the last byte written; a count of zero or less writes
  // nothing.
  EXPECT_EQ(buffer + 3, B_strstuff(buffer, 0x100 + '*', 3));
  EXPECT_STREQ("***defg", buffer);
  EXPECT_EQ(buffer, B_strstuff(buffer, '#', 0));
  EXPECT_EQ(buffer, B_strstuff(buffer, '#', -2));
  EXPECT_STREQ("***defg", buffer);

  struct Case {
    const char *text;
    int indent, skipFirst;
    const char *result;
  } cases[] = {
      {"abc\n", 4, 0, "    abc\n    "},  // the block holds the final indent
      {"a\nb", 2, 1, "a\n  b"},
      {"a\n\n", 3, 0, "   a\n   \n   "},
      {"", 3, 0, "   "},
      {"x", 0, 0, "x"},
  };
  for (const Case &c : cases) {
    char *indented = B_strindent(c.text, c.indent, c.skipFirst);
    EXPECT_STREQ(c.result, indented);
    // Has to come before B_free, while the block can still be examined.
    EXPECT_EQ(0, B_test_all_pointers());  // nothing written past the block
    B_free(indented);
  }
}

TEST(AllocatingTest, DuplicatesConcatenatesAndReplaces) {
  int live = B_mem_live_blocks();
  char *dup = B_DupString("texto");
  EXPECT_STREQ("texto", dup);
  EXPECT_EQ(nullptr, B_DupString(nullptr));
  char *cat = B_CatStrings("ab", "cd");
  EXPECT_STREQ("abcd", cat);
  char *half = B_CatStrings(nullptr, "cd");
  EXPECT_STREQ("cd", half);
  EXPECT_EQ(nullptr, B_CatStrings(nullptr, nullptr));
  // Two empty texts give null, not an empty block, so there is nothing to free here.
  EXPECT_EQ(nullptr, B_CatStrings("", ""));
  EXPECT_EQ(5u, B_LenString(dup));
  EXPECT_EQ(0u, B_LenString(nullptr));

  char *slot = nullptr;
  EXPECT_STREQ("uno", B_SetString(&slot, "uno"));
  // The old text is also the source here, so it must not be released before it has been copied.
  EXPECT_STREQ("uno", B_SetString(&slot, slot));  // its own text
  // Setting null releases the old text and clears the slot, which is why slot needs no
  // B_FreeString at the end.
  EXPECT_EQ(nullptr, B_SetString(&slot, nullptr));
  EXPECT_EQ(nullptr, slot);
  EXPECT_EQ(nullptr, B_SetString(nullptr, "x"));

  B_FreeString(dup);
  B_FreeString(cat);
  B_FreeString(half);
  B_FreeString(nullptr);
  EXPECT_EQ(live, B_mem_live_blocks());
}

TEST(AllocatingTest, TracesWhenItsWordAllows) {
  btest::InScratchDir dir;
  ::testing::internal::CaptureStderr();
  // Allocated before tracing is turned on and freed with 0x40 added to the word, so its text must
  // not turn up in the log at either end of its life.
  char *quiet = B_DupString_tagged("q", 1, "f");
  B_STR_debug = 10;
  char *loud = B_DupString_tagged("x", 5, nullptr);
  B_FreeString(loud);
  B_STR_debug = 10 | 0x40;
  B_FreeString(quiet);
  // The word is global; leaving it set would make later tests write traces.
  B_STR_debug = 0;
  ::testing::internal::GetCapturedStderr();
  std::string log = dir.Log();
  EXPECT_NE(std::string::npos, log.find(" - source/b_str("));
  EXPECT_NE(std::string::npos, log.find(") - B_DupString_tagged( [x],5,[<null>] )\n"));
  EXPECT_NE(std::string::npos, log.find(") - B_FreeString( [x] )\n"));
  EXPECT_EQ(std::string::npos, log.find("[q]"));
}

}  // namespace
