// Debug kit: run-time checks, call traces and the append-only debug log.
//
// Every module consults one signed debug word before each check. The word is
// a level and a set of suppression bits at once; a set bit switches its kind
// off. A module names its source text before using the check macros:
//   #define B_DEBUG_SOURCE "source/b_buffer"
#ifndef PLIM_SOURCE_B_DEBUG_H
#define PLIM_SOURCE_B_DEBUG_H

#include <cstdarg>

// Message kinds, as passed to the log writer.
enum DebugType {
  DEBUG_ASSERT = 0,
  DEBUG_WARN = 1,
  DEBUG_TRACE = 2,
  DEBUG_PARAMS = 3,
  DEBUG_TOFILE = 4,
};

// Suppression bits of the debug word.
#define B_DEB_NOASSERT 0x10
#define B_DEB_NOWARN 0x20
#define B_DEB_NOTRACE 0x40
#define B_DEB_NOPARAMS 0x80
#define B_DEB_NOTOFILE 0x100

// The word's test for each kind (made on the whole word, bits included).
#define B_DEB_DOES_ASSERT(word) ((word) > 1 && !((word) & B_DEB_NOASSERT))
#define B_DEB_DOES_WARN(word) ((word) > 5 && !((word) & B_DEB_NOWARN))
#define B_DEB_DOES_TRACE(word) ((word) > 9 && !((word) & B_DEB_NOTRACE))
#define B_DEB_DOES_PARAMS(word) ((word) > 9 && !((word) & B_DEB_NOPARAMS))

// Size of the shared formatting buffer of DebugPrintf, terminator included.
// A caller's own buffer passed to DebugPrintf must be at least this long.
#define DEBUG_BUFFER_LEN 1025

struct DebugLevelEntry {
  const char *name;  // null ends a table
  int value;
};
extern const DebugLevelEntry debstrvSet[];       // values that replace the word
extern const DebugLevelEntry debstrvFeatures[];  // suppression bits

int DebugDoAssert(const char *file, int line, const char *message, const char *condition);
int DebugDoWarn(const char *file, int line, const char *message, const char *condition);
int DebugDoTrace(const char *file, int line, const char *message);
int DebugDoParams(const char *file, int line, const char *message);
int DebugDoTraceToFile(const char *file, int line, const char *message);

// Formats into buffer, or into the shared buffer when buffer is null, cut at
// DEBUG_BUFFER_LEN - 1 characters; returns the buffer written.
char *DebugPrintf(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));

int DebugDoLevelStr(int word, const char *text);
int DebugDoGetDefault(void);
void DebugDoSetDefault(int word);
// Preset answer of the prompt for DEBUG_ASSERT or DEBUG_WARN: 0 asks,
// 2 aborts, anything else continues.
void DebugDoDefaultFor(int kind, int answer);
int DebugDoSetMultipleLogFiles(int flag);
void DebugDoUnfreedMallocs(void);

// Check forms. The condition text is the condition as written; the _TEXT
// forms take it explicitly. Trace and parameter forms take a printf format
// and its arguments, formatted only when the word allows the kind.
#define B_ASSERT_TEXT(word, cond, condText, message)                           \
  do {                                                                         \
    int b_deb_word_ = (word);                                                  \
    if (B_DEB_DOES_ASSERT(b_deb_word_) && !(cond))                             \
      DebugDoAssert(B_DEBUG_SOURCE, __LINE__, (message), (condText));          \
  } while (0)
#define B_ASSERT(word, cond, message) B_ASSERT_TEXT(word, cond, #cond, message)

#define B_WARN_TEXT(word, cond, condText, message)                             \
  do {                                                                         \
    int b_deb_word_ = (word);                                                  \
    if (B_DEB_DOES_WARN(b_deb_word_) && !(cond))                               \
      DebugDoWarn(B_DEBUG_SOURCE, __LINE__, (message), (condText));            \
  } while (0)
#define B_WARN(word, cond, message) B_WARN_TEXT(word, cond, #cond, message)

#define B_TRACE(word, ...)                                                     \
  do {                                                                         \
    int b_deb_word_ = (word);                                                  \
    if (B_DEB_DOES_TRACE(b_deb_word_))                                         \
      DebugDoTrace(B_DEBUG_SOURCE, __LINE__, DebugPrintf(nullptr, __VA_ARGS__)); \
  } while (0)

#define B_PARAMS(word, ...)                                                    \
  do {                                                                         \
    int b_deb_word_ = (word);                                                  \
    if (B_DEB_DOES_PARAMS(b_deb_word_))                                        \
      DebugDoParams(B_DEBUG_SOURCE, __LINE__, DebugPrintf(nullptr, __VA_ARGS__)); \
  } while (0)

#endif
