/*
 * Exercises moving through, searching, changing and saving the tree that the ini library builds
 * from a file. The tests open a small text, act on it by path, by cursor or by item index, and
 * compare the tree, the current directory or the modified flag with what is expected. Paths use
 * backslashes and are resolved from the current directory or, with a leading backslash, from the
 * root. Several tests also compare live memory blocks, since closing a file has to release its
 * items. The last test sets the library's search against a plain walk over the items.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "source/b_ini.h"
#include "source/b_mem.h"
#include "source/b_str.h"
#include "tests/source/ini_tree_text.h"
#include "tests/support/scratch.h"

namespace {

using initest::OpenText;
using initest::TreeText;

// ROOT holds A (with B below it) and Other.
const char kTree[] =
    "top=1\n"
    "[A]\na=1\n"
    "[A\\B]\nb=2\n"
    "[Other]\no=3\n";

// The path arrives in a block that the caller must release with B_free, so it is copied into a
// string first.
std::string CurrentPath(tagIniFile* file) {
  char* path = B_IniFileGetCurrDirPath(file);
  std::string s = path;
  B_free(path);
  return s;
}

TEST(IniNavTest, ChangeDirectoryFollowsThePath) {
  struct Case {
    const char* from;  // made current first
    const char* path;
    int ok;
    // A failed change leaves the current directory alone even if part of the path exists: from the
    // root, A\Missing\B enters A on the way but still ends at ROOT. Going up from the root stays
    // there, repeated backslashes count as one, and blanks around a name are dropped.
    const char* reached;  // the current directory afterwards
  } cases[] = {
      {"A\\B", "\\", 1, "ROOT"},
      {"A", "..\\Other", 1, "ROOT\\Other"},
      {"A", "B\\..\\..\\Other", 1, "ROOT\\Other"},
      {"\\", "..", 1, "ROOT"},
      {"A", ".", 1, "ROOT\\A"},
      {"\\", "a\\b", 1, "ROOT\\A\\B"},
      {"\\", "  A \\\\\\ B ", 1, "ROOT\\A\\B"},
      {"Other", "\\A\\B", 1, "ROOT\\A\\B"},
      {"A", "", 1, "ROOT\\A"},
      {"A", "Missing", 0, "ROOT\\A"},
      {"\\", "A\\Missing\\B", 0, "ROOT"},
      {"\\", "top", 0, "ROOT"},  // a key is not a directory
  };
  plimtest::ScratchDir dir;
  tagIniFile* file = OpenText(dir / "nav.ini", kTree);
  ASSERT_NE(file, nullptr);
  for (const Case& c : cases) {
    // c.from is mostly a relative path, so without this return to the root it would start from
    // wherever the row before ended.
    B_IniFileCD(file, "\\", 0);
    ASSERT_EQ(B_IniFileCD(file, c.from, 0), 1) << c.from;
    EXPECT_EQ(B_IniFileCD(file, c.path, 0), c.ok) << c.path;
    EXPECT_EQ(CurrentPath(file), c.reached) << c.path;
  }
  // Returns the directory it reaches, or null, counting from the directory passed in; B therefore
  // does not find itself under its own name below.
  tagIniDir* b = B_IniDirCD(B_IniFileGetRootDir(file), "A\\B", 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(B_IniDirGetDepth(b), 2);
  EXPECT_EQ(B_IniDirRoot(b), B_IniFileGetRootDir(file));
  EXPECT_EQ(B_IniDirPrev(B_IniFileGetRootDir(file)), nullptr);
  EXPECT_EQ(B_IniDirCD(b, "B", B_INI_SEARCHCASE), nullptr);
  B_IniFileClose(file, 0);
}

TEST(IniNavTest, ValuesAreFoundByPathIgnoringCase) {
  plimtest::ScratchDir dir;
  tagIniFile* file = OpenText(dir / "v.ini",
                              "timezone=GMT\n"
                              "[Limits]\nClear=-15\nEmpty=\n"
                              "[Secci\xA2n]\nk=accent\n");  // code page 437 o-acute
  ASSERT_NE(file, nullptr);
  struct Case {
    const char* name;
    int flags;
    // A missing key gives an empty string, not null. The row with B_INI_SEARCHCASE fails because
    // the file spells the name in lower case, and SECCION finds the accented section because
    // accents are ignored as well as case.
    const char* value;
  } cases[] = {
      {"TimeZone", B_INI_SEARCHONLYKEYS, "GMT"},
      {"TimeZone", B_INI_SEARCHONLYKEYS | B_INI_SEARCHCASE, ""},
      {"  TIMEZONE  ", B_INI_SEARCHONLYKEYS, "GMT"},
      {"Limits\\Clear", B_INI_SEARCHONLYKEYS, "-15"},
      {"\\limits\\clear", B_INI_SEARCHONLYKEYS, "-15"},
      {"Limits\\Missing", B_INI_SEARCHONLYKEYS, ""},
      {"Nowhere\\Clear", B_INI_SEARCHONLYKEYS, ""},
      {"SECCION\\K", B_INI_SEARCHONLYKEYS, "accent"},
      {"Limits", B_INI_SEARCHONLYKEYS, ""},  // a directory is skipped
  };
  for (const Case& c : cases) EXPECT_STREQ(B_IniFileGetValue(file, c.name, c.flags), c.value) << c.name;

  // An empty value counts as missing for the variants with a default, although the key itself
  // exists.
  EXPECT_STREQ(B_IniFileGetValueDef(file, "Limits\\Empty", B_INI_SEARCHONLYKEYS, "def"), "def");
  EXPECT_EQ(B_IniFileGetValueAsLongDef(file, "Limits\\Clear", B_INI_SEARCHONLYKEYS, 7), -15);
  EXPECT_EQ(B_IniFileGetValueAsLongDef(file, "Limits\\Missing", B_INI_SEARCHONLYKEYS, 7), 7);
  EXPECT_EQ(B_IniFileGetValueAsDoubleDef(file, "Limits\\Empty", B_INI_SEARCHONLYKEYS, 2.5), 2.5);
  EXPECT_EQ(file->modified, 0) << "lookups change nothing";
  B_IniFileClose(file, 0);
}

TEST(IniNavTest, SettingByPathCreatesWhatIsMissing) {
  plimtest::ScratchDir dir;
  tagIniFile* file = OpenText(dir / "s.ini", "[A]\nkey=old\n");
  ASSERT_NE(file, nullptr);
  // String literals: the library must not trim the caller's text in place.
  EXPECT_EQ(B_IniFileSetValue(file, " a\\key ", B_INI_SEARCHONLYKEYS, "new"), 1);
  // A exists and is reused, while B is made below it; the next call makes both X and Y. A null
  // value is stored as an empty one.
  EXPECT_EQ(B_IniFileSetValue(file, "A\\B\\key", B_INI_SEARCHONLYKEYS, "deep"), 1);
  EXPECT_EQ(B_IniFileSetValue(file, "X\\Y\\z", B_INI_SEARCHONLYKEYS, nullptr), 1);
  EXPECT_EQ(TreeText(file),
            "D A()\n  K key=new\n  D B()\n    K key=deep\n"
            "D X()\n  D Y()\n    K z=\n");
  EXPECT_EQ(file->modified, 1);
  B_IniFileClose(file, 0);
}

TEST(IniNavTest, MakeDirectoryReportsCreationAndMarksTheFile) {
  plimtest::ScratchDir dir;
  tagIniFile* file = OpenText(dir / "md.ini", "[A]\n");
  ASSERT_NE(file, nullptr);
  tagIniDir* root = B_IniFileGetRootDir(file);
  // Starts at a value that is neither 0 nor 1, so the check below proves that the call wrote it.
  int created = -1;
  tagIniDir* a = B_IniDirMD(root, " a ", nullptr, 0, &created);
  EXPECT_EQ(created, 0);
  // The existing directory is found in spite of case and blanks, and keeps the spelling it has in
  // the file.
  EXPECT_STREQ(B_IniItemGetName(&a->item), "A");
  EXPECT_EQ(B_IniDirMD(root, "", nullptr, 0, &created), root);

  EXPECT_EQ(B_IniFileMD(file, "A", 0, nullptr, 0), a);
  EXPECT_EQ(file->modified, 0) << "an existing directory without a value changes nothing";
  // A is already there; B and C are made. The value belongs to the last directory of the path, and
  // the final 1 makes that directory current.
  tagIniDir* c = B_IniFileMD(file, "A\\B\\C", 0, "v", 1);
  EXPECT_EQ(file->modified, 1);
  EXPECT_EQ(B_IniFileGetCurrDir(file), c);
  EXPECT_EQ(CurrentPath(file), "ROOT\\A\\B\\C");
  EXPECT_STREQ(B_IniItemGetValue(&c->item), "v");
  // The leading backslash sends the search to the root although it is called on c, so it arrives
  // at c again and creates nothing.
  EXPECT_EQ(B_IniDirMD(c, "\\A\\B\\C", nullptr, 0, &created), c);
  EXPECT_EQ(created, 0);
  B_IniFileClose(file, 0);
}

TEST(IniNavTest, MakeDirectoryCutsLongAndShortPathsAlike) {
  // Twelve names of 30 letters: a path past any short-path room.
  std::string path = " ";
  std::vector<std::string> names;
  for (char c = 'a'; c < 'a' + 12; ++c) {
    names.push_back(std::string(30, c));
    // The backslash goes between names, not before the first. With the outer blanks the path has 2
    // + 12 * 30 + 11 = 373 characters.
    path += (names.size() > 1 ? "\\" : "") + names.back();
  }
  path += " ";
  ASSERT_GT(path.size(), 300u);
  const int live = B_mem_live_blocks();
  tagIniFile* file = B_IniFileOpen("", 0);
  ASSERT_NE(file, nullptr);
  tagIniDir* root = B_IniFileGetRootDir(file);
  int created = 0;
  tagIniDir* deep = B_IniDirMD(root, path.c_str(), "v", 0, &created);
  EXPECT_EQ(created, 1);
  EXPECT_STREQ(B_IniItemGetName(&deep->item), names.back().c_str());
  EXPECT_STREQ(B_IniItemGetValue(&deep->item), "v");
  tagIniDir* step = root;
  for (const std::string& name : names) {
    // Takes the same route one short name at a time. If the long path had been cut in the wrong
    // place, a name would be missing here, and the call would make it and report created as 1.
    step = B_IniDirMD(step, name.c_str(), nullptr, 0, &created);
    EXPECT_EQ(created, 0) << name << " made anew";
  }
  EXPECT_EQ(step, deep);
  B_IniFileClose(file, 0);
  EXPECT_EQ(B_mem_live_blocks(), live);
}

TEST(IniNavTest, CursorsVisitMatchesInFileOrder) {
  plimtest::ScratchDir dir;
  // Limits is opened twice, and the second part adds to the same directory. Its items therefore
  // stand in the order PressLow, comment, Clear, PressSub, PressMed, PressHigh.
  tagIniFile* file = OpenText(dir / "c.ini",
                              "[Limits]\n"
                              "PressLow=980\n; a comment\nClear=-15\n"
                              "[Limits\\PressSub]\n"
                              "[Limits]\nPressMed=1030\nPressHigh=1200\n");
  ASSERT_NE(file, nullptr);
  struct Case {
    const char* pattern;
    long flags;
    // A pattern that ends in a backslash matches any name in that directory. Comments are passed
    // over even with flags 0, but subdirectories are then included.
    std::vector<std::string> visited;
  } cases[] = {
      {"Limits\\", B_INI_SEARCHONLYKEYS, {"PressLow", "Clear", "PressMed", "PressHigh"}},
      {"Limits\\", 0, {"PressLow", "Clear", "PressSub", "PressMed", "PressHigh"}},
      {"Limits\\Press", B_INI_SEARCHPREFIX | B_INI_SEARCHONLYKEYS, {"PressLow", "PressMed", "PressHigh"}},
      {"Limits\\press", B_INI_SEARCHPREFIX | B_INI_SEARCHCASE, {}},
      {"Limits\\Press", B_INI_SEARCHPREFIX | B_INI_SEARCHONLYDIRS, {"PressSub"}},
      {"Limits\\Clear", B_INI_SEARCHONLYKEYS, {"Clear"}},
      {"Missing\\", 0, {}},
  };
  for (const Case& c : cases) {
    int live = B_mem_live_blocks();
    std::vector<std::string> visited;
    // FindNext releases the cursor when it returns null, so the loop must run to its end; leaving
    // it early would call for B_IniCursorDestroy.
    for (tagIniCursor* cur = B_IniFileFindFirst(file, c.pattern, c.flags); cur; cur = B_IniFileFindNext(cur))
      visited.push_back(B_IniFileGetSearchName(file, cur));
    EXPECT_EQ(visited, c.visited) << c.pattern;
    EXPECT_EQ(B_mem_live_blocks(), live) << c.pattern << ": the last FindNext destroys the cursor";
  }

  tagIniCursor* cur = B_IniFileFindFirst(file, "Limits\\Press", B_INI_SEARCHPREFIX | B_INI_SEARCHONLYKEYS);
  ASSERT_NE(cur, nullptr);
  // Moves from PressLow to PressMed: Clear lacks the prefix and PressSub is a directory.
  ASSERT_EQ(B_IniCursorNext(cur), 1);
  EXPECT_STREQ(B_IniCursorGetName(cur), "PressMed");
  EXPECT_EQ(B_IniFileGetSearchValueAsLong(file, cur), 1030);
  EXPECT_EQ(B_IniFileSetSearchValueAsLong(file, cur, 1031), 1);
  EXPECT_EQ(file->modified, 1);
  EXPECT_STREQ(B_IniFileGetValue(file, "Limits\\PressMed", B_INI_SEARCHONLYKEYS), "1031");
  // Replacing the text and the flags does not move the cursor. Clear stands before PressMed, so
  // Next cannot reach it and First can.
  B_IniCursorSetText(cur, "Clear");
  B_IniCursorSetFlags(cur, B_INI_SEARCHONLYKEYS);
  EXPECT_EQ(B_IniCursorNext(cur), 0) << "nothing named Clear after PressMed";
  EXPECT_STREQ(B_IniCursorGetName(cur), "PressMed") << "a failed move leaves the cursor";
  ASSERT_EQ(B_IniCursorFirst(cur), 1);
  EXPECT_STREQ(B_IniFileGetSearchValue(file, cur), "-15");
  EXPECT_EQ(B_IniFileGetSearchType(file, cur), B_INI_KEY);
  // A failed B_IniCursorNext keeps the cursor alive, unlike B_IniFileFindNext, so it has to be
  // destroyed by hand.
  B_IniCursorDestroy(cur);
  B_IniFileClose(file, 0);
}

TEST(IniNavTest, ShortcutsStoreMissingDefaults) {
  plimtest::ScratchDir dir;
  std::string path = dir / "sc.ini";
  tagIniFile* file = OpenText(path,
                              "[Limits]\nEmpty=\nWord=12abc\nReal=2.5e1x\nHuge=99999999999999999999999\n"
                              "Inf=inf\n"
                              "[Flags]\nA=YES\nB=No\nC=1\nD=true\nE=yEs\n");
  ASSERT_NE(file, nullptr);
  tagIniDir* limits = iniGoToSection(file, "limits");
  EXPECT_EQ(file->modified, 0) << "an existing section is entered, not made";
  EXPECT_EQ(B_IniFileGetCurrDir(file), limits);
  // The leading number is used and the rest ignored: 12abc gives 12 and 2.5e1x gives 25. A number
  // too large for a long is held at LONG_MAX.
  EXPECT_EQ(iniGetLong(file, "Word", "0"), 12);
  EXPECT_EQ(iniGetDouble(file, "Real", "0"), 25.0);
  EXPECT_EQ(iniGetLong(file, "Huge", "0"), LONG_MAX);
  EXPECT_EQ(iniGetDouble(file, "Inf", "0"), 0.0) << "non-finite numbers are refused";
  EXPECT_EQ(file->modified, 0);

  // The key is missing, so its default text is written into the current section and the file
  // counts as modified. That is why a different default in the next call has no effect.
  EXPECT_EQ(iniGetLong(file, "Clear", "-15"), -15);
  EXPECT_EQ(file->modified, 1);
  EXPECT_EQ(iniGetLong(file, "Clear", "99"), -15) << "the stored default is found";
  // An empty value is replaced by the default too, in its old place in the section.
  EXPECT_STREQ(iniGetString(file, "Empty", "filled"), "filled");

  iniGoToSection(file, "Flags");
  struct Case {
    const char* key;
    int result;
  } cases[] = {{"A", 7}, {"B", 0}, {"C", -1}, {"D", -1}, {"E", 7}, {"Missing", 0}};
  // Yes in any mix of case gives the third argument and No gives 0. Other text, such as 1 or true,
  // gives the fourth argument. A missing key gives 0 and is stored as No.
  for (const Case& c : cases) EXPECT_EQ(iniGetBool(file, c.key, 7, -1), c.result) << c.key;
  EXPECT_STREQ(B_IniFileGetValue(file, "Missing", B_INI_SEARCHONLYKEYS), "No");

  iniGoToSection(file, "New\\Sub");
  EXPECT_EQ(CurrentPath(file), "ROOT\\New\\Sub");
  ASSERT_EQ(B_IniFileClose(file, B_INI_FLUSH), 1);

  // Reads the file back to show that the stored defaults and the new, still empty directories were
  // written by the flush.
  file = B_IniFileOpen(path.c_str(), B_INI_MUSTEXIST);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(TreeText(file),
            "D Limits()\n  K Empty=filled\n  K Word=12abc\n  K Real=2.5e1x\n"
            "  K Huge=99999999999999999999999\n  K Inf=inf\n  K Clear=-15\n"
            "D Flags()\n  K A=YES\n  K B=No\n  K C=1\n  K D=true\n  K E=yEs\n  K Missing=No\n"
            "D New()\n  D Sub()\n");
  B_IniFileClose(file, 0);
}

TEST(IniNavTest, ItemsAreDestroyedAndRenamed) {
  plimtest::ScratchDir dir;
  int live = B_mem_live_blocks();
  // The empty brackets lead back to the root, so k2 is the root's third item, after k1 and Sub.
  tagIniFile* file = OpenText(dir / "d.ini", "k1=1\n[Sub\\Deeper]\nx=1\n[]\nk2=2\n");
  ASSERT_NE(file, nullptr);
  tagIniDir* root = B_IniFileGetRootDir(file);
  B_IniDirDestroyItem(root, 1);  // Sub and everything below it
  EXPECT_EQ(TreeText(file), "K k1=1\nK k2=2\n");
  // Index 1 now means k2, because the removal of Sub moved it down by one.
  B_IniItemSetName(B_IniDirGetItem(root, 1), "renamed");
  B_IniItemSetValue(B_IniDirGetItem(root, 1), nullptr);
  EXPECT_EQ(TreeText(file), "K k1=1\nK renamed=\n");
  B_IniFileClose(file, 0);
  EXPECT_EQ(B_mem_live_blocks(), live);
}

// The item a search should find, by a plain walk over the items: the first
// from start of the kinds the flags take whose name is the same, byte for
// byte or without regard to case.
long WalkFor(tagIniDir* dir, const char* name, long start, int flags) {
  for (long i = std::max(0L, start); i < B_IniDirGetNumItems(dir); ++i) {
    tagIniItem* item = B_IniDirGetItem(dir, i);
    const int type = B_IniItemGetType(item);
    // Comments are left out whatever the flags, so the text of a comment is never a match.
    if (type == B_INI_COMMENT || (type == B_INI_KEY && (flags & B_INI_SEARCHONLYDIRS)) ||
        (type == B_INI_DIR && (flags & B_INI_SEARCHONLYKEYS)))
      continue;
    const char* have = B_IniItemGetName(item);
    if ((flags & B_INI_SEARCHCASE) ? strcmp(have, name) == 0 : B_stricmp(have, name) == 0) return i;
  }
  return -1;
}

// Directories of many items are searched through an index of their names:
// it must find what a walk finds, from any start, after renames, removals and
// additions too.
TEST(IniNavTest, ManyItemsAreFoundAsAWalkFindsThem) {
  plimtest::ScratchDir dir;
  int live = B_mem_live_blocks();
  tagIniFile* file = OpenText(dir / "many.ini",
                              "Clear=1\nCloudy=2\n; Clear=comment\nCLEAR=3\nOvercast=4\nDry=5\nWet=6\nRain=7\n"
                              "Cl\x82" "ar=8\nCalm=9\nwindy=10\nWindy=11\nDark=12\n[Clear]\nin=1\n[Wet]\n[Light]\n");
  ASSERT_NE(file, nullptr);
  tagIniDir* root = B_IniFileGetRootDir(file);
  // The literal is split after \x82 because the a that follows is a hex digit and would be taken
  // into the escape.
  const char* names[] = {"Clear", "CLEAR", "clear", "Cl\x82" "ar", "Cloudy", "Windy", "WINDY", "Wet", "Light",
                         "Dark", "Rain", "Calm", "Missing", "Renamed", "Added", "Clear=comment"};
  const int flagSets[] = {0, B_INI_SEARCHCASE, B_INI_SEARCHONLYKEYS, B_INI_SEARCHONLYDIRS,
                          B_INI_SEARCHONLYKEYS | B_INI_SEARCHCASE};
  // Tries each name with each set of flags from -1 up to the number of items. A failed ASSERT
  // leaves just this lambda, so the steps after it still run.
  auto checkAll = [&](const char* when) {
    for (const char* name : names)
      for (int flags : flagSets)
        for (long start = -1; start <= B_IniDirGetNumItems(root); ++start)
          ASSERT_EQ(B_IniDirSearchItem(root, name, start, flags), WalkFor(root, name, start, flags))
              << when << ": " << name << " flags " << flags << " from " << start;
  };
  checkAll("as read");
  // The searches above have already run, so an index built for them must now drop the first Clear
  // and know Renamed.
  B_IniItemSetName(B_IniDirGetItem(root, 0), "Renamed");
  checkAll("after a rename");
  // Items behind the removed one move down by one, so positions remembered before this are out of
  // date.
  B_IniDirDestroyItem(root, 1);
  checkAll("after a removal");
  // Adds twenty items of each name, which gives long runs of equal names where the start position
  // decides the result. The directory releases them when the file is closed, as the block count
  // confirms.
  for (int i = 0; i < 40; ++i) B_IniDirAddItem(root, B_IniItemCreate(i % 2 ? "Added" : "WINDY", "x"));
  checkAll("after additions");
  B_IniFileClose(file, 0);
  EXPECT_EQ(B_mem_live_blocks(), live);
}

}  // namespace
