// INI file library: a configuration file held as a tree of directories (the
// sections) that contain keys, comments and further directories; the reader
// and writer of the file; path navigation, values, search cursors and the
// shortcuts that read settings with defaults.
//
// Names never have to be unique: the reader and the add operations append,
// lookups find the first match. Names compare without regard to case (the
// library's accent-aware mapping) unless a search asks otherwise. Functions
// that search for or create a name work on a trimmed copy of it, so string
// literals may be passed.
#ifndef PLIM_SOURCE_B_INI_H
#define PLIM_SOURCE_B_INI_H

#include <cstdio>

#include "source/b_dstr.h"
#include "source/b_stack.h"

extern int debINI;  // debug word of the INI library

// Item types.
#define B_INI_KEY 0
#define B_INI_DIR 1
#define B_INI_COMMENT 2

// B_IniFileOpen: fail when the file cannot be opened.
#define B_INI_MUSTEXIST 1
// B_IniFileClose: write the tree back first.
#define B_INI_FLUSH 1
// B_IniFileFlush, B_IniFileClose: indent written lines by depth.
#define B_INI_INDENT 2

// Search flags, combined by or.
#define B_INI_SEARCHCASE 1     // byte for byte instead of ignoring case
#define B_INI_SEARCHPREFIX 2   // item names that begin with the name match
#define B_INI_SEARCHONLYKEYS 4
#define B_INI_SEARCHONLYDIRS 8

// The common part of every node.
// Every item is one block with its two texts (B_StrInitIn): a file is read
// and freed a block per line.
struct tagIniItem {
  int type;           // B_INI_KEY, B_INI_DIR or B_INI_COMMENT
  unsigned fold;      // B_IniNameFold of the name, kept with it: a lookup skips other names by it
  tagStrData *name;   // a comment keeps its whole line here
  tagStrData *value;  // a directory's own value ("ThisDirValue"); empty for a comment
  long line;          // line of the file it was read from (a directory: its first header); 0 when made
};

// A directory is an item followed by its items and its parent. The items
// stack holds tagIniItem pointers; a directory in it is its tagIniDir.
struct tagIniDir {
  tagIniItem item;
  Stack stkItems;     // in file order
  tagIniDir *parent;  // null for the root
  // Its items by the fold of their names, made at the first lookup of a
  // directory of many and kept up as items are added: a section of a few
  // hundred keys is read a lookup per setting, a file of many sections a
  // lookup per header. Slots hold an item's position + 1, 0 when empty;
  // null while there is none (a rename or removal drops it).
  long *byFold;
  long byFoldSlots;         // a power of two
  unsigned long byFoldRenames;  // B_IniNameRenames when it was made
};

struct tagIniFile {
  tagStrData *fileName;
  int modified;  // set by changes made through the file-level operations
  tagIniDir *root;     // named "ROOT"
  tagIniDir *current;  // where relative paths start
};

struct tagIniCursor {
  tagIniDir *dir;
  long position;  // index of the current match among dir's items
  tagStrData *text;  // the name searched for; empty matches any item
  long flags;
};

// ---- Tree, reader and writer ----

// Null when the file cannot be opened and B_INI_MUSTEXIST is given;
// otherwise the tree read (empty for a missing file, nothing is created).
tagIniFile *B_IniFileOpen(const char *szFileName, int flags);
// The tree of `size` bytes of `text`, read as B_IniFileOpen reads a file
// (a byte 0 and lines without an end included); `szFileName` is where a
// flush would write it. Null only when the text cannot be read at all.
tagIniFile *B_IniFileOpenText(const char *szFileName, const char *text, size_t size);
// Reads an already open stream into the file's tree, below the root.
// The reader of B_IniFileOpen; callable on any stream (a test's buffer).
void B_IniFileRead(tagIniFile *inifile, FILE *fp);
// 1 when written, or when there was nothing to write (not modified); 0 when
// the file could not be written. The file is replaced through a temporary
// file in the same folder, renamed over it only after a complete write:
// on failure the old file stays as it was.
int B_IniFileFlush(tagIniFile *inifile, int flags);
// The whole tree as B_IniFileFlush writes it, onto an open stream; 0 when
// the stream reports an error.
int B_IniFileWrite(tagIniFile *inifile, FILE *fp, int flags);
// Destroys the file and its tree and returns 1. With B_INI_FLUSH the tree is
// written first; when that write fails the result is 0, the old file on disk
// is kept, and the tree is destroyed all the same (the pointer is dead).
int B_IniFileClose(tagIniFile *inifile, int flags);
// Writes dir and everything below it as it appears in a file; path is the
// directory's path from the root ("" for the root). 1 when every write succeeded.
int B_IniDirWrite(tagIniDir *inidir, const char *szPath, FILE *fp, int flags);

// Removes trailing line feeds and carriage returns, then trailing and leading
// spaces and tabs, in place. Returns szLine.
char *B_IniTrimLine(char *szLine);

tagIniDir *B_IniDirCreate(const char *szName, const char *szValue);
// The name is trimmed (a copy) and must not be empty.
tagIniItem *B_IniItemCreate(const char *szName, const char *szValue);
tagIniItem *B_IniItemCommentCreate(const char *szText);
void B_IniDirAddItem(tagIniDir *inidir, tagIniItem *iniitem);
void B_IniItemDestroy(tagIniItem *iniitem);
void B_IniDirDestroy(tagIniDir *inidir);
void B_IniDirDestroyItem(tagIniDir *inidir, long nItem);

// Makes the directory path below inidir (missing directories created), sets
// the last one's value when szValue is not null, and returns it. *created
// (may be null) tells whether the last directory was new.
tagIniDir *B_IniDirMD(tagIniDir *inidir, const char *szPath, const char *szValue, int flags, int *created);
// The same from the file's current directory; marks the file modified when a
// directory was created or a value given; makes the result current when
// makeCurrent is non-zero.
tagIniDir *B_IniFileMD(tagIniFile *inifile, const char *szPath, int flags, const char *szValue, int makeCurrent);

// ---- Navigation ----

tagIniDir *B_IniFileGetRootDir(tagIniFile *inifile);
tagIniDir *B_IniFileGetCurrDir(tagIniFile *inifile);
const char *B_IniFileGetCurrDirName(tagIniFile *inifile);
// A new tagged text ("ROOT\A\B") that the caller releases with B_free.
char *B_IniFileGetCurrDirPath(tagIniFile *inifile);
char *B_IniDirGetPath(tagIniDir *inidir);
int B_IniDirGetDepth(tagIniDir *inidir);
long B_IniDirGetNumItems(tagIniDir *inidir);
tagIniItem *B_IniDirGetItem(tagIniDir *inidir, long nItem);
tagIniDir *B_IniDirPrev(tagIniDir *inidir);
tagIniDir *B_IniDirRoot(tagIniDir *inidir);
// Paths: "\" the root, ".." the parent, "." itself, components separated by
// backslashes. Null when a component does not exist.
tagIniDir *B_IniDirCD(tagIniDir *inidir, const char *szPath, int flags);
// 1 after making the directory reached current; 0 (current unchanged) when
// the path does not exist.
int B_IniFileCD(tagIniFile *inifile, const char *szPath, int flags);

// A hash of the name as names compare without regard to case: names equal
// that way (or byte for byte) fold alike.
unsigned B_IniNameFold(const char *szName);

// Index of the first item from nStart that matches szName under flags
// (comments never match; a null or empty name matches any item), or -1.
long B_IniDirSearchItem(tagIniDir *inidir, const char *szName, long nStart, int flags);

// ---- Items and values ----

const char *B_IniItemGetName(tagIniItem *iniitem);
const char *B_IniItemGetValue(tagIniItem *iniitem);
int B_IniItemGetType(tagIniItem *iniitem);
// The line of the file the item was read from, counted from 1; 0 for an item
// made by a program. A line longer than the reader's buffer counts once.
long B_IniItemGetLine(tagIniItem *iniitem);
void B_IniItemSetName(tagIniItem *iniitem, const char *szNewName);
void B_IniItemSetValue(tagIniItem *iniitem, const char *szValue);

// A name may carry a directory path up to its last backslash (Limits\Clear).
// Returned texts point into the tree: valid until that value changes or the
// tree is destroyed. A missing item gives an empty text.
const char *B_IniDirGetValue(tagIniDir *inidir, const char *szName, int flags);
const char *B_IniFileGetValue(tagIniFile *inifile, const char *szName, int flags);
const char *B_IniFileGetValueDef(tagIniFile *inifile, const char *szName, int flags, const char *szDef);
long B_IniFileGetValueAsLong(tagIniFile *inifile, const char *szName, int flags);
long B_IniFileGetValueAsLongDef(tagIniFile *inifile, const char *szName, int flags, long nDef);
double B_IniFileGetValueAsDoubleDef(tagIniFile *inifile, const char *szName, int flags, double dDef);
// Creates the directories of the name's path and the key as needed.
void B_IniDirSetValue(tagIniDir *inidir, const char *szName, int flags, const char *szValue);
int B_IniFileSetValue(tagIniFile *inifile, const char *szName, int flags, const char *szValue);
int B_IniFileSetValueAsLong(tagIniFile *inifile, const char *szName, int flags, long n);

// ---- Cursors ----

// A cursor on the first match, or null when nothing matches.
tagIniCursor *B_IniCursorCreate(tagIniDir *inidir, const char *szName, long flags);
tagIniCursor *B_IniFileFindFirst(tagIniFile *inifile, const char *szName, long flags);
int B_IniCursorNext(tagIniCursor *cursor);
// The cursor after a move; at the end it destroys the cursor and gives null.
tagIniCursor *B_IniFileFindNext(tagIniCursor *cursor);
int B_IniCursorFirst(tagIniCursor *cursor);
tagIniItem *B_IniCursorGetItem(tagIniCursor *cursor);
const char *B_IniCursorGetName(tagIniCursor *cursor);
void B_IniCursorSetFlags(tagIniCursor *cursor, long flags);
void B_IniCursorSetText(tagIniCursor *cursor, const char *szText);
void B_IniCursorDestroy(tagIniCursor *cursor);
const char *B_IniFileGetSearchName(tagIniFile *inifile, tagIniCursor *cursor);
int B_IniFileGetSearchType(tagIniFile *inifile, tagIniCursor *cursor);
const char *B_IniFileGetSearchValue(tagIniFile *inifile, tagIniCursor *cursor);
long B_IniFileGetSearchValueAsLong(tagIniFile *inifile, tagIniCursor *cursor);
int B_IniFileSetSearchValue(tagIniFile *inifile, tagIniCursor *cursor, const char *szValue);
int B_IniFileSetSearchValueAsLong(tagIniFile *inifile, tagIniCursor *cursor, long n);

// ---- Application shortcuts ----
// Each works on the current directory with B_INI_SEARCHONLYKEYS; a missing or
// empty value stores the default (marking the file modified).

// Makes the directory name below the root and makes it current.
tagIniDir *iniGoToSection(tagIniFile *inifile, const char *szName);
const char *iniGetString(tagIniFile *inifile, const char *szName, const char *szDef);
long iniGetLong(tagIniFile *inifile, const char *szName, const char *szDef);
double iniGetDouble(tagIniFile *inifile, const char *szName, const char *szDef);
// "yes" in any ASCII case gives yes, "no" gives 0, anything else other; a
// missing or empty value stores "No".
int iniGetBool(tagIniFile *inifile, const char *szName, int yes, int other);

#endif
