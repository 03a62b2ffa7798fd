// Debug kit: assertion and warning prompts, traces, the debug log.
#include "source/b_debug.h"

#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "source/b_mem.h"
#include "source/p_files.h"
#include "source/b_str.h"

const DebugLevelEntry debstrvSet[] = {
    {"NONE", 0},
    {"ALL", 10},
    {nullptr, 0},
};

const DebugLevelEntry debstrvFeatures[] = {
    {"ASSERT", B_DEB_NOASSERT}, {"WARN", B_DEB_NOWARN},     {"TRACE", B_DEB_NOTRACE},
    {"PARAMS", B_DEB_NOPARAMS}, {"TOFILE", B_DEB_NOTOFILE}, {nullptr, 0},
};

namespace {

// 10 passes the level test of each macro and has no suppression bit set, so assertions, warnings,
// traces and parameter lines are all on by default.
int _debDefault = 10;
int nMultipleLogFlag = 0;
int nDoForAssert = 0;
int nDoForWarn = 0;
// Holds one message at a time: the next DebugPrintf() call with a null buffer overwrites it.
char szDebugBuffer[DEBUG_BUFFER_LEN];

const char szDebTitleAssert[] = "ASSERTION FAILED";
const char szDebTitleWarn[] = "WARNING";
const char szDebTitleMsg[] = "MESSAGE   : ";
const char szDebTitleCond[] = "CONDITION : ";
const char szDebTitleFile[] = "FILE      : ";
const char szDebTitleLine[] = "LINE      : ";
const char szContinue[] = "(C)ontinue";
const char szAbort[] = "(A)bort";
const char szNull[] = "?";

const char *OrNull(const char *text) { return text ? text : szNull; }

// Opened, appended and closed per report, so the log holds everything up to
// a crash. Null when it cannot be opened: the report goes to the terminal.
FILE *OpenLog() {
  char name[64];
  if (nMultipleLogFlag) {
    // The process id is read at each opening, so after a fork parent and child write to different
    // files.
    snprintf(name, sizeof name, "debug.%ld.log", static_cast<long>(getpid()));
  } else {
    snprintf(name, sizeof name, "debug.log");
  }
  return B_fopen_regular(name, "a");
}

void LogBlock(const char *title, const char *file, int line, const char *message,
              const char *condition) {
  FILE *log = OpenLog();
  if (!log) return;
  fprintf(log, "%ld - ", static_cast<long>(getpid()));
  fprintf(log, "%s\n", title);
  fprintf(log, "%s%s\n", szDebTitleMsg, OrNull(message));
  fprintf(log, "%s%s\n", szDebTitleCond, OrNull(condition));
  fprintf(log, "%s%s\n", szDebTitleFile, OrNull(file));
  fprintf(log, "%s%05d\n\n", szDebTitleLine, line);
  fclose(log);
}

void LogLine(const char *file, int line, const char *message) {
  FILE *log = OpenLog();
  if (!log) return;
  fprintf(log, "%ld - ", static_cast<long>(getpid()));
  fprintf(log, "%s(%d) - %s\n", OrNull(file), line, OrNull(message));
  fclose(log);
}

// Waits for C (1) or A (2). End of input or a read error continues: a daemon
// whose standard input is at its end must not hang here.
int AskUser() {
  // Typed-ahead input is thrown away, so that an old key press cannot answer this prompt.
  __fpurge(stdin);
  for (;;) {
    int c = getchar();
    if (c == EOF) {
      // Without this the end-of-file mark would stay on stdin and could make later reads fail at
      // once.
      clearerr(stdin);
      return 1;
    }
    // Lower-case answers count too; other characters, the newline included, are skipped.
    c = B_toupper(c);
    if (c == 'C') return 1;
    if (c == 'A') return 2;
  }
}

int Report(const char *title, int preset, const char *file, int line, const char *message,
           const char *condition) {
  // Logged first, so the entry is written and closed before the prompt can block or exit() can end
  // the process.
  LogBlock(title, file, line, message, condition);
  fputs(title, stderr);
  fprintf(stderr, "\n%s%s\n", szDebTitleCond, OrNull(condition));
  fprintf(stderr, "%s%s\n", szDebTitleMsg, OrNull(message));
  fprintf(stderr, "%s%s\n", szDebTitleFile, OrNull(file));
  fprintf(stderr, "%s%d\n\n", szDebTitleLine, line);
  fprintf(stderr, "%s\n", szContinue);
  fprintf(stderr, "%s\n", szAbort);
  int answer = preset != 0 ? preset : AskUser();
  if (answer == 2) exit(1);
  return answer;
}

int Trace(const char *file, int line, const char *message) {
  LogLine(file, line, message);
  fprintf(stderr, "[%ld]: - %s\n", static_cast<long>(getpid()), OrNull(message));
  return 0;
}

// The entry of table whose name begins the text at p, or null.
const DebugLevelEntry *Match(const DebugLevelEntry *table, const char *p) {
  // Only the length of the table's name is compared, so "ALLOW" matches ALL as well. If one name
  // began another, the earlier entry would win.
  for (; table->name; ++table) {
    if (strncmp(p, table->name, strlen(table->name)) == 0) return table;
  }
  return nullptr;
}

}  // namespace

int DebugDoAssert(const char *file, int line, const char *message, const char *condition) {
  return Report(szDebTitleAssert, nDoForAssert, file, line, message, condition);
}

int DebugDoWarn(const char *file, int line, const char *message, const char *condition) {
  return Report(szDebTitleWarn, nDoForWarn, file, line, message, condition);
}

int DebugDoTrace(const char *file, int line, const char *message) {
  return Trace(file, line, message);
}

int DebugDoParams(const char *file, int line, const char *message) {
  return Trace(file, line, message);
}

int DebugDoTraceToFile(const char *file, int line, const char *message) {
  LogLine(file, line, message);
  return 0;
}

char *DebugPrintf(char *buffer, const char *format, ...) {
  char *out = buffer ? buffer : szDebugBuffer;
  va_list args;
  va_start(args, format);
  vsnprintf(out, DEBUG_BUFFER_LEN, format, args);
  va_end(args);
  return out;
}

// Words apply from left to right. A level name replaces the value, bits included; a feature name
// clears its suppression bit, or sets it after "!". "ALL !PARAMS" gives 10 and then 10 | 0x80 =
// 138, but "!PARAMS ALL" ends as plain 10. Null or blank text returns word unchanged.
int DebugDoLevelStr(int word, const char *text) {
  if (!text) return word;
  const char *p = text;
  while (*p == ' ') ++p;
  if (!*p) return word;
  int result = word;
  bool negate = false;
  while (*p) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    if (*p == '!') {
      // Two marks cancel out, and spaces may stand between the mark and its name.
      negate = !negate;
      ++p;
      continue;
    }
    if (const DebugLevelEntry *set = Match(debstrvSet, p)) {
      // "!ALL" gives ~10, which is -11; a negative word fails the level test of each macro.
      result = negate ? ~set->value : set->value;
      negate = false;
    } else if (const DebugLevelEntry *feature = Match(debstrvFeatures, p)) {
      result = negate ? (result | feature->value) : (result & ~feature->value);
      negate = false;
    }
    while (*p && *p != ' ') ++p;
  }
  return result;
}

int DebugDoGetDefault(void) { return _debDefault; }

void DebugDoSetDefault(int word) { _debDefault = word; }

void DebugDoDefaultFor(int kind, int answer) {
  if (kind == DEBUG_ASSERT) nDoForAssert = answer;
  if (kind == DEBUG_WARN) nDoForWarn = answer;
}

// Returns the old flag so that a caller can restore it. The change shows at the next report, as no
// log stays open between reports.
int DebugDoSetMultipleLogFiles(int flag) {
  int previous = nMultipleLogFlag;
  nMultipleLogFlag = flag;
  return previous;
}

void DebugDoUnfreedMallocs(void) {
  FILE *log = OpenLog();
  if (!log) return;
  fputs("\n\n** MALLOCS SIN FREEAR **\n\n", log);
  B_mem_pack();
  // Goes from index 0 up to the top of mem_stack with one log line per record; the records are
  // only read and no block is freed.
  for (int i = 0; i < BStackTop(&mem_stack); ++i) {
    const Mem_ctrl_struct *rec =
        static_cast<const Mem_ctrl_struct *>(GiveMeTheBPointerToElement(&mem_stack, i));
    fprintf(log, "Address(%p)\tSize(%li)\tSource(%s[%i])\n", rec->address, rec->size,
            OrNull(rec->file), rec->line);
  }
  fclose(log);
}
