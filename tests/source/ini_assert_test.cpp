/*
 * Provokes the failed checks of the ini library and confirms that they are reported without ending
 * the program. A table pairs a small misuse function with the message and condition text it must
 * produce; the loop opens a one-key file, runs the misuse, and looks for the report both in the
 * debug log and on standard error. A second test reaches a check from the reader itself, through a
 * malformed line, and confirms that the rest of the file is still loaded.
 */
#include <gtest/gtest.h>

#include <string>

#include "source/b_ini.h"
#include "tests/source/ini_tree_text.h"
#include "tests/support/scratch.h"

namespace {

using initest::OpenText;
using initest::TreeText;

// Misuse and bad input trip the library's checks: each report lands in
// "debug.log" in the block form, and with standard input at its end the
// operation goes on.
struct Case {
  const char* what;
  void (*misuse)(tagIniFile* file);
  const char* message;
  // Text of the failed condition as it is printed, so it has to match the library's source
  // character for character, spaces included.
  const char* condition;
};

void ItemPastTheEnd(tagIniFile* file) {
  EXPECT_EQ(B_IniDirGetItem(B_IniFileGetRootDir(file), 5), nullptr);
}
// The file has one item, so index 1 is the first one out of range; the count afterwards shows that
// nothing was removed.
void DestroyPastTheEnd(tagIniFile* file) {
  B_IniDirDestroyItem(B_IniFileGetRootDir(file), 1);
  EXPECT_EQ(B_IniDirGetNumItems(B_IniFileGetRootDir(file)), 1);
}
void BothOnlyFlags(tagIniFile* file) {
  B_IniDirSearchItem(B_IniFileGetRootDir(file), "k", 0, B_INI_SEARCHONLYKEYS | B_INI_SEARCHONLYDIRS);
}
void EmptyNewName(tagIniFile* file) {
  tagIniItem* item = B_IniDirGetItem(B_IniFileGetRootDir(file), 0);
  B_IniItemSetName(item, "");
}
// Ignores the opened file, which the caller still closes, and expects the failed flush to return
// 0.
void NullFile(tagIniFile*) { EXPECT_EQ(B_IniFileFlush(nullptr, 0), 0); }
// The name is not empty as passed: its two blanks have to be trimmed before the length check can
// fail.
void EmptyKeyName(tagIniFile* file) { B_IniFileSetValue(file, "  ", B_INI_SEARCHCASE | B_INI_SEARCHONLYDIRS, "x"); }

TEST(IniAssertTest, MisuseIsReportedAndSurvived) {
  const Case cases[] = {
      {"item index past the end", ItemPastTheEnd, "No suck item in directory!",
       "nItem < StackTop( &inidir->stkItems )"},
      {"destroying an item past the end", DestroyPastTheEnd, "No suck item in directory!",
       "nItem < StackTop( &inidir->stkItems )"},
      {"keys only and directories only at once", BothOnlyFlags, "Incompatible flags!",
       "( ( nFlags & B_INI_SEARCHONLYDIRS ) == 0 ) || ( ( nFlags & B_INI_SEARCHONLYKEYS ) == 0 )"},
      {"empty new name", EmptyNewName, "Incorrect name!", "strlen( szNewName ) > 0"},
      {"null file", NullFile, "Null!", "inifile != NULL"},
      {"blank key name", EmptyKeyName, "Null!", "strlen( szName ) > 0"},
  };
  for (const Case& c : cases) {
    initest::AssertionScene scene;
    tagIniFile* file = OpenText(scene.dir() / "a.ini", "k=1\n");
    ASSERT_NE(file, nullptr);
    // Captures around the misuse alone, so output from opening or closing the file cannot satisfy
    // the check on err.
    testing::internal::CaptureStderr();
    c.misuse(file);
    std::string err = testing::internal::GetCapturedStderr();
    B_IniFileClose(file, 0);
    // The block ends after the FILE line, which leaves the source line number out of the
    // comparison.
    std::string block = std::string("ASSERTION FAILED\nMESSAGE   : ") + c.message + "\nCONDITION : " + c.condition +
                        "\nFILE      : source/b_ini\n";
    EXPECT_NE(scene.DebugLog().find(block), std::string::npos) << c.what << "\n" << scene.DebugLog();
    EXPECT_NE(err.find(std::string("CONDITION : ") + c.condition), std::string::npos) << c.what;
  }
}

TEST(IniAssertTest, LineStartingWithEqualsAssertsAndReadingGoesOn) {
  initest::AssertionScene scene;
  testing::internal::CaptureStderr();
  tagIniFile* file = OpenText(scene.dir() / "eq.ini", "before=1\n= orphan\n[S]\nafter=2\n");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_NE(file, nullptr);
  // The line without a name is kept as a key with an empty name, and the section after it is read
  // as usual.
  EXPECT_EQ(TreeText(file), "K before=1\nK =orphan\nD S()\n  K after=2\n");
  B_IniFileClose(file, 0);
  EXPECT_NE(scene.DebugLog().find("MESSAGE   : Null!\nCONDITION : strlen( szName ) > 0\nFILE      : source/b_ini\n"),
            std::string::npos)
      << scene.DebugLog();
  EXPECT_NE(err.find("(C)ontinue\n(A)bort\n"), std::string::npos);
}

}  // namespace
