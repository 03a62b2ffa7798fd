// INI search cursors, and the shortcuts that read settings with defaults.
#include <cstdio>
#include <cstring>

#include "source/b_debug.h"
#include "source/b_err.h"
#include "source/b_ini.h"
#include "source/b_ini_internal.h"
#include "source/b_mem.h"

#define B_DEBUG_SOURCE "source/b_ini"

namespace {

tagIniItem *CurrentItem(tagIniCursor *cursor) {
  if (cursor == nullptr || cursor->position < 0 || cursor->position >= StackTop(&cursor->dir->stkItems))
    return nullptr;
  return B_IniItemAt(cursor->dir, cursor->position);
}

long Search(tagIniCursor *cursor, long start) {
  return B_IniDirSearchItem(cursor->dir, B_StrBuffer(cursor->text), start, static_cast<int>(cursor->flags));
}

// ASCII only, as the settings are written: "yes", "YES", "Yes".
bool EqualsAsciiNoCase(const char *a, const char *b) {
  for (;; ++a, ++b) {
    char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}

}  // namespace

// ---- Cursors ----

tagIniCursor *B_IniCursorCreate(tagIniDir *inidir, const char *szName, long flags) {
  B_ASSERT(debINI, inidir != NULL, "Null!");
  if (inidir == nullptr) return nullptr;
  long index = B_IniDirSearchItem(inidir, szName, 0, static_cast<int>(flags));
  if (index < 0) return nullptr;
  tagIniCursor *cursor = static_cast<tagIniCursor *>(B_malloc_tagged(sizeof(tagIniCursor), __LINE__, B_DEBUG_SOURCE));
  cursor->dir = inidir;
  cursor->position = index;
  cursor->text = B_StrCons_tagged(nullptr, B_DEBUG_SOURCE, __LINE__);
  if (cursor->text == nullptr)
    issue_extended_error("B_StrCons sin memoria", __LINE__, B_DEBUG_SOURCE, B_MOD_BASIC, B_ERR_NOMEM);
  B_IniSetText(cursor->text, szName);
  cursor->flags = flags;
  return cursor;
}

tagIniCursor *B_IniFileFindFirst(tagIniFile *inifile, const char *szName, long flags) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  if (inifile == nullptr) return nullptr;
  const char *item = szName;
  tagIniDir *dir = inifile->current;
  if (szName != nullptr) dir = B_IniSplitName(inifile->current, szName, static_cast<int>(flags), false, &item);
  if (dir == nullptr) return nullptr;
  return B_IniCursorCreate(dir, item, flags);
}

int B_IniCursorNext(tagIniCursor *cursor) {
  B_ASSERT(debINI, cursor != NULL, "Null!");
  if (cursor == nullptr) return 0;
  long index = Search(cursor, cursor->position + 1);
  if (index < 0) return 0;
  cursor->position = index;
  return 1;
}

tagIniCursor *B_IniFileFindNext(tagIniCursor *cursor) {
  if (B_IniCursorNext(cursor)) return cursor;
  B_IniCursorDestroy(cursor);
  return nullptr;
}

int B_IniCursorFirst(tagIniCursor *cursor) {
  B_ASSERT(debINI, cursor != NULL, "Null!");
  if (cursor == nullptr) return 0;
  long index = Search(cursor, 0);
  if (index < 0) return 0;
  cursor->position = index;
  return 1;
}

tagIniItem *B_IniCursorGetItem(tagIniCursor *cursor) {
  B_ASSERT(debINI, cursor != NULL, "Null!");
  return CurrentItem(cursor);
}

const char *B_IniCursorGetName(tagIniCursor *cursor) {
  tagIniItem *item = B_IniCursorGetItem(cursor);
  return item ? B_StrBuffer(item->name) : nullptr;
}

void B_IniCursorSetFlags(tagIniCursor *cursor, long flags) {
  B_ASSERT(debINI, cursor != NULL, "Null!");
  if (cursor) cursor->flags = flags;
}

void B_IniCursorSetText(tagIniCursor *cursor, const char *szText) {
  B_ASSERT(debINI, cursor != NULL, "Null!");
  if (cursor) B_IniSetText(cursor->text, szText);
}

void B_IniCursorDestroy(tagIniCursor *cursor) {
  if (cursor == nullptr) return;
  B_StrDest(cursor->text);
  B_free(cursor);
}

const char *B_IniFileGetSearchName(tagIniFile *inifile, tagIniCursor *cursor) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  return B_IniCursorGetName(cursor);
}

int B_IniFileGetSearchType(tagIniFile *inifile, tagIniCursor *cursor) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  tagIniItem *item = B_IniCursorGetItem(cursor);
  return item ? item->type : -1;
}

const char *B_IniFileGetSearchValue(tagIniFile *inifile, tagIniCursor *cursor) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  tagIniItem *item = B_IniCursorGetItem(cursor);
  return item ? B_StrBuffer(item->value) : "";
}

long B_IniFileGetSearchValueAsLong(tagIniFile *inifile, tagIniCursor *cursor) {
  return B_IniTextToLong(B_IniFileGetSearchValue(inifile, cursor));
}

int B_IniFileSetSearchValue(tagIniFile *inifile, tagIniCursor *cursor, const char *szValue) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  tagIniItem *item = B_IniCursorGetItem(cursor);
  if (inifile == nullptr || item == nullptr) return 0;
  B_IniSetText(item->value, szValue);
  inifile->modified = 1;
  return 1;
}

int B_IniFileSetSearchValueAsLong(tagIniFile *inifile, tagIniCursor *cursor, long n) {
  char text[24];
  snprintf(text, sizeof text, "%ld", n);
  return B_IniFileSetSearchValue(inifile, cursor, text);
}

// ---- Shortcuts ----

tagIniDir *iniGoToSection(tagIniFile *inifile, const char *szName) {
  B_ASSERT(debINI, inifile != NULL, "Null!");
  B_ASSERT(debINI, szName != NULL, "Null!");
  if (inifile == nullptr || szName == nullptr) return nullptr;
  B_IniFileCD(inifile, "\\", 0);
  return B_IniFileMD(inifile, szName, 0, nullptr, 1);
}

const char *iniGetString(tagIniFile *inifile, const char *szName, const char *szDef) {
  const char *value = B_IniFileGetValue(inifile, szName, B_INI_SEARCHONLYKEYS);
  if (value[0] != '\0') return value;
  if (szDef == nullptr) szDef = "";
  B_IniFileSetValue(inifile, szName, B_INI_SEARCHONLYKEYS, szDef);
  return szDef;
}

long iniGetLong(tagIniFile *inifile, const char *szName, const char *szDef) {
  return B_IniTextToLong(iniGetString(inifile, szName, szDef));
}

double iniGetDouble(tagIniFile *inifile, const char *szName, const char *szDef) {
  return B_IniTextToDouble(iniGetString(inifile, szName, szDef));
}

int iniGetBool(tagIniFile *inifile, const char *szName, int yes, int other) {
  const char *value = iniGetString(inifile, szName, "No");
  if (EqualsAsciiNoCase(value, "yes")) return yes;
  if (EqualsAsciiNoCase(value, "no")) return 0;
  return other;
}
