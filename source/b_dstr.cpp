// Dynamic strings.
#include "source/b_dstr.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "source/b_buffer.h"
#include "source/b_debug.h"
#include "source/b_mem.h"

// Keeps text in a heap block, with its size, cached length and ownership in tagStrData. Setting,
// appending and formatting all end in Put(), which gets room from Grow(), copies and terminates;
// formatted text is first built in the shared pchBuffer. A caller who wants to write directly asks
// B_StrGrowTo() for the buffer, which marks the length stale, and B_StrLen() recounts it when next
// needed. freeBuffer decides whether the block may be resized and released here.
#define B_DEBUG_SOURCE "source/b_dstr"

namespace {

// Room for n characters and the terminator: grows to n + slack when the
// buffer is too small. False (the string unchanged) when memory runs out.
bool Grow(tagStrData *str, size_t n) {
  // Equality is not enough, as the terminator needs a byte too: 16 characters do not fit a block
  // of 16, which becomes one of 26.
  if (n < str->size) return true;
  if (n > UINT_MAX - B_STR_SLACK) return false;
  char *grown;
  if (str->freeBuffer) {
    grown = static_cast<char *>(B_null_realloc(str->buffer, n + B_STR_SLACK));
  } else {
    // A buffer that is not the string's own (its owner's block, or handed
    // over to the caller) is left where it is: the text moves to a block of
    // the string's.
    grown = static_cast<char *>(B_null_malloc_tagged(n + B_STR_SLACK, __LINE__, B_DEBUG_SOURCE));
    // The whole block is copied, not just length characters, so that a stale length or an offset
    // saved by Put() stays usable. It fits, because n is at least size at this point.
    if (grown) memcpy(grown, str->buffer, str->size);
  }
  if (!grown) return false;
  // The fields change only once the new block exists, which is what leaves the string unchanged on
  // failure.
  str->freeBuffer = 1;
  str->buffer = grown;
  str->size = static_cast<unsigned>(n + B_STR_SLACK);
  return true;
}

// Characters of text to use: n, or all of it when n is 0 or not below its
// length.
size_t Take(const char *text, unsigned n) {
  // strlen() runs even when n is given, so text must be terminated however few characters are
  // wanted.
  size_t length = strlen(text);
  return n == 0 || n >= length ? length : n;
}

// Writes count characters of text at offset at. The text may lie inside the
// string's own buffer, which growth can move.
tagStrData *Put(tagStrData *str, size_t at, const char *text, size_t count) {
  // The position is saved before Grow(), because afterwards text may point into a released block.
  // Addresses are compared as integers, since ordering pointers into unrelated blocks gives no
  // dependable result.
  uintptr_t begin = reinterpret_cast<uintptr_t>(str->buffer);
  uintptr_t where = reinterpret_cast<uintptr_t>(text);
  bool inside = where >= begin && where < begin + str->size;
  size_t offset = inside ? where - begin : 0;
  if (at + count > UINT_MAX || !Grow(str, at + count)) return nullptr;
  const char *src = inside ? str->buffer + offset : text;
  // Source and target can overlap, hence memmove(), and the terminator comes last. Appending "abc"
  // to itself copies 3 characters to offset 3 and only then ends the text at 6.
  if (count) memmove(str->buffer + at, src, count);
  str->buffer[at + count] = '\0';
  str->length = static_cast<unsigned>(at + count);
  str->stale = 0;
  return str;
}

// The formatted text in pchBuffer, its length in *length; false when it
// does not fit.
bool Format(size_t *length, const char *format, va_list args) {
  // vsnprintf() returns the length the text needs, so 2048 or more means it was cut, while 2047
  // still fits with its terminator. No argument may point into pchBuffer, which is overwritten
  // even on failure.
  int uLen = vsnprintf(pchBuffer, BUFFER_LEN, format, args);
  if (uLen < 0 || uLen >= BUFFER_LEN) {
    B_WARN_TEXT(DebugDoGetDefault(), uLen != EOF && uLen < BUFFER_LEN,
                "uLen != (StrSize)EOF && uLen < BUFFER_LEN", "SYSTEM PANIC! vsprintf() overrun.");
    return false;
  }
  *length = static_cast<size_t>(uLen);
  return true;
}

}  // namespace

// Both blocks are tagged with the caller's file and line, so they are traced to the place that
// made the string. "hello" gets length 5 and a block of 15 bytes; null text counts as empty.
tagStrData *B_StrCons_tagged(const char *text, const char *file, int line) {
  if (!text) text = "";
  size_t length = strlen(text);
  if (length > UINT_MAX - B_STR_SLACK) return nullptr;
  tagStrData *str = static_cast<tagStrData *>(B_null_malloc_tagged(sizeof(tagStrData), line, file));
  if (!str) return nullptr;
  str->buffer = static_cast<char *>(B_null_malloc_tagged(length + B_STR_SLACK, line, file));
  if (!str->buffer) {
    B_free(str);
    return nullptr;
  }
  memcpy(str->buffer, text, length + 1);
  str->length = static_cast<unsigned>(length);
  str->size = static_cast<unsigned>(length + B_STR_SLACK);
  str->stale = 0;
  str->freeBuffer = 1;
  return str;
}

int B_StrDest(tagStrData *strDest) {
  B_ASSERT(DebugDoGetDefault(), strDest != NULL, "Null!");
  if (!strDest) return 0;
  // With freeBuffer clear the buffer outlives the header, so a caller can keep the text after the
  // string is gone.
  if (strDest->freeBuffer && strDest->buffer) B_free(strDest->buffer);
  B_free(strDest);
  return 0;
}

void B_StrInitIn(tagStrData *str, char *buffer, unsigned room, const char *text) {
  if (!text) text = "";
  size_t length = strlen(text);
  B_ASSERT(DebugDoGetDefault(), length < room, "Out of order!");
  memcpy(buffer, text, length + 1);
  str->length = static_cast<unsigned>(length);
  str->size = room;
  str->stale = 0;
  // Stops Grow(), B_StrAdjustToLen() and B_StrDestIn() from resizing or freeing the owner's
  // memory.
  str->freeBuffer = 0;
  str->buffer = buffer;
}

void B_StrDestIn(tagStrData *str) {
  B_ASSERT(DebugDoGetDefault(), str != NULL, "Null!");
  if (str && str->freeBuffer && str->buffer) B_free(str->buffer);
}

unsigned B_StrLen(tagStrData *str) {
  B_ASSERT(DebugDoGetDefault(), str != NULL, "Null!");
  if (!str) return 0;
  if (str->stale) {
    // Whatever the caller wrote, the text ends inside the buffer.
    size_t length = strnlen(str->buffer, str->size);
    // No terminator lies within the block, so the last byte is given up for one: 26 filled bytes
    // leave a length of 25.
    if (length == str->size) str->buffer[--length] = '\0';
    str->length = static_cast<unsigned>(length);
    str->stale = 0;
  }
  return str->length;
}

// The pointer holds until a call resizes or moves the buffer. Fetching it does not mark the length
// stale, so writes that change the length belong after B_StrGrowTo().
char *B_StrBuffer(tagStrData *str) {
  B_ASSERT(DebugDoGetDefault(), str != NULL, "Null!");
  return str ? str->buffer : nullptr;
}

char *B_StrGrowTo(tagStrData *str, int uSize) {
  B_ASSERT(DebugDoGetDefault(), str != NULL, "Null!");
  B_ASSERT(DebugDoGetDefault(), uSize > 0, "Out of order!");
  if (!str) return nullptr;
  // A size of zero or less skips the growth, yet the length is still marked for recounting.
  if (uSize > 0 && !Grow(str, static_cast<size_t>(uSize))) return nullptr;
  str->stale = 1;
  return str->buffer;
}

tagStrData *B_StrAdjustToLen(tagStrData *str) {
  B_ASSERT(DebugDoGetDefault(), str != NULL, "Null!");
  if (!str) return nullptr;
  unsigned length = B_StrLen(str);
  // Normal slack is left alone. Length 5 in a block of 40 shrinks to 6 bytes, which keeps length
  // below size.
  if (str->freeBuffer && str->size > length + B_STR_SLACK) {
    char *shrunk = static_cast<char *>(B_null_realloc(str->buffer, length + 1));
    if (!shrunk) return nullptr;
    str->buffer = shrunk;
    str->size = length + 1;
  }
  return str;
}

int B_StrGetFreeBufferFlag(tagStrData *str) {
  B_ASSERT(DebugDoGetDefault(), str != NULL, "Null!");
  return str ? str->freeBuffer : 0;
}

void B_StrSetFreeBufferFlag(tagStrData *str, int flag) {
  B_ASSERT(DebugDoGetDefault(), str != NULL, "Null!");
  // Clearing the flag hands the present buffer to the caller: the next growth leaves it behind,
  // moves the text to a new block and sets the flag again.
  if (str) str->freeBuffer = flag;
}

char *B_StrDuplicate(tagStrData *str, char *szBuffer, int n) {
  B_ASSERT(DebugDoGetDefault(), str != NULL, "Null!");
  B_ASSERT(DebugDoGetDefault(), szBuffer != NULL, "Null!");
  if (!str || !szBuffer) return szBuffer;
  size_t length = B_StrLen(str);
  // A negative n also takes the whole text.
  size_t count = n <= 0 || static_cast<size_t>(n) > length ? length : static_cast<size_t>(n);
  memcpy(szBuffer, str->buffer, count);
  szBuffer[count] = '\0';
  return szBuffer;
}

tagStrData *B_StrSet(tagStrData *str, const char *szSrc, unsigned n) {
  B_ASSERT(DebugDoGetDefault(), str != NULL, "Null!");
  B_ASSERT(DebugDoGetDefault(), szSrc != NULL, "Null!");
  if (!str || !szSrc) return nullptr;
  // No recount is needed here even if the length is stale, since Put() replaces it.
  return Put(str, 0, szSrc, Take(szSrc, n));
}

tagStrData *B_StrAdd(tagStrData *str, const char *szSrc, unsigned n) {
  B_ASSERT(DebugDoGetDefault(), str != NULL, "Null!");
  B_ASSERT(DebugDoGetDefault(), szSrc != NULL, "Null!");
  if (!str || !szSrc) return nullptr;
  size_t count = Take(szSrc, n);
  // B_StrLen() recounts a stale length, so the new text lands at the real end after direct writes.
  return Put(str, B_StrLen(str), szSrc, count);
}

tagStrData *B_StrVPrintf(tagStrData *str, unsigned n, const char *format, va_list args) {
  B_ASSERT(DebugDoGetDefault(), str != NULL, "Null!");
  if (!str) return nullptr;
  size_t length;
  // Formatting finishes before the string is touched, so arguments may point to its own text. n
  // cuts only the finished result: 3000 characters fail even with n = 10.
  if (!Format(&length, format, args)) return nullptr;
  return Put(str, 0, pchBuffer, n == 0 || n >= length ? length : n);
}

tagStrData *B_StrPrintf(tagStrData *str, unsigned n, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tagStrData *result = B_StrVPrintf(str, n, format, args);
  va_end(args);
  return result;
}

tagStrData *B_StrVAddf(tagStrData *str, unsigned n, const char *format, va_list args) {
  B_ASSERT(DebugDoGetDefault(), str != NULL, "Null!");
  if (!str) return nullptr;
  size_t length;
  if (!Format(&length, format, args)) return nullptr;
  // With "ab" in the string, n = 3 and a formatted "12345", the result is "ab123".
  return Put(str, B_StrLen(str), pchBuffer, n == 0 || n >= length ? length : n);
}

tagStrData *B_StrAddf(tagStrData *str, unsigned n, const char *format, ...) {
  va_list args;
  va_start(args, format);
  tagStrData *result = B_StrVAddf(str, n, format, args);
  va_end(args);
  return result;
}
