// Helpers shared by the INI library's own files; not for its callers.
#ifndef PLIM_SOURCE_B_INI_INTERNAL_H
#define PLIM_SOURCE_B_INI_INTERNAL_H

#include <cstddef>

#include "source/b_ini.h"

// Item i of a directory (the caller checks the index).
tagIniItem *B_IniItemAt(tagIniDir *inidir, long i);
// A tagged copy of the first n bytes of text, terminated.
char *B_IniCopyN(const char *text, size_t n);
// Splits a name at its last backslash: *item points at the item name in
// szName; returns the directory of the part before it, reached from inidir
// (made when make is set), or null when it does not exist.
tagIniDir *B_IniSplitName(tagIniDir *inidir, const char *szName, int flags, bool make, const char **item);
// Whether B_IniTrimLine would change `text`: a name without blanks or line
// ends around it is used as it is, not copied to be trimmed.
bool B_IniNeedsTrim(const char *text);
// Sets a name or value text (null: empty); out of memory ends the process.
void B_IniSetText(tagStrData *s, const char *text);
// A new item of `type` (nothing else set) with its texts in its own block,
// `header` bytes large (a tagIniItem, or a tagIniDir around one); a null
// value is empty.
tagIniItem *B_IniItemNew(size_t header, int type, const char *name, const char *value, int line);
// Releases an item made by B_IniItemNew (for a directory, after its items).
void B_IniItemFree(tagIniItem *item);
// Renames of items so far: an item does not know its directory, so a rename
// makes every directory's name index stale.
extern unsigned long B_IniNameRenames;
// Drops the directory's name index; the next lookup makes it anew.
void B_IniDirDropIndex(tagIniDir *inidir);
// Enters the item just added at `position` into the index, if there is one.
void B_IniDirIndexAdded(tagIniDir *inidir, long position);
// Leading decimal integer, 0 when there is none; saturates at the range.
long B_IniTextToLong(const char *text);
// Leading decimal number, 0 when there is none or it is not finite.
double B_IniTextToDouble(const char *text);

#endif
