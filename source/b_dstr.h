// Dynamic strings: a growable text in a tagged block with a cached length.
#ifndef PLIM_SOURCE_B_DSTR_H
#define PLIM_SOURCE_B_DSTR_H

#include <cstdarg>

// Bytes of slack left when a string grows.
#define B_STR_SLACK 10

struct tagStrData {
  unsigned length;  // valid while stale is clear
  unsigned size;    // bytes of the buffer block; length < size
  int stale;        // 1: recount the length from the buffer
  int freeBuffer;   // 1: the buffer is the string's own block, released with it
  char *buffer;     // a tagged block, always terminated
};

// Note the order: file, then line.
tagStrData *B_StrCons_tagged(const char *text, const char *file, int line);
int B_StrDest(tagStrData *s);
unsigned B_StrLen(tagStrData *s);
char *B_StrBuffer(tagStrData *s);
// Room for n characters; returns the buffer to write into (null when memory
// runs out) and marks the length stale.
char *B_StrGrowTo(tagStrData *s, int n);
tagStrData *B_StrAdjustToLen(tagStrData *s);
int B_StrGetFreeBufferFlag(tagStrData *s);
void B_StrSetFreeBufferFlag(tagStrData *s, int flag);
// dst holds n + 1 bytes (the whole text and its terminator when n is 0).
char *B_StrDuplicate(tagStrData *s, char *dst, int n);

// n = 0, or n not below the text's length, takes all of it. Each returns the
// string, or null (the string unchanged) when memory runs out or, for the
// formatted ones, when the result does not fit 2047 characters.
tagStrData *B_StrSet(tagStrData *s, const char *text, unsigned n);
tagStrData *B_StrAdd(tagStrData *s, const char *text, unsigned n);
tagStrData *B_StrPrintf(tagStrData *s, unsigned n, const char *format, ...) __attribute__((format(printf, 3, 4)));
tagStrData *B_StrVPrintf(tagStrData *s, unsigned n, const char *format, va_list args);
tagStrData *B_StrAddf(tagStrData *s, unsigned n, const char *format, ...) __attribute__((format(printf, 3, 4)));
tagStrData *B_StrVAddf(tagStrData *s, unsigned n, const char *format, va_list args);

#define B_StrCons(text) B_StrCons_tagged((text), __FILE__, __LINE__)

// A string inside a block of its owner's, for owners made by the thousand
// (the items of an INI tree): the header and its first buffer, `room` bytes
// at `buffer` that take the text, are the owner's memory. A change that needs
// more room moves the text into a block of its own, as any string grows.
// Released with B_StrDestIn, never B_StrDest. The text must fit the room.
void B_StrInitIn(tagStrData *s, char *buffer, unsigned room, const char *text);
// Releases the block the text moved to, if it did; the header stays the owner's.
void B_StrDestIn(tagStrData *s);

#endif
