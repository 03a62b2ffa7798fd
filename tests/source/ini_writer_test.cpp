/*
 * Checks how a changed tree gets back to disk: the order and indent of the text, when a close
 * writes, and what remains after a write that fails. The tests open a tree, change it or set its
 * modified mark, flush or close it, and then look at the file and its directory. They expect a
 * rewrite to go through a temporary file that takes the old one's place, which is why directory
 * listings and inode numbers are compared.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "source/b_ini.h"
#include "source/b_mem.h"
#include "tests/source/ini_tree_text.h"
#include "tests/support/scratch.h"

namespace {

using initest::OpenText;

// Names come unsorted, in the order readdir gives them. A path that cannot be opened gives an
// empty list, the same as an empty directory.
std::vector<std::string> Listing(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

struct WriteCase {
  const char* what;
  std::string content;
  int flags;
  std::string written;
};

TEST(IniWriterTest, WritesKeysBeforeSubsectionsWithFullPaths) {
  // Item order decides the order of sections: the root gets B, then A, so [B\X] moves up behind
  // [B] although [A\Y] was read earlier. With B_INI_INDENT a header and its keys get two blanks
  // for each level: none for t=0, two for [A], four for [A\B].
  const WriteCase cases[] = {
      {"subsection before its parent", "[A\\B]\nx=1\n[A]\ny=2\n", 0, "\n[A]\ny=2\n\n[A\\B]\nx=1\n"},
      {"top comments stay on top, blank lines go", "; c\n\n\n[S]\n\nk = v\n\n", 0, "; c\n\n[S]\nk=v\n"},
      {"bare key gets its equals sign", "Flag\n", 0, "Flag=\n"},
      {"own value right after the header", "[A]\nk=1\nThisDirValue=7\n", 0, "\n[A]\nThisDirValue=7\nk=1\n"},
      {"the root's own value is kept", "ThisDirValue=r\nk=1\n", 0, "ThisDirValue=r\nk=1\n"},
      {"sections depth-first in item order", "[B]\n[A\\Y]\n[B\\X]\n[A]\n", 0, "\n[B]\n\n[B\\X]\n\n[A]\n\n[A\\Y]\n"},
      {"indent twice the depth where something is written", "t=0\n[A\\B]\nx=1\n; c\n[A]\nThisDirValue=v\n",
       B_INI_INDENT, "t=0\n\n  [A]\n  ThisDirValue=v\n\n    [A\\B]\n    x=1\n    ; c\n"},
  };
  plimtest::ScratchDir dir;
  for (const WriteCase& c : cases) {
    tagIniFile* file = OpenText(dir / "w.ini", c.content);
    ASSERT_NE(file, nullptr) << c.what;
    // Without the mark the flush would have nothing to do.
    file->modified = 1;
    ASSERT_EQ(B_IniFileFlush(file, c.flags), 1) << c.what;
    EXPECT_EQ(plimtest::ReadFile(dir / "w.ini"), c.written) << c.what;
    B_IniFileClose(file, 0);
  }
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"w.ini"}) << "no temporary file is left";
}

TEST(IniWriterTest, NewSettingsAreWrittenOnCloseWithFlush) {
  plimtest::ScratchDir dir;
  tagIniFile* file = B_IniFileOpen((dir / "new.ini").c_str(), 0);
  ASSERT_NE(file, nullptr);
  B_IniFileSetValue(file, "Top", B_INI_SEARCHONLYKEYS, "1");
  // Setting a value makes the sections on its path. Count is set after Limits\Clear, yet is
  // written before it, as a section's keys precede its subsections.
  B_IniFileSetValue(file, "Station\\Limits\\Clear", B_INI_SEARCHONLYKEYS, "-15");
  B_IniFileSetValueAsLong(file, "Station\\Count", B_INI_SEARCHONLYKEYS, -42);
  EXPECT_EQ(B_IniFileClose(file, B_INI_FLUSH), 1);
  EXPECT_EQ(plimtest::ReadFile(dir / "new.ini"),
            "Top=1\n\n[Station]\nCount=-42\n\n[Station\\Limits]\nClear=-15\n");
}

// Failures in the middle of a write: the old file stays byte for byte, no
// temporary file is left, and closing still frees the whole tree.
struct Failure {
  const char* what;
  // Runs when the tree is already open and changed, just before the write; restore undoes what
  // reaches beyond the scratch directory.
  void (*arrange)(const plimtest::ScratchDir& dir);
  void (*restore)();
};

// The temporary name is taken by a directory: the temporary file cannot be made.
void BlockTemporaryName(const plimtest::ScratchDir& dir) {
  // The name must match the one the library builds from the file name and process id. A directory
  // there stops root too, which withdrawn permissions would not.
  mkdir((dir / ("cfg.ini." + std::to_string(getpid()) + ".tmp")).c_str(), 0755);
}
void Nothing() {}

// A file size limit stands in for a full disk.
rlimit savedLimit;
void LimitFileSize(const plimtest::ScratchDir&) {
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error that the library can report.
  signal(SIGXFSZ, SIG_IGN);
  getrlimit(RLIMIT_FSIZE, &savedLimit);
  rlimit small = savedLimit;
  // Only the soft limit drops, so it can be raised again without privileges. The 200 keys alone
  // take 1980 bytes, far beyond 100.
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
}
void RestoreFileSize() {
  setrlimit(RLIMIT_FSIZE, &savedLimit);
  signal(SIGXFSZ, SIG_DFL);
}

TEST(IniWriterTest, FailedWriteKeepsTheOldFileAndFreesTheTree) {
  const Failure failures[] = {
      {"temporary file cannot be created", BlockTemporaryName, Nothing},
      {"disk full while writing", LimitFileSize, RestoreFileSize},
  };
  const std::string old = "; operator's settings\n[Limits]\nClear=-15\n";
  for (const Failure& f : failures) {
    plimtest::ScratchDir dir;
    std::string path = dir / "cfg.ini";
    int live = B_mem_live_blocks();
    tagIniFile* file = OpenText(path, old, B_INI_MUSTEXIST);
    ASSERT_NE(file, nullptr) << f.what;
    for (int i = 0; i < 200; ++i)
      B_IniFileSetValueAsLong(file, ("Limits\\Key" + std::to_string(i)).c_str(), B_INI_SEARCHONLYKEYS, i);
    f.arrange(dir);
    // Listed after arrange, so a directory planted at the temporary name counts as belonging
    // there.
    std::vector<std::string> before = Listing(dir.path());
    int flushed = B_IniFileFlush(file, 0);
    // The failed flush must leave the tree marked as changed: the close tries again, reports 0 as
    // well, and still frees everything.
    int closed = B_IniFileClose(file, B_INI_FLUSH);
    // This comes before the checks, as the limit holds for the whole process and could cut off
    // test output that goes to a file.
    f.restore();

    EXPECT_EQ(flushed, 0) << f.what;
    EXPECT_EQ(closed, 0) << f.what;
    EXPECT_EQ(plimtest::ReadFile(path), old) << f.what;
    EXPECT_EQ(B_mem_live_blocks(), live) << f.what << ": the tree is freed";
    EXPECT_EQ(Listing(dir.path()), before) << f.what << ": no temporary file is left";
  }
}

// A rewrite must not widen who may read the file, nor hand it to another
// owner: the new file takes the old one's mode and owner.
TEST(IniWriterTest, RewriteKeepsTheModeAndOwnerOfTheOldFile) {
  // An ordinary user can give a file only to a group of their own, so there the check shows no
  // more than that the group stayed.
  const gid_t group = geteuid() == 0 ? 4 : getegid();  // root may give it a group of another
  for (mode_t mode : {0600, 0640, 0604, 0664}) {
    plimtest::ScratchDir dir;
    std::string path = dir / "cfg.ini";
    tagIniFile* file = OpenText(path, "[Limits]\nClear=-15\n", B_INI_MUSTEXIST);
    ASSERT_NE(file, nullptr);
    // chmod sets exactly these bits, where a mode given at creation would be narrowed by the
    // umask.
    ASSERT_EQ(0, chmod(path.c_str(), mode));
    ASSERT_EQ(0, chown(path.c_str(), geteuid(), group));
    struct stat before;
    ASSERT_EQ(0, stat(path.c_str(), &before));
    B_IniFileSetValue(file, "Limits\\Cloudy", B_INI_SEARCHONLYKEYS, "-5");
    EXPECT_EQ(1, B_IniFileClose(file, B_INI_FLUSH));
    struct stat after;
    ASSERT_EQ(0, stat(path.c_str(), &after));
    // A new inode number shows that the file was replaced. Had it been overwritten in place, mode
    // and owner would stay without any effort by the library.
    EXPECT_NE(before.st_ino, after.st_ino) << "rewritten";
    EXPECT_EQ(mode, after.st_mode & 07777);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_EQ(group, after.st_gid);
    EXPECT_EQ("\n[Limits]\nClear=-15\nCloudy=-5\n", plimtest::ReadFile(path));
  }
}

}  // namespace
