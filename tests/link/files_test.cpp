/*
 * Checks the file helpers against real files, FIFOs, directories and links, each put in place in a
 * scratch directory. The tests cover opening, exclusive creation, replacement through a temporary
 * name, existence checks and appending. They look at return values and errno, and then at the disk
 * itself: what kind of file the name now holds, and whether a link's target kept its text. Two
 * tests fork, one to read a name while it is being replaced and one to append from several
 * processes at once. The replacement tests switch on a process-wide setting and must switch it off
 * again.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "link/files.h"
#include "tests/support/planted.h"
#include "tests/support/scratch.h"

namespace {

using plimtest::Planted;

enum class Opener { kFopen, kNoFollow };

// Gives both openers one call shape, so the table below can run the same modes through each. They
// are expected to differ in one case, a link to a regular file.
FILE* OpenWith(Opener o, const std::string& path, const char* mode) {
  return o == Opener::kFopen ? PlimFopen(path.c_str(), mode) : PlimFopenNoFollow(path.c_str(), mode);
}

TEST(FilesTest, OnlyRegularFilesOpenAndNothingWaits) {
  struct Case {
    Planted planted;
    Opener opener;
    bool opens;
  };
  const std::vector<Case> cases = {
      {Planted::kRegular, Opener::kFopen, true},
      {Planted::kRegular, Opener::kNoFollow, true},
      {Planted::kFifo, Opener::kFopen, false},
      {Planted::kFifo, Opener::kNoFollow, false},
      {Planted::kDirectory, Opener::kFopen, false},
      {Planted::kDirectory, Opener::kNoFollow, false},
      {Planted::kLinkToRegular, Opener::kFopen, true},
      {Planted::kLinkToRegular, Opener::kNoFollow, false},
      {Planted::kLinkToFifo, Opener::kFopen, false},
      {Planted::kLinkToFifo, Opener::kNoFollow, false},
      {Planted::kLinkToDevice, Opener::kFopen, false},
      {Planted::kLinkToDevice, Opener::kNoFollow, false},
  };
  // Opening a FIFO in the ordinary way waits until the other end is opened, so a helper that fell
  // back to that would stall the run. The guard is therefore set up before the first open.
  plimtest::HangGuard guard;
  int n = 0;
  for (const Case& c : cases) {
    for (const char* mode : {"r", "rb", "r+", "w", "wb", "a", "a+"}) {
      // Every combination of case and mode gets a directory of its own, because the write modes
      // truncate or extend what they open. The counter gives each a different name, f0 to f83 for
      // 12 cases and 7 modes.
      plimtest::ScratchDir dir;
      const std::string path = dir / ("f" + std::to_string(n++));
      ASSERT_TRUE(plimtest::Plant(c.planted, path)) << path;
      FILE* f = OpenWith(c.opener, path, mode);
      EXPECT_EQ(c.opens, f != nullptr) << PlantedName(c.planted) << " opener "
                                       << static_cast<int>(c.opener) << " mode " << mode;
      if (f == nullptr) continue;
      // What the caller goes on with is an ordinary blocking file.
      EXPECT_EQ(0, fcntl(fileno(f), F_GETFL) & O_NONBLOCK) << mode;
      // Close-on-exec is a descriptor flag, read with F_GETFD, while O_NONBLOCK above is a status
      // flag read with F_GETFL. Without it the open file would pass to any program the process
      // starts.
      EXPECT_NE(0, fcntl(fileno(f), F_GETFD) & FD_CLOEXEC) << mode;
      fclose(f);
    }
  }
}

TEST(FilesTest, RefusalSaysWhatWasFound) {
  plimtest::ScratchDir dir;
  plimtest::HangGuard guard;
  ASSERT_TRUE(plimtest::Plant(Planted::kFifo, dir / "fifo"));
  ASSERT_TRUE(plimtest::Plant(Planted::kDirectory, dir / "dir"));
  // Cleared first, so that EINVAL below cannot be left over from the planting.
  errno = 0;
  EXPECT_EQ(-1, PlimOpenRegular((dir / "fifo").c_str(), O_RDONLY, 0));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(-1, PlimOpenRegular((dir / "dir").c_str(), O_RDONLY, 0));
  EXPECT_EQ(EISDIR, errno);
  // A FIFO with nobody reading it refuses a writer in the open itself.
  EXPECT_EQ(-1, PlimOpenRegular((dir / "fifo").c_str(), O_WRONLY | O_APPEND, 0));
  EXPECT_EQ(nullptr, PlimFopen((dir / "missing").c_str(), "r"));
  EXPECT_EQ(ENOENT, errno);
}

TEST(FilesTest, WriteModesCreateTruncateAndAppendAsFopenDoes) {
  plimtest::ScratchDir dir;
  const std::string path = dir / "log";
  // Nothing exists at the path yet: "a" has to create the file and "a+" has to add to it, which
  // leaves two lines.
  for (const char* mode : {"a", "a+"}) {
    FILE* f = PlimFopenNoFollow(path.c_str(), mode);
    ASSERT_NE(nullptr, f) << mode;
    fputs("line\n", f);
    fclose(f);
  }
  EXPECT_EQ("line\nline\n", plimtest::ReadFile(path));
  FILE* f = PlimFopen(path.c_str(), "w");
  ASSERT_NE(nullptr, f);
  fputs("new\n", f);
  fclose(f);
  EXPECT_EQ("new\n", plimtest::ReadFile(path));
  // The file exists by now, so the null result is due to the mode, which is none of the read,
  // write or append ones.
  EXPECT_EQ(nullptr, PlimFopen(path.c_str(), "x"));
}

TEST(FilesTest, ExclusiveCreationReplacesWhateverWasPlanted) {
  plimtest::HangGuard guard;
  for (Planted p : {Planted::kFifo, Planted::kLinkToRegular, Planted::kLinkToDevice}) {
    plimtest::ScratchDir dir;
    const std::string path = dir / "pid";
    ASSERT_TRUE(plimtest::Plant(p, path));
    FILE* f = PlimCreateExclusive(path.c_str());
    ASSERT_NE(nullptr, f) << PlantedName(p);
    fputs("42\n", f);
    fclose(f);
    struct stat st;
    // lstat reports on the name itself. With stat, a link left in place to a regular file would
    // pass as one.
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode)) << PlantedName(p);
    EXPECT_EQ("42\n", plimtest::ReadFile(path));
  }
  // A directory cannot be removed by unlink: the creation fails instead.
  plimtest::ScratchDir dir;
  ASSERT_TRUE(plimtest::Plant(Planted::kDirectory, dir / "pid"));
  EXPECT_EQ(nullptr, PlimCreateExclusive((dir / "pid").c_str()));
}

// The writer callback handed to PlimReplaceFile. The context must point to a std::string that
// outlives the call. It returns 0 when the whole text was taken and -1 on a short write.
int WriteText(FILE* out, void* context) {
  const std::string* text = static_cast<const std::string*>(context);
  return fwrite(text->data(), 1, text->size(), out) == text->size() ? 0 : -1;
}

// Whatever stands at the temporary name (left by a kill, or planted) and at
// the published one, the replacement makes files of its own and writes into
// nothing it finds there, on the composed way and on the streamed one that
// texts too large to compose take.
// Both ways of putting the file in place; the exchange on any file system.
class ExchangeEverywhere {
 public:
  // The setting is global to the process. Tying it to an object's lifetime resets it even when a
  // failed ASSERT returns from the test early, so later tests run without it.
  ExchangeEverywhere() { PlimExchangeEverywhereForTest(true); }
  ~ExchangeEverywhere() { PlimExchangeEverywhereForTest(false); }
};
const PlimReplaceHow kHows[] = {PLIM_REPLACE_DURABLE, PLIM_REPLACE_TRANSIENT};

TEST(FilesTest, ReplacementNeverWritesIntoWhatItFinds) {
  plimtest::HangGuard guard;
  ExchangeEverywhere exchange;
  const Planted atTemp[] = {Planted::kRegular, Planted::kFifo, Planted::kLinkToRegular,
                            Planted::kLinkToFifo};
  const Planted atFinal[] = {Planted::kLinkToRegular, Planted::kFifo};
  // The second text is 102400 bytes long, there to take the streamed way. The short one takes the
  // composed way.
  const std::string texts[] = {"a line\n", std::string(100 * 1024, 'x')};
  for (PlimReplaceHow how : kHows) {
  for (Planted t : atTemp) {
    for (Planted f : atFinal) {
      for (const std::string& text : texts) {
        SCOPED_TRACE(std::string("temp: ") + PlantedName(t) + ", final: " + PlantedName(f) +
                     ", bytes: " + std::to_string(text.size()) + ", how: " + std::to_string(how));
        plimtest::ScratchDir dir;
        const std::string final = dir / "data", tmp = dir / "data.tmp";
        ASSERT_TRUE(plimtest::Plant(t, tmp));
        ASSERT_TRUE(plimtest::Plant(f, final));
        // The callback context is a plain void pointer, so the const text is copied into a string
        // that can be passed without a cast.
        std::string context = text;
        ASSERT_EQ(PLIM_REPLACE_OK, PlimReplaceFile(tmp.c_str(), final.c_str(), "w", WriteText, &context, how));
        struct stat st;
        ASSERT_EQ(0, lstat(final.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(text, plimtest::ReadFile(final));
        EXPECT_FALSE(lstat(tmp.c_str(), &st) == 0);
        // A planted link points to its own name plus ".target". If that still reads "planted",
        // nothing was written through the link. The S_ISREG test skips FIFO targets, since reading
        // one could wait for a writer.
        for (const std::string& target : {tmp + ".target", final + ".target"}) {
          if (lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ("planted\n", plimtest::ReadFile(target)) << target;
          }
        }
      }
    }
  }
  }
  for (PlimReplaceHow how : kHows) {
    SCOPED_TRACE("how: " + std::to_string(how));
    // A directory at the temporary name cannot be taken away: the
    // replacement fails and the published file stays.
    plimtest::ScratchDir dir;
    plimtest::WriteFile(dir / "data", "old\n");
    ASSERT_TRUE(plimtest::Plant(Planted::kDirectory, dir / "data.tmp"));
    std::string context = "new\n";
    // The two failures have different results: a blocked temporary name fails at the open, before
    // the published file is touched, while a directory at the published name fails at the rename.
    EXPECT_EQ(PLIM_REPLACE_OPEN_FAILED,
              PlimReplaceFile((dir / "data.tmp").c_str(), (dir / "data").c_str(), "w", WriteText, &context, how));
    EXPECT_EQ("old\n", plimtest::ReadFile(dir / "data"));
    // Nor is a directory at the published name, with what it holds.
    ASSERT_TRUE(plimtest::Plant(Planted::kDirectory, dir / "dir"));
    plimtest::WriteFile(dir / "dir/keep", "kept\n");
    EXPECT_EQ(PLIM_REPLACE_RENAME_FAILED,
              PlimReplaceFile((dir / "dir.tmp").c_str(), (dir / "dir").c_str(), "w", WriteText, &context, how));
    EXPECT_EQ("kept\n", plimtest::ReadFile(dir / "dir/keep"));
  }
}

// What readers see of a file replaced over and over, either way: at every
// moment the name holds one whole text, and a reader that opened the file
// before a replacement goes on reading the whole of what it opened.
TEST(FilesTest, ReadersFindAWholeFileAtEveryReplacement) {
  ExchangeEverywhere exchange;
  for (PlimReplaceHow how : kHows) {
    SCOPED_TRACE("how: " + std::to_string(how));
    plimtest::ScratchDir dir;
    const std::string final = dir / "data", tmp = dir / "data.tmp";
    // The first replacement finds nothing at the name.
    std::string text = "generation 0\n";
    ASSERT_EQ(PLIM_REPLACE_OK, PlimReplaceFile(tmp.c_str(), final.c_str(), "w", WriteText, &text, how));
    // Opened before any further replacement and kept to the end. The descriptor stays with the
    // file it opened, whatever the name refers to later.
    int held = open(final.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The pipe carries no data, only its closing: the parent waits for end of file on it, which
    // comes once the child has finished a first read or has exited.
    int started[2];
    ASSERT_EQ(0, pipe(started));
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
      // Reads the name as fast as it can until the last generation shows.
      const std::string last = "generation 200\n";
      close(started[0]);
      for (bool first = true;; first = false) {
        if (!first && started[1] >= 0) {
          close(started[1]);  // one whole read done: the replacements begin
          started[1] = -1;
        }
        char buf[64];
        int fd = open(final.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) _exit(1);  // a moment without the file
        ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        std::string seen(buf, n > 0 ? static_cast<size_t>(n) : 0);
        // rfind with position 0 tests for the prefix. An empty read fails that test first, so
        // back() is not called on an empty string. Exit code 2 stands for a text that is not
        // whole, 1 for a name that could not be opened.
        if (seen.rfind("generation ", 0) != 0 || seen.back() != '\n') _exit(2);
        if (seen == last) _exit(0);
      }
    }
    // The parent has to close its own copy of the write end, otherwise the read below would not
    // reach end of file.
    close(started[1]);
    char gone;
    // A result of 0 is end of file. It also comes if the child exited early, and then the exit
    // status checked after the loop shows why.
    ASSERT_EQ(0, read(started[0], &gone, 1));
    close(started[0]);
    for (int g = 1; g <= 200; ++g) {
      text = "generation " + std::to_string(g) + "\n";
      ASSERT_EQ(PLIM_REPLACE_OK, PlimReplaceFile(tmp.c_str(), final.c_str(), "w", WriteText, &text, how));
    }
    int status = 0;
    ASSERT_EQ(reader, waitpid(reader, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
    char buf[64];
    // Reads from offset 0 through the descriptor held since the start: 200 replacements later it
    // must still give generation 0.
    ssize_t n = pread(held, buf, sizeof buf, 0);
    close(held);
    EXPECT_EQ("generation 0\n", std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
    EXPECT_EQ("generation 200\n", plimtest::ReadFile(final));
    struct stat st;
    EXPECT_NE(0, lstat(tmp.c_str(), &st)) << "the old file is gone";
    int entries = 0;
    // Counts whatever remains in the directory under any name, so a leftover under a name other
    // than the temporary one is caught too.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists() ? 1 : 0;
    EXPECT_EQ(1, entries) << "nothing but the published file is left";
  }
}

TEST(FilesTest, PathOpensTellsExistenceOfAnyKindWithoutWaiting) {
  plimtest::HangGuard guard;
  for (Planted p : {Planted::kRegular, Planted::kFifo, Planted::kDirectory, Planted::kLinkToDevice}) {
    plimtest::ScratchDir dir;
    ASSERT_TRUE(plimtest::Plant(p, dir / "thing"));
    // The result is 1 for a FIFO as well, although nobody has its other end open.
    EXPECT_EQ(1, PlimPathOpens((dir / "thing").c_str())) << PlantedName(p);
  }
  plimtest::ScratchDir dir;
  EXPECT_EQ(0, PlimPathOpens((dir / "missing").c_str()));
}

TEST(FilesTest, PathExistsForAnythingAndNeverOpensIt) {
  plimtest::HangGuard guard;
  for (Planted p : {Planted::kRegular, Planted::kFifo, Planted::kDirectory, Planted::kLinkToFifo,
                    Planted::kLinkToDevice}) {
    plimtest::ScratchDir dir;
    ASSERT_TRUE(plimtest::Plant(p, dir / "thing"));
    EXPECT_EQ(1, PlimPathExists((dir / "thing").c_str())) << PlantedName(p);
  }
  plimtest::ScratchDir dir;
  EXPECT_EQ(0, PlimPathExists((dir / "missing").c_str()));
  // The link itself exists but its target does not, so a check made with lstat would wrongly
  // answer 1 here.
  ASSERT_EQ(0, symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()));
  EXPECT_EQ(0, PlimPathExists((dir / "dangling").c_str())) << "a link counts by what it points to";
}

TEST(FilesTest, AppendWritesOnlyToRegularFiles) {
  struct Case {
    Planted planted;
    bool noFollow;
    int result;
  };
  const Case cases[] = {
      {Planted::kRegular, true, 0},        {Planted::kLinkToRegular, false, 0},
      {Planted::kLinkToRegular, true, -1}, {Planted::kFifo, true, -1},
      {Planted::kLinkToFifo, false, -1},   {Planted::kDirectory, true, -1},
      {Planted::kLinkToDevice, false, -1},
  };
  plimtest::HangGuard guard;
  for (const Case& c : cases) {
    plimtest::ScratchDir dir;
    const std::string path = dir / "log";
    ASSERT_TRUE(plimtest::Plant(c.planted, path));
    const bool regular = c.planted == Planted::kRegular || c.planted == Planted::kLinkToRegular;
    // For a link the text lives in the target, so that is the file to compare, also when the
    // append through the link is refused.
    const std::string target = c.planted == Planted::kLinkToRegular ? path + ".target" : path;
    // Just regular files are read. Reading a planted FIFO here could block the test.
    const std::string before = regular ? plimtest::ReadFile(target) : "";
    EXPECT_EQ(c.result, PlimAppendRegular(path.c_str(), c.noFollow, "one\n", 4))
        << PlantedName(c.planted) << (c.noFollow ? " no-follow" : "");
    if (regular) {
      // A refused append must leave the file as it was. The no-follow case on a link to a regular
      // file is the one that checks this.
      EXPECT_EQ(before + (c.result == 0 ? "one\n" : ""), plimtest::ReadFile(target));
    }
  }
  plimtest::ScratchDir dir;
  const std::string path = dir / "new";
  // The first append creates the file, the second adds to it.
  ASSERT_EQ(0, PlimAppendRegular(path.c_str(), true, "a\n", 2));
  ASSERT_EQ(0, PlimAppendRegular(path.c_str(), true, "b\n", 2));
  EXPECT_EQ("a\nb\n", plimtest::ReadFile(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The group and other write bits are masked out because they depend on the umask: a file created
  // as 0664 gives 0644 here, just as 0644 does. The read bits still have to be there.
  EXPECT_EQ(0644u, st.st_mode & 0777 & ~0022u);
}

// Lines from several processes appending at once come out whole, each in one
// piece, however they interleave.
TEST(FilesTest, ConcurrentAppendersInterleaveWholeLines) {
  plimtest::ScratchDir dir;
  const std::string path = dir / "log";
  constexpr int kWriters = 4;
  constexpr int kLines = 500;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each writer repeats its own letter 200 times and ends with a newline, 201 bytes in all, so
      // a line mixed from two writers shows as mixed letters.
      std::string line(200, static_cast<char>('a' + w));
      line += '\n';
      for (int i = 0; i < kLines; ++i) PlimAppendRegular(path.c_str(), true, line.data(), line.size());
      // Ends the child here, so that it does not go on with the parent's loop and fork writers of
      // its own, or run the rest of the test.
      _exit(0);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_EQ(0, status);
  }
  const std::string text = plimtest::ReadFile(path);
  // 4 writers with 500 lines of 201 bytes make 402000 bytes. An append that failed or was
  // overwritten in a child shows up here as a shorter file.
  ASSERT_EQ(static_cast<size_t>(kWriters * kLines * 201), text.size());
  for (size_t at = 0; at < text.size(); at += 201) {
    const char c = text[at];
    // The first byte of each 201-byte slot names its writer, and the rest must be the same letter.
    // The order of the writers is left open.
    ASSERT_EQ(std::string(200, c) + "\n", text.substr(at, 201)) << "line at byte " << at;
  }
}

}  // namespace
