// INI navigation: searching a directory, changing directory by path, the
// directory and item accessors, values by path.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "source/b_debug.h"
#include "source/b_err.h"
#include "source/b_ini.h"
#include "source/b_ini_internal.h"
#include "source/b_mem.h"
#include "source/b_str.h"

#define B_DEBUG_SOURCE "source/b_ini"

namespace {

const char kEmpty[] = "";

// Directory searches never skip directories, whatever the caller's flags.
int DirFlags(int flags) { return (flags & ~B_INI_SEARCHONLYKEYS) | B_INI_SEARCHONLYDIRS; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

namespace {

// B_toupper of every byte, taken once: names are folded byte by byte.
struct FoldTable {
  unsigned char upper[256];
  FoldTable() {
    for (int c = 0; c < 256; ++c) upper[c] = static_cast<unsigned char>(B_toupper(c));
  }
};

}  // namespace

unsigned B_IniNameFold(const char *szName) {
  static const FoldTable fold;
  unsigned h = 2166136261u;
  if (szName == nullptr) return h;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(szName); *p != '\0'; ++p)
    h = (h ^ fold.upper[*p]) * 16777619u;
  return h;
}

unsigned long B_IniNameRenames = 0;

namespace {

// Directories of fewer items are walked: the index would cost more than it saves.
constexpr long kIndexFrom = 8;

void IndexPut(tagIniDir *inidir, long position, unsigned fold) {
  const long mask = inidir->byFoldSlots - 1;
  long slot = static_cast<long>(fold) & mask;
  while (inidir->byFold[slot] != 0) slot = (slot + 1) & mask;
  inidir->byFold[slot] = position + 1;
}

// The index of a directory of n items, with room for as many again; false
// (and no index) without the memory for it.
bool MakeIndex(tagIniDir *inidir, long n) {
  B_IniDirDropIndex(inidir);
  long slots = 16;
  while (slots < 4 * n) slots *= 2;
  long *table = static_cast<long *>(B_null_calloc_tagged(static_cast<size_t>(slots) * sizeof(long), __LINE__, B_DEBUG_SOURCE));
  if (table == nullptr) return false;
  inidir->byFold = table;
  inidir->byFoldSlots = slots;
  inidir->byFoldRenames = B_IniNameRenames;
  tagIniItem *const *items = static_cast<tagIniItem *const *>(inidir->stkItems.items);
  for (long i = 0; i < n; ++i) IndexPut(inidir, i, items[i]->fold);
  return true;
}

}  // namespace

void B_IniDirDropIndex(tagIniDir *inidir) {
  if (inidir->byFold != nullptr) B_free(inidir->byFold);
  inidir->byFold = nullptr;
  inidir->byFoldSlots = 0;
}

void B_IniDirIndexAdded(tagIniDir *inidir, long position) {
  if (inidir->byFold == nullptr) return;
  // At most half full, so that a probe ends soon; past that it is made anew
  // at the next lookup.
  if (2 * (position + 1) > inidir->byFoldSlots) {
    B_IniDirDropIndex(inidir);
    return;
  }
  IndexPut(inidir, position, static_cast<tagIniItem *const *>(inidir->stkItems.items)[position]->fold);
}

bool B_IniNeedsTrim(const char *text) {
  size_t len = strlen(text);
  if (len == 0) return false;
  char last = text[len - 1];
  return IsBlank(text[0]) || IsBlank(last) || last == '\n' || last == '\r';
}

tagIniItem *B_IniItemAt(tagIniDir *inidir, long i) {
  tagIniItem *item = nullptr;
  // Read in place: every lookup visits each item of a directory this way.
  // An index out of range goes the checked way, which reports it.
  const Stack &items = inidir->stkItems;
  if (i >= 0 && i < items.count) return static_cast<tagIniItem **>(items.items)[i];
  StackAt(&inidir->stkItems, i, &item);
  return item;
}

char *B_IniCopyN(const char *text, size_t n) {
  char *copy = static_cast<char *>(B_malloc_tagged(n + 1, __LINE__, B_DEBUG_SOURCE));
  memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

tagIniDir *B_IniSplitName(tagIniDir *inidir, const char *szName, int flags, bool make, const char **item) {
  const char *bs = strrchr(szName, '\\');
  *item = szName;
  if (bs == nullptr) return inidir;
  *item = bs + 1;
  // The directory part keeps its last backslash, so "\key" names the root.
  char *part = B_IniCopyN(szName, static_cast<size_t>(bs - szName) + 1);
  tagIniDir *dir = make ? B_IniDirMD(inidir, part, nullptr, flags, nullptr) : B_IniDirCD(inidir, part, flags);
  B_free(part);
  return dir;
}

void B_IniSetText(tagStrData *s, const char *text) {
  if (B_StrSet(s, text ? text : "", 0) == nullptr)
    issue_extended_error("B_StrSet sin memoria", __LINE__, B_DEBUG_SOURCE, B_MOD_BASIC, B_ERR_NOMEM);
}

long B_IniTextToLong(const char *text) {
  // strtol saturates where a plain conversion would overflow.
  return strtol(text, nullptr, 10);
}

double B_IniTextToDouble(const char *text) {
  double d = strtod(text, nullptr);
  return std::isfinite(d) ? d : 0.0;
}

// ---- Search ----

long B_IniDirSearchItem(tagIniDir *inidir, const char *szName, long nStart, int nFlags) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  B_ASSERT_TEXT(debINI, ((nFlags & B_INI_SEARCHONLYDIRS) == 0) || ((nFlags & B_INI_SEARCHONLYKEYS) == 0),
                "( ( nFlags & B_INI_SEARCHONLYDIRS ) == 0 ) || ( ( nFlags & B_INI_SEARCHONLYKEYS ) == 0 )",
                "Incompatible flags!");
  if (inidir == nullptr) return -1;
  // The name without the blanks and line ends the reader takes off every
  // name; copied only when it has any, as a lookup by a plain name (every
  // setting read) would otherwise cost a block of its own.
  const char *name = szName;
  char *trimmed = nullptr;
  if (szName != nullptr && B_IniNeedsTrim(szName)) {
    trimmed = B_strdup_tagged(szName, __LINE__, B_DEBUG_SOURCE);
    B_IniTrimLine(trimmed);
    name = trimmed;
  }
  size_t len = name != nullptr ? strlen(name) : 0;
  // What counts and how names compare, settled once for the whole walk: a
  // lookup walks every item of its directory.
  const bool keys = (nFlags & B_INI_SEARCHONLYDIRS) == 0;
  const bool dirs = (nFlags & B_INI_SEARCHONLYKEYS) == 0;
  const bool exact = (nFlags & B_INI_SEARCHCASE) != 0;
  const bool prefix = (nFlags & B_INI_SEARCHPREFIX) != 0;
  // A whole name equal either way folds alike: only items with its fold
  // are compared, a few bytes for a whole section.
  const bool byFold = !prefix && len > 0;
  const unsigned fold = byFold ? B_IniNameFold(name) : 0;
  long found = -1;
  long n = StackTop(&inidir->stkItems);
  const long start = nStart < 0 ? 0 : nStart;
  // The items in place: every position used is within the count.
  tagIniItem *const *items = static_cast<tagIniItem *const *>(inidir->stkItems.items);
  auto matches = [&](tagIniItem *iniitem) {
    const int type = iniitem->type;
    if (type == B_INI_KEY ? !keys : type != B_INI_DIR || !dirs) return false;
    if (len == 0) return true;
    const char *itemName = iniitem->name->buffer;
    if (prefix) return (exact ? strncmp(itemName, name, len) : B_strnicmp(itemName, name, len)) == 0;
    // The same bytes, as a name nearly always is, spare the byte-wise mapping.
    return strcmp(itemName, name) == 0 || (!exact && B_stricmp(itemName, name) == 0);
  };
  if (byFold && n >= kIndexFrom) {
    if (inidir->byFold != nullptr && inidir->byFoldRenames != B_IniNameRenames) B_IniDirDropIndex(inidir);
    if (inidir->byFold != nullptr || MakeIndex(inidir, n)) {
      // The first match from start: equal names share a probe run, so the
      // whole run is looked at.
      const long mask = inidir->byFoldSlots - 1;
      for (long slot = static_cast<long>(fold) & mask; inidir->byFold[slot] != 0; slot = (slot + 1) & mask) {
        const long i = inidir->byFold[slot] - 1;
        if (i < start || (found >= 0 && i >= found)) continue;
        if (items[i]->fold == fold && matches(items[i])) found = i;
      }
      if (trimmed) B_free(trimmed);
      return found;
    }
  }
  for (long i = start; i < n; ++i) {
    tagIniItem *iniitem = items[i];
    // Most items fall at the fold, before anything else is looked at.
    if (byFold && iniitem->fold != fold) continue;
    if (matches(iniitem)) {
      found = i;
      break;
    }
  }
  if (trimmed) B_free(trimmed);
  return found;
}

// ---- Directories ----

tagIniDir *B_IniFileGetRootDir(tagIniFile *inifile) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  return inifile ? inifile->root : nullptr;
}

tagIniDir *B_IniFileGetCurrDir(tagIniFile *inifile) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  return inifile ? inifile->current : nullptr;
}

const char *B_IniFileGetCurrDirName(tagIniFile *inifile) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  return inifile ? B_StrBuffer(inifile->current->item.name) : nullptr;
}

char *B_IniFileGetCurrDirPath(tagIniFile *inifile) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  return inifile ? B_IniDirGetPath(inifile->current) : nullptr;
}

char *B_IniDirGetPath(tagIniDir *inidir) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  if (inidir == nullptr) return nullptr;
  size_t len = 0;
  for (tagIniDir *d = inidir; d; d = d->parent) len += B_StrLen(d->item.name) + 1;
  char *path = static_cast<char *>(B_malloc_tagged(len, __LINE__, B_DEBUG_SOURCE));
  size_t end = len - 1;  // the terminator's place
  path[end] = '\0';
  for (tagIniDir *d = inidir; d; d = d->parent) {
    size_t n = B_StrLen(d->item.name);
    end -= n;
    memcpy(path + end, B_StrBuffer(d->item.name), n);
    if (d->parent) path[--end] = '\\';
  }
  return path;
}

int B_IniDirGetDepth(tagIniDir *inidir) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  int depth = 0;
  for (tagIniDir *d = inidir ? inidir->parent : nullptr; d; d = d->parent) ++depth;
  return depth;
}

long B_IniDirGetNumItems(tagIniDir *inidir) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  return inidir ? StackTop(&inidir->stkItems) : 0;
}

tagIniItem *B_IniDirGetItem(tagIniDir *inidir, long nItem) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  if (inidir == nullptr) return nullptr;
  B_ASSERT_TEXT(debINI, nItem >= 0 && nItem < StackTop(&inidir->stkItems),
                "nItem < StackTop( &inidir->stkItems )", "No suck item in directory!");
  if (nItem < 0 || nItem >= StackTop(&inidir->stkItems)) return nullptr;
  return B_IniItemAt(inidir, nItem);
}

tagIniDir *B_IniDirPrev(tagIniDir *inidir) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  return inidir ? inidir->parent : nullptr;
}

tagIniDir *B_IniDirRoot(tagIniDir *inidir) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  tagIniDir *d = inidir;
  while (d && d->parent) d = d->parent;
  return d;
}

tagIniDir *B_IniDirCD(tagIniDir *inidir, const char *szPath, int flags) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  B_ASSERT(debINI, szPath != NULL, "Null!");
  if (inidir == nullptr || szPath == nullptr) return nullptr;
  tagIniDir *dir = inidir;
  const char *p = szPath;
  while (IsBlank(*p)) ++p;
  if (*p == '\\') dir = B_IniDirRoot(dir);
  // Within a path, runs of backslashes and blanks only separate components;
  // "." and ".." count as whole components, as the path maker reads them.
  for (;;) {
    while (*p == '\\' || IsBlank(*p)) ++p;
    if (*p == '\0') return dir;
    const char *end = strchr(p, '\\');
    if (end == nullptr) end = p + strlen(p);
    char *component = B_IniCopyN(p, static_cast<size_t>(end - p));
    B_IniTrimLine(component);
    if (strcmp(component, "..") == 0) {
      if (dir->parent) dir = dir->parent;
    } else if (component[0] != '\0' && strcmp(component, ".") != 0) {
      long index = B_IniDirSearchItem(dir, component, 0, DirFlags(flags));
      dir = index < 0 ? nullptr : reinterpret_cast<tagIniDir *>(B_IniItemAt(dir, index));
    }
    B_free(component);
    if (dir == nullptr) return nullptr;
    p = end;
  }
}

int B_IniFileCD(tagIniFile *inifile, const char *szPath, int flags) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  B_ASSERT(debINI, szPath != NULL, "Null!");
  if (inifile == nullptr || szPath == nullptr) return 0;
  tagIniDir *dir = B_IniDirCD(inifile->current, szPath, flags);
  if (dir == nullptr) return 0;
  inifile->current = dir;
  return 1;
}

// ---- Items ----

const char *B_IniItemGetName(tagIniItem *iniitem) {
  B_ASSERT(debINI, iniitem != NULL, "Null!");
  return iniitem ? B_StrBuffer(iniitem->name) : nullptr;
}

const char *B_IniItemGetValue(tagIniItem *iniitem) {
  B_ASSERT(debINI, iniitem != NULL, "Null!");
  return iniitem ? B_StrBuffer(iniitem->value) : nullptr;
}

int B_IniItemGetType(tagIniItem *iniitem) {
  B_ASSERT(debINI, iniitem != NULL, "Null!");
  return iniitem ? iniitem->type : -1;
}

long B_IniItemGetLine(tagIniItem *iniitem) {
  B_ASSERT(debINI, iniitem != NULL, "Null!");
  return iniitem ? iniitem->line : 0;
}

void B_IniItemSetName(tagIniItem *iniitem, const char *szNewName) {
  B_ASSERT(debINI, iniitem != NULL, "Null!");
  B_ASSERT(debINI, szNewName != NULL, "Incorrect name!");
  if (iniitem == nullptr || szNewName == nullptr) return;
  B_ASSERT_TEXT(debINI, strlen(szNewName) > 0, "strlen( szNewName ) > 0", "Incorrect name!");
  B_IniSetText(iniitem->name, szNewName);
  iniitem->fold = B_IniNameFold(B_StrBuffer(iniitem->name));
  ++B_IniNameRenames;
}

void B_IniItemSetValue(tagIniItem *iniitem, const char *szValue) {
  B_ASSERT(debINI, iniitem != NULL, "Null!");
  if (iniitem == nullptr) return;
  B_IniSetText(iniitem->value, szValue);
}

// ---- Values ----

const char *B_IniDirGetValue(tagIniDir *inidir, const char *szName, int flags) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  B_ASSERT(debINI, szName != NULL, "Null!");
  if (inidir == nullptr || szName == nullptr) return kEmpty;
  const char *item = nullptr;
  tagIniDir *dir = B_IniSplitName(inidir, szName, flags, false, &item);
  if (dir == nullptr) return kEmpty;
  long index = B_IniDirSearchItem(dir, item, 0, flags);
  if (index < 0) return kEmpty;
  return B_StrBuffer(B_IniItemAt(dir, index)->value);
}

const char *B_IniFileGetValue(tagIniFile *inifile, const char *szName, int flags) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  if (inifile == nullptr) return kEmpty;
  return B_IniDirGetValue(inifile->current, szName, flags);
}

const char *B_IniFileGetValueDef(tagIniFile *inifile, const char *szName, int flags, const char *szDef) {
  const char *value = B_IniFileGetValue(inifile, szName, flags);
  return value[0] != '\0' ? value : szDef;
}

long B_IniFileGetValueAsLong(tagIniFile *inifile, const char *szName, int flags) {
  return B_IniTextToLong(B_IniFileGetValue(inifile, szName, flags));
}

long B_IniFileGetValueAsLongDef(tagIniFile *inifile, const char *szName, int flags, long nDef) {
  const char *value = B_IniFileGetValue(inifile, szName, flags);
  return value[0] != '\0' ? B_IniTextToLong(value) : nDef;
}

double B_IniFileGetValueAsDoubleDef(tagIniFile *inifile, const char *szName, int flags, double dDef) {
  const char *value = B_IniFileGetValue(inifile, szName, flags);
  return value[0] != '\0' ? B_IniTextToDouble(value) : dDef;
}

void B_IniDirSetValue(tagIniDir *inidir, const char *szName, int flags, const char *szValue) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  B_ASSERT(debINI, szName != NULL, "Null!");
  if (inidir == nullptr || szName == nullptr) return;
  const char *item = nullptr;
  tagIniDir *dir = B_IniSplitName(inidir, szName, flags, true, &item);
  long index = B_IniDirSearchItem(dir, item, 0, flags);
  if (index < 0)
    B_IniDirAddItem(dir, B_IniItemCreate(item, szValue));
  else
    B_IniSetText(B_IniItemAt(dir, index)->value, szValue);
}

int B_IniFileSetValue(tagIniFile *inifile, const char *szName, int flags, const char *szValue) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  if (inifile == nullptr) return 0;
  B_IniDirSetValue(inifile->current, szName, flags, szValue);
  inifile->modified = 1;
  return 1;
}

int B_IniFileSetValueAsLong(tagIniFile *inifile, const char *szName, int flags, long n) {
  char text[24];
  snprintf(text, sizeof text, "%ld", n);
  return B_IniFileSetValue(inifile, szName, flags, text);
}
