// INI tree, reader and writer, and the making of directory paths.
#include "source/b_ini.h"
#include "source/b_ini_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "source/b_buffer.h"
#include "source/b_debug.h"
#include "source/b_err.h"
#include "source/b_mem.h"
#include "source/p_files.h"
#include "source/b_str.h"

#define B_DEBUG_SOURCE "source/b_ini"

int debINI = 10;

namespace {

const char kRootName[] = "ROOT";
const char kThisDirValue[] = "ThisDirValue";

// Items of a directory: element size 8 (a pointer), 10 initial, grow-by 10.
constexpr unsigned kItemsInitial = 10;
constexpr int kItemsGrowBy = 10;
// Directory paths up to this long are cut into names without a block of
// their own; section names are far shorter.
constexpr size_t kShortPathRoom = 256;

tagStrData *NewText(const char *text, int line) {
  tagStrData *s = B_StrCons_tagged(text, B_DEBUG_SOURCE, line);
  if (s == nullptr) issue_extended_error("B_StrCons sin memoria", line, B_DEBUG_SOURCE, B_MOD_BASIC, B_ERR_NOMEM);
  return s;
}

// Searches and creations trim this copy, never the caller's text.
char *TrimmedCopy(const char *text) {
  char *copy = B_strdup_tagged(text, __LINE__, B_DEBUG_SOURCE);
  B_IniTrimLine(copy);
  return copy;
}

// One directory below inidir by a name without backslashes: found, or made.
tagIniDir *MakeOne(tagIniDir *inidir, const char *szName, const char *szValue, int flags, int *created) {
  int dirFlags = (flags & ~B_INI_SEARCHONLYKEYS) | B_INI_SEARCHONLYDIRS;
  long index = B_IniDirSearchItem(inidir, szName, 0, dirFlags);
  if (index < 0) {
    tagIniDir *made = B_IniDirCreate(szName, szValue);
    B_IniDirAddItem(inidir, &made->item);
    if (created) *created = 1;
    return made;
  }
  tagIniDir *found = reinterpret_cast<tagIniDir *>(B_IniItemAt(inidir, index));
  if (szValue != nullptr) B_IniSetText(found->item.value, szValue);
  if (created) *created = 0;
  return found;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The bytes B_IniTrimLine takes off the end of a text.
struct TrimTable {
  bool trailing[256] = {};
  TrimTable() {
    for (unsigned char c : {'\n', '\r', ' ', '\t'}) trailing[c] = true;
  }
};

}  // namespace

char *B_IniTrimLine(char *szLine) {
  B_ASSERT(debINI, szLine != NULL, "Null!");
  if (szLine == nullptr) return nullptr;
  // Line ends and blanks in any mix: what the writer puts after a text, the
  // reader takes off again, so a text never ends in either. Each byte is
  // looked up once (three trims a line of every file read).
  static const TrimTable trim;
  size_t len = strlen(szLine);
  while (len > 0 && trim.trailing[static_cast<unsigned char>(szLine[len - 1])]) szLine[--len] = '\0';
  size_t lead = strspn(szLine, " \t");
  if (lead > 0) memmove(szLine, szLine + lead, len - lead + 1);
  return szLine;
}

// ---- Items ----

tagIniItem *B_IniItemNew(size_t header, int type, const char *name, const char *value, int line) {
  if (value == nullptr) value = "";
  const size_t nameRoom = strlen(name) + 1, valueRoom = strlen(value) + 1;
  // Header, the two strings' headers, then their texts: all pointer-aligned
  // blocks of the system allocator's, the texts last.
  const size_t texts = header + 2 * sizeof(tagStrData);
  if (nameRoom > UINT_MAX / 2 || valueRoom > UINT_MAX / 2) {
    issue_extended_error("B_StrCons sin memoria", line, B_DEBUG_SOURCE, B_MOD_BASIC, B_ERR_NOMEM);
    return nullptr;
  }
  unsigned char *block = static_cast<unsigned char *>(B_malloc_tagged(texts + nameRoom + valueRoom, line, B_DEBUG_SOURCE));
  if (block == nullptr) return nullptr;
  tagIniItem *item = reinterpret_cast<tagIniItem *>(block);
  tagStrData *strings = reinterpret_cast<tagStrData *>(block + header);
  char *room = reinterpret_cast<char *>(block + texts);
  B_StrInitIn(&strings[0], room, static_cast<unsigned>(nameRoom), name);
  B_StrInitIn(&strings[1], room + nameRoom, static_cast<unsigned>(valueRoom), value);
  item->type = type;
  item->fold = B_IniNameFold(name);
  item->name = &strings[0];
  item->value = &strings[1];
  item->line = 0;
  return item;
}

void B_IniItemFree(tagIniItem *item) {
  B_StrDestIn(item->name);
  B_StrDestIn(item->value);
  B_free(item);
}

tagIniDir *B_IniDirCreate(const char *szName, const char *szValue) {
  B_ASSERT(debINI, szName != NULL, "Null!");
  if (szName == nullptr) szName = "";
  B_ASSERT_TEXT(debINI, strlen(szName) > 0, "strlen( szName ) > 0", "Null!");
  static_assert(offsetof(tagIniDir, item) == 0, "a directory is its item");
  tagIniDir *inidir = reinterpret_cast<tagIniDir *>(B_IniItemNew(sizeof(tagIniDir), B_INI_DIR, szName, szValue, __LINE__));
  inidir->stkItems = NewStackOfInternal(sizeof(tagIniItem *), kItemsInitial, kItemsGrowBy, __LINE__, B_DEBUG_SOURCE);
  inidir->parent = nullptr;
  inidir->byFold = nullptr;
  inidir->byFoldSlots = 0;
  inidir->byFoldRenames = 0;
  return inidir;
}

tagIniItem *B_IniItemCreate(const char *szName, const char *szValue) {
  B_ASSERT(debINI, szName != NULL, "Null!");
  if (szName == nullptr) szName = "";
  // The reader hands over names trimmed already: those need no copy.
  char *trimmed = B_IniNeedsTrim(szName) ? TrimmedCopy(szName) : nullptr;
  const char *name = trimmed ? trimmed : szName;
  B_ASSERT_TEXT(debINI, strlen(name) > 0, "strlen( szName ) > 0", "Null!");
  tagIniItem *iniitem = B_IniItemNew(sizeof(tagIniItem), B_INI_KEY, name, szValue, __LINE__);
  if (trimmed) B_free(trimmed);
  return iniitem;
}

tagIniItem *B_IniItemCommentCreate(const char *szText) {
  B_ASSERT(debINI, szText != NULL, "Null!");
  return B_IniItemNew(sizeof(tagIniItem), B_INI_COMMENT, szText ? szText : "", nullptr, __LINE__);
}

void B_IniDirAddItem(tagIniDir *inidir, tagIniItem *iniitem) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  B_ASSERT(debINI, iniitem != NULL, "Null!");
  if (inidir == nullptr || iniitem == nullptr) return;
  if (iniitem->type == B_INI_DIR) reinterpret_cast<tagIniDir *>(iniitem)->parent = inidir;
  long position = StackTop(&inidir->stkItems);
  PushStack(&inidir->stkItems, &iniitem);
  if (StackTop(&inidir->stkItems) == position + 1) B_IniDirIndexAdded(inidir, position);
  else B_IniDirDropIndex(inidir);
}

void B_IniItemDestroy(tagIniItem *iniitem) {
  B_ASSERT(debINI, iniitem != NULL, "Null!");
  if (iniitem == nullptr) return;
  B_IniItemFree(iniitem);
}

void B_IniDirDestroy(tagIniDir *inidir) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  if (inidir == nullptr) return;
  long n = StackTop(&inidir->stkItems);
  tagIniItem *const *items = static_cast<tagIniItem *const *>(inidir->stkItems.items);
  for (long i = 0; i < n; ++i) {
    tagIniItem *iniitem = items[i];
    if (iniitem->type == B_INI_DIR)
      B_IniDirDestroy(reinterpret_cast<tagIniDir *>(iniitem));
    else
      B_IniItemFree(iniitem);
  }
  StackFlush(&inidir->stkItems);
  SendArrayToOuterSpace(&inidir->stkItems);
  B_IniDirDropIndex(inidir);
  B_IniItemFree(&inidir->item);
}

void B_IniDirDestroyItem(tagIniDir *inidir, long nItem) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  if (inidir == nullptr) return;
  B_ASSERT_TEXT(debINI, nItem >= 0 && nItem < StackTop(&inidir->stkItems),
                "nItem < StackTop( &inidir->stkItems )", "No suck item in directory!");
  if (nItem < 0 || nItem >= StackTop(&inidir->stkItems)) return;
  tagIniItem *iniitem = B_IniItemAt(inidir, nItem);
  if (iniitem->type == B_INI_DIR)
    B_IniDirDestroy(reinterpret_cast<tagIniDir *>(iniitem));
  else
    B_IniItemDestroy(iniitem);
  RemoveElement(&inidir->stkItems, nItem);
  B_IniDirDropIndex(inidir);  // the items after it moved up
}

// ---- Directory paths ----

tagIniDir *B_IniDirMD(tagIniDir *inidir, const char *szPath, const char *szValue, int flags, int *created) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  B_ASSERT(debINI, szPath != NULL, "Null!");
  if (created) *created = 0;
  if (inidir == nullptr || szPath == nullptr) return inidir;
  // Cut into its names in a copy: on the stack when it fits, as every
  // section line of a file comes through here.
  char local[kShortPathRoom];
  const size_t len = strlen(szPath);
  char *copy = len < sizeof local ? static_cast<char *>(memcpy(local, szPath, len + 1)) : TrimmedCopy(szPath);
  if (copy == local) B_IniTrimLine(copy);
  char *p = copy;
  tagIniDir *dir = inidir;
  if (*p == '\\') dir = B_IniDirRoot(dir);
  for (;;) {
    while (*p == '\\' || IsBlank(*p)) ++p;
    if (*p == '\0') break;  // an empty rest is the directory reached
    char *bs = strchr(p, '\\');
    if (bs) *bs = '\0';
    B_IniTrimLine(p);
    const char *value = bs ? nullptr : szValue;  // the value is the last one's
    if (*p == '\0') {
      // Nothing but line-end bytes: no name, so no directory either.
    } else if (strcmp(p, "..") == 0 || strcmp(p, ".") == 0) {
      if (p[1] == '.' && dir->parent) dir = dir->parent;
      if (value) B_IniSetText(dir->item.value, value);
    } else {
      int made = 0;
      dir = MakeOne(dir, p, value, flags, &made);
      if (made && created) *created = 1;
    }
    if (bs == nullptr) break;
    p = bs + 1;
  }
  if (copy != local) B_free(copy);
  return dir;
}

tagIniDir *B_IniFileMD(tagIniFile *inifile, const char *szPath, int flags, const char *szValue, int makeCurrent) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  B_ASSERT(debINI, szPath != NULL, "Null!");
  if (inifile == nullptr || szPath == nullptr) return nullptr;
  int created = 0;
  tagIniDir *dir = B_IniDirMD(inifile->current, szPath, szValue, flags, &created);
  if (created || szValue != nullptr) inifile->modified = 1;
  if (makeCurrent) inifile->current = dir;
  return dir;
}

// ---- Reader ----

void B_IniFileRead(tagIniFile *inifile, FILE *fp) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  B_ASSERT(debINI, fp != NULL, "Null!");
  if (inifile == nullptr || fp == nullptr) return;
  // The shared scratch area: nothing below formats into it while a line is
  // being parsed. A longer line comes in pieces of BUFFER_LEN - 1 bytes.
  char *line = B_Buffer();
  // Line numbers for messages about the file; the pieces of a long line
  // share its number.
  long lineNo = 0;
  bool atLineStart = true;
  // The last header's path and the directory it made: a header that goes on
  // from it by a backslash (every header of a written tree below its
  // parent's) is walked from there, not from the root, so a deep tree reads
  // in time linear in its headers.
  std::string lastPath;
  tagIniDir *lastDir = nullptr;
  while (fgets(line, BUFFER_LEN, fp) != nullptr) {
    if (atLineStart) ++lineNo;
    size_t got = strlen(line);
    atLineStart = got > 0 && line[got - 1] == '\n';
    B_IniTrimLine(line);
    if (line[0] == '\0') continue;
    if (line[0] == ';' || line[0] == '#') {
      tagIniItem *comment = B_IniItemCommentCreate(line);
      comment->line = lineNo;
      B_IniDirAddItem(inifile->current, comment);
      continue;
    }
    if (line[0] == '[') {
      char *close = strchr(line + 1, ']');
      if (close) *close = '\0';
      const char *path = line + 1;
      if (lastDir != nullptr && strncmp(path, lastPath.c_str(), lastPath.size()) == 0 && path[lastPath.size()] == '\\') {
        // The rest, past the separators the walk from the root would skip
        // too (a backslash leading it would mean the root).
        const char *rest = path + lastPath.size();
        while (*rest == '\\' || IsBlank(*rest)) ++rest;
        inifile->current = B_IniDirMD(lastDir, rest, nullptr, 0, nullptr);
      } else {
        inifile->current = B_IniDirMD(inifile->root, path, nullptr, 0, nullptr);
      }
      lastPath = path;
      lastDir = inifile->current;
      for (tagIniDir *d = inifile->current; d != nullptr && d->item.line == 0 && d != inifile->root; d = d->parent)
        d->item.line = lineNo;
      continue;
    }
    char *eq = strchr(line, '=');
    char *value = eq ? eq + 1 : line + strlen(line);
    if (eq) *eq = '\0';
    B_IniTrimLine(line);
    B_IniTrimLine(value);
    // A bare ThisDirValue is the empty own value, as the writer writes it.
    if (strcmp(line, kThisDirValue) == 0)
      B_IniSetText(inifile->current->item.value, value);
    else {
      tagIniItem *key = B_IniItemCreate(line, value);
      key->line = lineNo;
      B_IniDirAddItem(inifile->current, key);
    }
  }
  inifile->current = inifile->root;
}

namespace {

tagIniFile *NewIniFile(const char *szFileName) {
  tagIniFile *inifile = static_cast<tagIniFile *>(B_malloc_tagged(sizeof(tagIniFile), __LINE__, B_DEBUG_SOURCE));
  inifile->fileName = NewText(szFileName, __LINE__);
  inifile->modified = 0;
  inifile->root = B_IniDirCreate(kRootName, nullptr);
  inifile->current = inifile->root;
  return inifile;
}

}  // namespace

tagIniFile *B_IniFileOpen(const char *szFileName, int flags) {
  B_ASSERT(debINI, szFileName != NULL, "Null!");
  if (szFileName == nullptr) return nullptr;
  FILE *fp = B_fopen_regular(szFileName, "r");
  if (fp == nullptr && (flags & B_INI_MUSTEXIST)) return nullptr;
  tagIniFile *inifile = NewIniFile(szFileName);
  if (fp == nullptr) return inifile;
  B_IniFileRead(inifile, fp);
  fclose(fp);
  inifile->modified = 0;
  return inifile;
}

tagIniFile *B_IniFileOpenText(const char *szFileName, const char *text, size_t size) {
  B_ASSERT(debINI, szFileName != NULL, "Null!");
  if (szFileName == nullptr) return nullptr;
  tagIniFile *inifile = NewIniFile(szFileName);
  if (size == 0) return inifile;
  FILE *fp = fmemopen(const_cast<char *>(text), size, "r");
  if (fp == nullptr) {
    B_IniFileClose(inifile, 0);
    return nullptr;
  }
  B_IniFileRead(inifile, fp);
  fclose(fp);
  inifile->modified = 0;
  return inifile;
}

// ---- Writer ----

int B_IniDirWrite(tagIniDir *inidir, const char *szPath, FILE *fp, int flags) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  B_ASSERT(debINI, szPath != NULL, "Null!");
  B_ASSERT(debINI, fp != NULL, "Null!");
  if (inidir == nullptr || szPath == nullptr || fp == nullptr) return 0;
  int indent = (flags & B_INI_INDENT) ? 2 * B_IniDirGetDepth(inidir) : 0;
  if (inidir->parent != nullptr) {
    fprintf(fp, "\n");
    fprintf(fp, "%*s%c%s%c\n", indent, "", '[', szPath, ']');
  }
  // The root's own value too: a file that gave it one reads back the same.
  if (B_StrLen(inidir->item.value) > 0)
    fprintf(fp, "%*s%s%c%s\n", indent, "", kThisDirValue, '=', B_StrBuffer(inidir->item.value));
  long n = StackTop(&inidir->stkItems);
  tagIniItem *const *items = static_cast<tagIniItem *const *>(inidir->stkItems.items);
  // Key and comment lines piece by piece, as "%*s%s=%s\n" would write them:
  // a tree is written whole at every write-back.
  for (long i = 0; i < n; ++i) {
    tagIniItem *iniitem = items[i];
    if (iniitem->type != B_INI_KEY && iniitem->type != B_INI_COMMENT) continue;
    for (int k = 0; k < indent; ++k) putc(' ', fp);
    fputs(B_StrBuffer(iniitem->name), fp);
    if (iniitem->type == B_INI_KEY) {
      putc('=', fp);
      fputs(B_StrBuffer(iniitem->value), fp);
    }
    putc('\n', fp);
  }
  if (ferror(fp)) return 0;
  for (long i = 0; i < n; ++i) {
    tagIniItem *iniitem = items[i];
    if (iniitem->type != B_INI_DIR) continue;
    const char *name = B_StrBuffer(iniitem->name);
    size_t len = strlen(szPath) + 1 + strlen(name) + 1;
    char *path = static_cast<char *>(B_malloc_tagged(len, __LINE__, B_DEBUG_SOURCE));
    if (szPath[0] != '\0')
      snprintf(path, len, "%s%c%s", szPath, '\\', name);
    else
      snprintf(path, len, "%s", name);
    int ok = B_IniDirWrite(reinterpret_cast<tagIniDir *>(iniitem), path, fp, flags);
    B_free(path);
    if (!ok) return 0;
  }
  return 1;
}

namespace {

// The temporary file that replaces `name`: made anew (never a file or link
// left under its name), readable by nobody else while it is written, then
// given the mode and owner of the file it replaces, so that a rewrite never
// widens who may read the file. Null when any of that fails.
FILE *OpenReplacement(const char *name, const char *tmp) {
  struct stat old;
  bool replaces = stat(name, &old) == 0 && S_ISREG(old.st_mode);
  unlink(tmp);
  int fd = B_open_regular(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, replaces ? 0600 : 0666);
  if (fd < 0) return nullptr;
  bool kept = true;
  struct stat made;
  if (replaces) {
    kept = fstat(fd, &made) == 0;
    if (kept && (made.st_uid != old.st_uid || made.st_gid != old.st_gid))
      kept = fchown(fd, old.st_uid, old.st_gid) == 0;
    if (kept) kept = fchmod(fd, old.st_mode & 07777) == 0;
  }
  FILE *fp = kept ? fdopen(fd, "w") : nullptr;
  if (fp == nullptr) {
    close(fd);
    unlink(tmp);
  }
  return fp;
}

}  // namespace

int B_IniFileWrite(tagIniFile *inifile, FILE *fp, int flags) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  if (inifile == nullptr) return 0;
  return B_IniDirWrite(inifile->root, "", fp, flags);
}

int B_IniFileFlush(tagIniFile *inifile, int flags) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  if (inifile == nullptr) return 0;
  if (!inifile->modified) return 1;
  // The old file is replaced only by a complete new one: a full disk or a
  // crash while writing must not cost the operator the configuration.
  const char *name = B_StrBuffer(inifile->fileName);
  size_t len = strlen(name) + 32;
  char *tmp = static_cast<char *>(B_malloc_tagged(len, __LINE__, B_DEBUG_SOURCE));
  snprintf(tmp, len, "%s.%ld.tmp", name, static_cast<long>(getpid()));
  int ok = 0;
  FILE *fp = OpenReplacement(name, tmp);
  if (fp != nullptr) {
    ok = B_IniFileWrite(inifile, fp, flags);
    if (fflush(fp) != 0 || ferror(fp)) ok = 0;
    if (ok && fsync(fileno(fp)) != 0) ok = 0;
    if (fclose(fp) != 0) ok = 0;
    if (ok && rename(tmp, name) != 0) ok = 0;
    if (!ok) unlink(tmp);
  }
  B_free(tmp);
  return ok;
}

int B_IniFileClose(tagIniFile *inifile, int flags) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  if (inifile == nullptr) return 0;
  int ok = 1;
  if (flags & B_INI_FLUSH) ok = B_IniFileFlush(inifile, flags);
  // Freed whatever the write gave: the file on disk is intact either way,
  // and a caller has nothing to retry with.
  B_IniDirDestroy(inifile->root);
  B_StrDest(inifile->fileName);
  B_free(inifile);
  return ok;
}
