// String utilities with the code page 437 case mapping.
#include "source/b_str.h"

#include <cstdint>
#include <cstring>

#include "source/b_debug.h"
#include "source/b_mem.h"

// Maps case, compares, searches, splits into words, trims and copies zero-terminated strings.
// Conversions and comparisons share one table, kCaseMaps, built at compile time. The functions
// that measure or copy a word share Word, which deals with leading spaces and quotes. Trims work
// inside the caller's text, while the indenting, duplicating and joining functions return new
// tagged blocks.
#define B_DEBUG_SOURCE "source/b_str"

int B_STR_debug = 0;

namespace {

// The three lists run in parallel: byte 0x82 at index 1 maps to 'E' and 'e'. Accented vowels thus
// compare equal to plain ones. An added entry must go at the same index in all three.
constexpr int kAccents = 26;
// á é í ó ú, à è ì ò ù, â ê î ô û, ä ë ï ö ü, ñ, Ä, Ö, Ü, É, ç.
constexpr unsigned char acentos[kAccents] = {
    0xA0, 0x82, 0xA1, 0xA2, 0xA3, 0x85, 0x8A, 0x8D, 0x95, 0x97, 0x83, 0x88, 0x8C,
    0x93, 0x96, 0x84, 0x89, 0x8B, 0x94, 0x81, 0xA4, 0x8E, 0x99, 0x9A, 0x90, 0x87,
};
constexpr unsigned char ACENTOS_upper[kAccents] = {
    'A', 'E', 'I', 'O', 'U', 'A', 'E', 'I', 'O', 'U', 'A', 'E', 'I',
    'O', 'U', 'A', 'E', 'I', 'O', 'U', 0xA5, 'A', 'O', 'U', 'E', 0x80,
};
constexpr unsigned char ACENTOS_lower[kAccents] = {
    'a', 'e', 'i', 'o', 'u', 'a', 'e', 'i', 'o', 'u', 'a', 'e', 'i',
    'o', 'u', 'a', 'e', 'i', 'o', 'u', 0xA5, 'a', 'o', 'u', 'e', 0x80,
};

// Both mappings of every byte, made from the lists above when compiling: a
// case-insensitive comparison maps every byte it compares, and the INI
// lookups compare a name against every key of a section.
struct CaseMaps {
  unsigned char upper[256];
  unsigned char lower[256];
};

constexpr CaseMaps MakeCaseMaps() {
  CaseMaps m{};
  for (int c = 0; c < 256; ++c) {
    m.upper[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    m.lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (int i = 0; i < kAccents; ++i) {
      // Runs after the letter rule above, which left the listed bytes unchanged, and replaces that
      // result with the list's entry.
      if (acentos[i] != c) continue;
      m.upper[c] = ACENTOS_upper[i];
      m.lower[c] = ACENTOS_lower[i];
      break;
    }
  }
  return m;
}

constexpr CaseMaps kCaseMaps = MakeCaseMaps();

// The cast matters where char is signed: byte 0xA4 would be -92 and index in front of the table.
int Upper(char c) { return kCaseMaps.upper[static_cast<unsigned char>(c)]; }

// strchr also finds the terminator of set, so '\0' is ruled out first. The left trim relies on
// this to stop at the end of the text.
bool InSet(const char *set, char c) { return c != '\0' && set && strchr(set, c) != nullptr; }

const char *ShownText(const char *text) { return text ? text : "<null>"; }

// The word of text: its first byte and its length, without quotes.
const char *Word(const char *text, const char *delims, size_t *length) {
  // Only spaces are skipped, not tabs. With null delims an unquoted word runs to the end of the
  // text.
  const char *p = B_strskipspaces(text);
  if (*p == '"') {
    // Delimiters do not count inside quotes: from "ab cd",x the word is ab cd, length 5. Without a
    // closing quote the word is all the rest.
    const char *close = strchr(p + 1, '"');
    *length = close ? static_cast<size_t>(close - (p + 1)) : strlen(p + 1);
    return p + 1;
  }
  *length = strcspn(p, delims ? delims : "");
  return p;
}

}  // namespace

// Values outside 0 to 255, such as EOF, come back unchanged.
int B_toupper(int c) { return c >= 0 && c <= 255 ? kCaseMaps.upper[c] : c; }

int B_tolower(int c) { return c >= 0 && c <= 255 ? kCaseMaps.lower[c] : c; }

char *B_to_upper(char *text) {
  for (char *p = text; p && *p; ++p) *p = static_cast<char>(Upper(*p));
  return text;
}

char *B_to_lower(char *text) {
  for (char *p = text; p && *p; ++p) *p = static_cast<char>(B_tolower(static_cast<unsigned char>(*p)));
  return text;
}

int B_stricmp(const char *a, const char *b) {
  // B_strnicmp without a bound: every INI lookup compares a name against
  // the keys of a section with it, so each byte costs one test fewer.
  for (size_t i = 0;; ++i) {
    int ca = Upper(a[i]);
    int cb = Upper(b[i]);
    // Strings of different length part here, since only byte 0 maps to 0: "ab" against "abc" gives
    // 0 - 'C', which is -67.
    if (ca != cb) return ca - cb;
    if (a[i] == '\0') return 0;
  }
}

int B_strnicmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int ca = Upper(a[i]);
    int cb = Upper(b[i]);
    if (ca != cb) return ca - cb;
    if (a[i] == '\0') return 0;
  }
  // The first n bytes match, or n is 0.
  return 0;
}

char *B_strnchr(const char *text, int ch, size_t n) {
  // Unlike strchr, a search for the terminator finds nothing.
  if (ch == 0) return nullptr;
  for (size_t i = 0; i < n && text[i]; ++i) {
    if (text[i] == static_cast<char>(ch)) return const_cast<char *>(text + i);
  }
  return nullptr;
}

char *strchr_lst(const char *text, const char *set) {
  for (const char *p = text; *p; ++p) {
    if (InSet(set, *p)) return const_cast<char *>(p);
  }
  return nullptr;
}

char *B_strnchrstr(const char *text, const char *set, size_t n) {
  if (n == 0 || !text || !set || !*set) return nullptr;
  for (size_t i = 0; i < n && text[i]; ++i) {
    // n bounds the set as well as the text: with n 2, only the first two characters of set are
    // tried.
    for (size_t j = 0; j < n && set[j]; ++j) {
      if (text[i] == set[j]) return const_cast<char *>(text + i);
    }
  }
  return nullptr;
}

char *B_strskipspaces(const char *text) {
  while (*text == ' ') ++text;
  return const_cast<char *>(text);
}

char *B_strskipword(const char *text, const char *delims) {
  const char *p = B_strskipspaces(text);
  if (*p == '"') {
    const char *close = strchr(p + 1, '"');
    // Continues after the closing quote, or at the terminator when there is none.
    return const_cast<char *>(close ? close + 1 : p + strlen(p));
  }
  // A delimiter at the start is stepped over by itself. From "a,b" one call returns ",b" and the
  // next returns "b", so repeated calls keep advancing.
  if (InSet(delims, *p)) return const_cast<char *>(p + 1);
  return const_cast<char *>(p + strcspn(p, delims ? delims : ""));
}

int B_strwordlen(const char *text, const char *delims) {
  size_t length;
  Word(text, delims, &length);
  return length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
}

// dst needs B_strwordlen + 1 bytes for the same arguments, and must not overlap src because of
// memcpy.
char *B_strwordcpy(char *dst, const char *src, const char *delims) {
  size_t length;
  const char *word = Word(src, delims, &length);
  memcpy(dst, word, length);
  dst[length] = '\0';
  return dst;
}

char *B_strwordncpy(char *dst, const char *src, const char *delims, int max) {
  size_t length;
  const char *word = Word(src, delims, &length);
  // max leaves out the terminator: with max 3, hello is cut to hel and takes 4 bytes. Zero or a
  // negative max gives an empty string.
  size_t limit = max > 0 ? static_cast<size_t>(max) : 0;
  if (length > limit) length = limit;
  memcpy(dst, word, length);
  dst[length] = '\0';
  return dst;
}

char *B_strltrim(char *text, int ch) {
  if (!text) return nullptr;
  while (*text && *text == static_cast<char>(ch)) ++text;
  return text;
}

char *B_strrtrim(char *text, int ch) {
  if (!text) return nullptr;
  char *end = text + strlen(text);
  while (end > text && end[-1] == static_cast<char>(ch)) *--end = '\0';
  return text;
}

// The right trim writes terminators into the text, while the left trim only advances the pointer.
// The result may therefore point inside a block, so keep the original pointer for B_free.
char *B_strtrim(char *text, int ch) { return B_strltrim(B_strrtrim(text, ch), ch); }

char *B_strltrimstr(char *text, const char *set) {
  if (!text) return nullptr;
  while (InSet(set, *text)) ++text;
  return text;
}

char *B_strrtrimstr(char *text, const char *set) {
  if (!text) return nullptr;
  char *end = text + strlen(text);
  while (end > text && InSet(set, end[-1])) *--end = '\0';
  return text;
}

char *B_strtrimstr(char *text, const char *set) {
  return B_strltrimstr(B_strrtrimstr(text, set), set);
}

char *quita1310(char *text) {
  if (!text) return nullptr;
  // strcspn stops at the first CR or LF, or else at the terminator, so the write stays inside the
  // text. The result is the new end, not the start: "ab\r\ncd" returns offset 2.
  char *cut = text + strcspn(text, "\r\n");
  *cut = '\0';
  return cut;
}

// Writes no terminator. Returning the position after the filled bytes lets B_strindent go on
// writing from there.
void *B_strstuff(void *dst, int ch, int n) {
  if (n <= 0) return dst;
  memset(dst, ch & 0xFF, static_cast<size_t>(n));
  return static_cast<unsigned char *>(dst) + n;
}

char *B_strindent(const char *text, int indent, int skipFirst) {
  if (!text) return nullptr;
  size_t width = indent > 0 ? static_cast<size_t>(indent) : 0;
  size_t length = strlen(text);
  size_t feeds = 0;
  for (const char *p = text; *p; ++p) feeds += *p == '\n';
  // An indent after every line feed, the last one included, and before the
  // first line.
  size_t bytes;
  // For "a\nb" and indent 2 this gives 2 * 2 + 3 + 1 = 8 bytes, terminator included. With
  // skipFirst set, the first indent's share stays unused.
  if (__builtin_mul_overflow(width, feeds + 1, &bytes) ||
      __builtin_add_overflow(bytes, length + 1, &bytes))
    bytes = SIZE_MAX;
  char *out = static_cast<char *>(B_malloc_tagged(bytes, __LINE__, B_DEBUG_SOURCE));
  if (!out) return nullptr;
  char *q = out;
  if (!skipFirst) q = static_cast<char *>(B_strstuff(q, ' ', static_cast<int>(width)));
  for (const char *p = text; *p; ++p) {
    *q++ = *p;
    if (*p == '\n') q = static_cast<char *>(B_strstuff(q, ' ', static_cast<int>(width)));
  }
  *q = '\0';
  return out;
}

char *B_DupString_tagged(const char *text, int line, const char *file) {
  B_TRACE(B_STR_debug, "B_DupString_tagged( [%s],%i,[%s] )", ShownText(text), line, ShownText(file));
  if (!text) return nullptr;
  // line and file are handed on, so the block is tracked under the caller's place, not this one.
  return B_null_strdup_tagged(text, line, file);
}

void B_FreeString(char *text) {
  B_TRACE(B_STR_debug, "B_FreeString( [%s] )", ShownText(text));
  if (text) B_free(text);
}

char *B_SetString(char **slot, const char *text) {
  if (!slot) return nullptr;
  // Copied before the old text goes, in case text is the old text.
  char *copy = text ? B_null_strdup_tagged(text, __LINE__, B_DEBUG_SOURCE) : nullptr;
  // The slot must hold null or a tagged block, since its old value is released here. A null text
  // just empties the slot.
  if (*slot) B_free(*slot);
  *slot = copy;
  return copy;
}

size_t B_LenString(const char *text) { return text ? strlen(text) : 0; }

char *B_CatStrings_tagged(const char *a, const char *b, int line, const char *file) {
  size_t la = B_LenString(a);
  size_t lb = B_LenString(b);
  // Two null or empty strings give null, not an empty string, so a null result does not always
  // mean a failed request.
  if (la + lb == 0) return nullptr;
  char *out = static_cast<char *>(B_null_malloc_tagged(la + lb + 1, line, file));
  if (!out) return nullptr;
  // Either argument may be null when its length is 0, so memcpy is skipped for it.
  if (la) memcpy(out, a, la);
  if (lb) memcpy(out + la, b, lb);
  out[la + lb] = '\0';
  return out;
}
