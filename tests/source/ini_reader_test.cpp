/*
 * Checks what the INI library makes of text: which items and sections come out, which line an item
 * remembers, and whether a tree survives being written and read again. The tests put bytes in a
 * scratch file through OpenText, or hand them over in memory with B_IniFileOpenText, and mostly
 * compare the TreeText rendering with expected text. ExpectStableRoundTrip serves both ordinary
 * settings and hostile ones. A tree belongs to the test that opened it and has to be closed there;
 * the hostile cases count live blocks around the whole round trip to find a leak.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "source/b_ini.h"
#include "source/b_mem.h"
#include "tests/source/ini_tree_text.h"
#include "tests/support/scratch.h"

namespace {

using initest::OpenText;
using initest::TreeText;

// The expected tree is in item order, not in the writer's order: [A\B] with x=1 followed by [A]
// with y=2 shows directory B ahead of key y, because B was made first.
struct ReadCase {
  const char* what;
  std::string content;
  std::string tree;
};

TEST(IniReaderTest, LinesBecomeTheTreeTheyDescribe) {
  // In the case with dots, [A\.\B\..\C] enters A, stays there, makes B, steps back to A and makes
  // C, so B and C are siblings. [..] at the root stays at the root, which is why k=1 ends up
  // outside A.
  const ReadCase cases[] = {
      {"blanks around the equals sign", "  Alt = 123  \n", "K Alt=123\n"},
      {"value holding equals signs", "Name=a=b\n", "K Name=a=b\n"},
      {"bare key", "Flag\n", "K Flag=\n"},
      {"value keeps quotes and comment marks", "k = \"x\" ; y # z\n", "K k=\"x\" ; y # z\n"},
      {"comments before the first section stay on top", "; one\n# two\n[S]\nk=v\n",
       "C ; one\nC # two\nD S()\n  K k=v\n"},
      {"header with a remark after the bracket", "[Limits] old limits\nClear=1\n", "D Limits()\n  K Clear=1\n"},
      {"a later section in another case continues the first", "[Limits]\nClear=1\n[S]\n[limits]\nCloudy=2\n",
       "D Limits()\n  K Clear=1\n  K Cloudy=2\nD S()\n"},
      {"a subsection before its parent creates both", "[A\\B]\nx=1\n[A]\ny=2\n",
       "D A()\n  D B()\n    K x=1\n  K y=2\n"},
      {"sections are made from the root, not from the current one", "[A]\n[B]\n[A\\C]\n",
       "D A()\n  D C()\nD B()\n"},
      {"blanks and runs of backslashes in a header", "[ A \\\\ B ]\nk=1\n", "D A()\n  D B()\n    K k=1\n"},
      {"ThisDirValue sets the section's own value", "[A]\nk=1\nThisDirValue = 7\n", "D A(7)\n  K k=1\n"},
      {"ThisDirValue is case-sensitive", "[A]\nthisdirvalue=7\n", "D A()\n  K thisdirvalue=7\n"},
      {"a bare ThisDirValue empties the own value", "[A]\nThisDirValue=7\nThisDirValue\n", "D A()\n"},
      {"dots are the directory and its parent", "[A\\.\\B\\..\\C]\n[..]\nk=1\n", "D A()\n  D B()\n  D C()\nK k=1\n"},
      {"a component of line-end bytes names nothing", "[A\\\r\\B]\n", "D A()\n  D B()\n"},
      {"blank lines and blank-only lines are not kept", "\n   \n\t\nk=1\n\n", "K k=1\n"},
      {"CRLF line ends", "; c\r\n[S]\r\na = 1 \r\nb\r\n", "C ; c\nD S()\n  K a=1\n  K b=\n"},
      {"no line end at the end of the file", "[S]\nk=v", "D S()\n  K k=v\n"},
      {"an unterminated header still names the section", "[Open\nk=1\n", "D Open()\n  K k=1\n"},
      {"an empty header goes back to the root", "[A]\n[]\nk=1\n", "D A()\nK k=1\n"},
      {"equal key names are all kept", "k=1\nK=2\n", "K k=1\nK K=2\n"},
      {"an empty file is an empty tree", "", ""},
  };
  plimtest::ScratchDir dir;
  for (const ReadCase& c : cases) {
    tagIniFile* file = OpenText(dir / "in.ini", c.content, B_INI_MUSTEXIST);
    ASSERT_NE(file, nullptr) << c.what;
    EXPECT_EQ(TreeText(file), c.tree) << c.what;
    // Reading alone must not mark the tree as changed, or a close with B_INI_FLUSH would rewrite a
    // file nobody edited.
    EXPECT_EQ(file->modified, 0) << c.what;
    // Whatever section the text ends in, the current directory after a read is the root.
    EXPECT_EQ(B_IniFileGetCurrDir(file), B_IniFileGetRootDir(file)) << c.what;
    B_IniFileClose(file, 0);
  }
}

TEST(IniReaderTest, LongLineIsReadInPiecesOf2047Bytes) {
  plimtest::ScratchDir dir;
  tagIniFile* file = OpenText(dir / "long.ini", std::string(3000, 'x') + "\nafter=1\n");
  ASSERT_NE(file, nullptr);
  tagIniDir* root = B_IniFileGetRootDir(file);
  // The 3000 bytes come as pieces of 2047 and 953. Neither holds an equals sign, so each becomes a
  // bare key, and after=1 makes the third item.
  ASSERT_EQ(B_IniDirGetNumItems(root), 3);
  EXPECT_EQ(std::string(B_IniItemGetName(B_IniDirGetItem(root, 0))), std::string(2047, 'x'));
  EXPECT_EQ(std::string(B_IniItemGetName(B_IniDirGetItem(root, 1))), std::string(953, 'x'));
  EXPECT_STREQ(B_IniItemGetName(B_IniDirGetItem(root, 2)), "after");
  B_IniFileClose(file, 0);
}

// Messages about a file name the line an item came from: blank lines,
// comments, CRLF ends and a line longer than the buffer all count as the
// lines an editor shows; a later header of the same section keeps the first.
TEST(IniReaderTest, ItemsKnowTheLineTheyWereReadFrom) {
  plimtest::ScratchDir dir;
  // Lines as counted here: 1 comment, 2 blank, 3 TimeZone, 4 [Limits], 5 the long line, 6 blank, 7
  // Clear, 8 [A\B], 9 [limits], 10 Dry, which has no line end.
  tagIniFile* file = OpenText(dir / "lines.ini", "; top\r\n\nTimeZone=GMT\n[Limits]\n" + std::string(3000, 'x') +
                                                     "\n\n  Clear = -15\n[A\\B]\n[limits]\nDry=3200");
  ASSERT_NE(file, nullptr);
  tagIniDir* root = B_IniFileGetRootDir(file);
  EXPECT_EQ(B_IniItemGetLine(B_IniDirGetItem(root, 0)), 1) << "comment";
  EXPECT_EQ(B_IniItemGetLine(B_IniDirGetItem(root, 1)), 3) << "top key";
  // The cast holds only for an item of type B_INI_DIR. Root item 2 is [Limits], after the comment
  // and TimeZone; &limits->item goes the other way, from directory to item.
  auto* limits = reinterpret_cast<tagIniDir*>(B_IniDirGetItem(root, 2));
  EXPECT_EQ(B_IniItemGetLine(&limits->item), 4);
  EXPECT_EQ(B_IniItemGetLine(B_IniDirGetItem(limits, 0)), 5) << "first piece of the long line";
  EXPECT_EQ(B_IniItemGetLine(B_IniDirGetItem(limits, 1)), 5) << "second piece of the long line";
  EXPECT_EQ(B_IniItemGetLine(B_IniDirGetItem(limits, 2)), 7) << "Clear";
  EXPECT_EQ(B_IniItemGetLine(B_IniDirGetItem(limits, 3)), 10) << "Dry after the second [limits]";
  auto* a = reinterpret_cast<tagIniDir*>(B_IniDirGetItem(root, 3));
  EXPECT_EQ(B_IniItemGetLine(&a->item), 8) << "a parent made by a subsection's header";
  EXPECT_EQ(B_IniItemGetLine(B_IniDirGetItem(a, 0)), 8);

  B_IniFileSetValue(file, "Added", B_INI_SEARCHONLYKEYS, "1");
  EXPECT_EQ(B_IniItemGetLine(B_IniDirGetItem(root, 4)), 0) << "an item made by a program";
  B_IniFileClose(file, 0);
}

TEST(IniReaderTest, MissingFileFailsOnlyWhenItMustExist) {
  plimtest::ScratchDir dir;
  std::string path = dir / "absent.ini";
  EXPECT_EQ(B_IniFileOpen(path.c_str(), B_INI_MUSTEXIST), nullptr);

  // Without B_INI_MUSTEXIST an absent file gives an empty tree instead of null, so a program can
  // fill it and have the file made when it closes.
  tagIniFile* file = B_IniFileOpen(path.c_str(), 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(B_IniDirGetNumItems(B_IniFileGetRootDir(file)), 0);
  EXPECT_STREQ(B_IniFileGetCurrDirName(file), "ROOT");
  EXPECT_EQ(B_IniFileClose(file, B_INI_FLUSH), 1);
  EXPECT_FALSE(plimtest::FileExists(path)) << "nothing is created for an unchanged tree";
}

// Read, write, read: the second tree equals the first, and writing it again
// gives the same bytes.
void ExpectStableRoundTrip(const std::string& path, const std::string& content, const char* what) {
  tagIniFile* file = OpenText(path, content);
  ASSERT_NE(file, nullptr) << what;
  // Canonical order is needed because the writer puts keys and comments ahead of subdirectories. A
  // file that had a subsection first comes back with its items in another order, and that is no
  // loss.
  std::string first = TreeText(file, true);
  // A tree that was only read counts as unchanged and the flush would skip it, so the mark is set
  // by hand.
  file->modified = 1;
  ASSERT_EQ(B_IniFileClose(file, B_INI_FLUSH), 1) << what;
  std::string written = plimtest::ReadFile(path);

  file = B_IniFileOpen(path.c_str(), B_INI_MUSTEXIST);
  ASSERT_NE(file, nullptr) << what;
  EXPECT_EQ(TreeText(file, true), first) << what;
  file->modified = 1;
  ASSERT_EQ(B_IniFileClose(file, B_INI_FLUSH), 1) << what;
  // The first write drops blank lines and header remarks; the second must find nothing left to
  // change.
  EXPECT_EQ(plimtest::ReadFile(path), written) << what;
}

TEST(IniReaderTest, ReadWriteReadGivesTheSameTree) {
  plimtest::ScratchDir dir;
  ExpectStableRoundTrip(dir / "rt.ini",
                        "; station settings\n"
                        "TimeZone = Europe/Madrid\n"
                        "Flag\n"
                        "[Limits\\Deep\\Deeper]\nz=3\n"
                        "[Limits]  remark\n"
                        "ThisDirValue=7\n"
                        "Clear=-15\n"
                        "# inside limits\n"
                        "Expr=a=b;c\n"
                        "[Other]\r\nk=\r\n"
                        "[limits]\nCloudy=-5\n",
                        "configuration-like file");
}

TEST(IniReaderTest, UnchangedTreeIsNotWritten) {
  plimtest::ScratchDir dir;
  // The writer would drop the blank lines and the remark.
  const std::string content = "\n\n[A]   remark\n\n k = 1 \n";
  tagIniFile* file = OpenText(dir / "same.ini", content);
  ASSERT_NE(file, nullptr);
  // A close with nothing to write returns 1, just like one that wrote. Only the text tells them
  // apart: a rewrite would leave an empty line, [A] and k=1 without blanks.
  EXPECT_EQ(B_IniFileClose(file, B_INI_FLUSH), 1);
  EXPECT_EQ(plimtest::ReadFile(dir / "same.ini"), content);
}

// With text set, the bytes come from a small set rich in INI punctuation, so headers, comments and
// keys turn up often. Otherwise any of the 256 values can occur, zero included.
std::string RandomBytes(std::mt19937* rng, size_t n, bool text) {
  const char alphabet[] = "[]\\=;# \t\r\nabAB.";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    unsigned r = (*rng)();
    // The array has 16 bytes with its closing zero, so r % 15 picks one of the 15 characters and
    // never the zero.
    s += text ? alphabet[r % (sizeof alphabet - 1)] : static_cast<char>(r & 0xFF);
  }
  return s;
}

// Hostile files: the reader finishes, frees everything it made, and what it
// read survives a write and a read unchanged.
TEST(IniReaderTest, HostileInputIsReadWithoutCrashOrLeak) {
  // A key with an empty name asserts; the prompt continues.
  initest::AssertionScene scene;
  // This refers into scene, which also keeps standard input at its end, so scene has to live as
  // long as the cases run.
  const plimtest::ScratchDir& dir = scene.dir();
  std::string deep;
  // Each level takes two bytes, so the header of 1000 levels has 2002 bytes and fits in one
  // 2047-byte piece. The doubled one has 4002 and is split.
  for (int i = 0; i < 1000; ++i) deep += "d\\";
  std::string allBytes;
  for (int b = 1; b < 256; ++b) allBytes += static_cast<char>(b);
  // A fixed seed gives the same bytes on each run, so a failure can be repeated. Both random cases
  // draw from this one generator in turn: another length for the first changes the second.
  std::mt19937 rng(20240531);
  // The case with zero bytes passes a length, as a string made from a bare literal would end at
  // the first zero. Its 18 bytes include the literal's closing zero.
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"every byte value", allBytes + "\n" + allBytes},
      {"zero bytes inside lines", std::string("k=a\0b\n[S\0T]\nx\0=1\n", 18)},
      {"very deep section path", "[" + deep + "]\nk=1\n[" + deep + deep + "]\nk=2\n"},
      {"headers of backslashes and dots", "[\\\\\\]\n[..]\n[.\\..\\.]\n[ \\ ]\n[.x\\y]\n[x]\nk=1\n"},
      {"own values at the root and bare", "ThisDirValue=top\n[A]\nThisDirValue\n[\r\\B]\n"},
      {"unterminated headers", "[\n[[[\n[a\\\n"},
      {"random binary", RandomBytes(&rng, 20000, false)},
      {"random INI punctuation", RandomBytes(&rng, 20000, true)},
  };
  for (const Case& c : cases) {
    int live = B_mem_live_blocks();
    // Only one capture of standard error can be open at a time. A failed ASSERT inside the helper
    // returns from the helper alone, so the capture is still ended before the next case starts its
    // own.
    testing::internal::CaptureStderr();  // the assertion reports
    ExpectStableRoundTrip(dir / "hostile.ini", c.content, c.what);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(B_mem_live_blocks(), live) << c.what;
  }
}

// A header that goes on from the one before is walked from that one's
// directory: the tree must be the one each header makes from the root.
TEST(IniReaderTest, HeadersMakeTheTreeEachMakesFromTheRoot) {
  // The order matters, since a header may be walked from the one before. "ab\g" follows "a\b\."
  // and shares a letter with it but no component, so a prefix compared byte by byte would put g in
  // the wrong place. The empty header returns to the root.
  const std::vector<std::string> headers = {
      "a",       "a\\b",    "a\\b\\c", "a\\b \\ d", "a\\b\\\\e", "a\\b\\..\\f", "a\\b\\.",
      "ab\\g", "a\\b\\c\\..\\..\\h", "", "\\i", "\\i\\\\j", "a\\ \\k",
      "a\\b\\c ", "a\\b\\c \\m", "a\\b\\c\\", "a\\b\\c\\\\n", "..\\o", "..\\o\\p"};
  std::string text;
  // This tree gets each path from the root through B_IniDirMD, with no regard to the path before.
  // The keys k0, k1 and so on are all different, so one that lands in the wrong directory shows in
  // the comparison.
  tagIniFile* expected = B_IniFileOpenText("", "", 0);
  for (size_t i = 0; i < headers.size(); ++i) {
    const std::string key = "k" + std::to_string(i);
    text += "[" + headers[i] + "]\n" + key + "=v\n";
    tagIniDir* made = B_IniDirMD(B_IniFileGetRootDir(expected), headers[i].c_str(), nullptr, 0, nullptr);
    B_IniDirAddItem(made, B_IniItemCreate(key.c_str(), "v"));
  }
  tagIniFile* read = B_IniFileOpenText("", text.data(), text.size());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(TreeText(read), TreeText(expected)) << text;
  B_IniFileClose(read, 0);
  B_IniFileClose(expected, 0);

  // A deep tree as its writer gives it, each header its parent's and one more.
  std::string tower, path;
  for (int i = 0; i < 300; ++i) {
    // "\\n" is a backslash and the letter n, not a line end: the path grows as n0, n0\n1,
    // n0\n1\n2. The longest header has 1391 bytes and so is not split.
    path += (i ? "\\n" : "n") + std::to_string(i);
    tower += "[" + path + "]\nk=" + std::to_string(i) + "\n";
  }
  tagIniFile* tree = B_IniFileOpenText("", tower.data(), tower.size());
  ASSERT_NE(tree, nullptr);
  tagIniDir* level = B_IniFileGetRootDir(tree);
  for (int i = 0; i < 300; ++i) {
    // The root holds n0 alone. Each directory below holds its key k first and then the next
    // directory, because its key comes before the next header; hence index 1 from depth 1 on.
    ASSERT_EQ(B_IniDirGetNumItems(level), i == 0 ? 1 : 2) << "depth " << i;
    level = reinterpret_cast<tagIniDir*>(B_IniDirGetItem(level, i == 0 ? 0 : 1));
    ASSERT_STREQ(B_IniItemGetName(&level->item), ("n" + std::to_string(i)).c_str());
  }
  B_IniFileClose(tree, 0);
}

}  // namespace
