/*
 * Exercises three things against the real environment and real files: the path table, the
 * replacement of a file through a temporary name, and opens that refuse symbolic links. The path
 * tests set PLIM_ROOT and PLIM_LAYOUT first and then call PlimPathsInit, which is where the
 * settings take effect, and they unset the variables afterwards because the whole process shares
 * them. The file tests each work in a scratch directory and look at both names after a call, so a
 * failure has to leave the old content in place and no temporary file behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "link/exit_status.h"
#include "link/files.h"
#include "link/paths.h"
#include "tests/support/scratch.h"

namespace {

TEST(PathsTest, UnsetRootGivesTheInstalledPaths) {
  // A value inherited from the caller's shell would otherwise move the paths expected below.
  unsetenv("PLIM_ROOT");
  ASSERT_EQ(PlimPathsInit(), 0);
  EXPECT_STREQ(PlimPath(PATH_PIDFILE), "/tmp/plimpid");
  EXPECT_STREQ(PlimPath(PATH_CONFIG), "/home/zoduzev/conf/VUXTVLPlim.conf");
  EXPECT_STREQ(PlimPath(PATH_USB_LOG), "/mnt/pen/userdata.csv");
  EXPECT_STREQ(PlimRoot(), "");
}

TEST(PathsTest, RootRelocatesEveryPath) {
  setenv("PLIM_ROOT", "/srv/plim-test_1.0/", 1);
  ASSERT_EQ(PlimPathsInit(), 0);
  for (int i = 0; i < PATH_COUNT; ++i) {
    PlimPathId id = static_cast<PlimPathId>(i);
    // The root was given with a trailing slash and is expected without it, since the installed
    // paths start with one: "/tmp/plimpid" becomes "/srv/plim-test_1.0/tmp/plimpid".
    EXPECT_EQ(std::string(PlimPath(id)), std::string("/srv/plim-test_1.0") + PlimPathInstalled(id));
  }
  unsetenv("PLIM_ROOT");
}

TEST(PathsTest, RootThatCouldChangeAShellCommandIsRefused) {
  for (const char* bad : {"/tmp/x y", "/tmp/$(reboot)", "/tmp/a;b", "/tmp/'q'", "/tmp/a\nb", "/tmp/*"}) {
    setenv("PLIM_ROOT", bad, 1);
    EXPECT_EQ(PlimPathsInit(), -1) << bad;
  }
  unsetenv("PLIM_ROOT");
}

TEST(PathsTest, LiveLayoutMovesThePerCycleFilesAndLogsOnly) {
  setenv("PLIM_ROOT", "/srv/r", 1);
  setenv("PLIM_LAYOUT", "live", 1);
  ASSERT_EQ(PlimPathsInit(), 0);
  EXPECT_TRUE(PlimLiveLayout());
  // The ids expected to move. An id not listed here must keep its published path, so a path added
  // to the live directory needs an entry too.
  const std::vector<std::pair<PlimPathId, const char*>> moved = {
      {PATH_TRACELOG, "/srv/r/home/zoduzev/live/zelvar.log"},
      {PATH_DEBUGLOG, "/srv/r/home/zoduzev/live/debug.log"},
      {PATH_TVLDATA, "/srv/r/home/zoduzev/live/tvldata"},
      {PATH_NETDATA, "/srv/r/home/zoduzev/live/vux_tvlnetdata.dat"},
      {PATH_SLD, "/srv/r/home/zoduzev/live/vux_sld.dat"},
      {PATH_SLDS, "/srv/r/home/zoduzev/live/vux_slds.dat"},
      {PATH_SLDC, "/srv/r/home/zoduzev/live/vux_sldc.dat"},
      {PATH_SLDSC, "/srv/r/home/zoduzev/live/vux_sldsc.dat"},
      {PATH_JSON, "/srv/r/home/zoduzev/live/vux_json.dat"},
      {PATH_SCOPEDOME, "/srv/r/home/zoduzev/live/scopedome.csv"},
      {PATH_SCOPEDOMEC, "/srv/r/home/zoduzev/live/scopedomec.csv"},
      {PATH_STATUS, "/srv/r/home/zoduzev/live/vux_status.json"},
  };
  // Goes through the whole table rather than the list above, so an id that moves by mistake fails
  // as well. The published path has the root but never the live directory.
  for (int i = 0; i < PATH_COUNT; ++i) {
    PlimPathId id = static_cast<PlimPathId>(i);
    std::string published = std::string("/srv/r") + PlimPathInstalled(id);
    EXPECT_EQ(PlimPublishedPath(id), published) << i;
    auto m = std::find_if(moved.begin(), moved.end(), [id](const auto& e) { return e.first == id; });
    // What must last or is written once stays where readers look for it.
    EXPECT_EQ(PlimPath(id), m == moved.end() ? published : std::string(m->second)) << i;
  }

  setenv("PLIM_LAYOUT", "tmpfs", 1);
  EXPECT_EQ(PlimPathsInit(), -1);
  EXPECT_TRUE(PlimLiveLayout()) << "a refused layout leaves the table as it was";
  unsetenv("PLIM_LAYOUT");
  // PLIM_ROOT is still set, so only the layout goes back and PATH_SLD stays under /srv/r.
  ASSERT_EQ(PlimPathsInit(), 0);
  EXPECT_FALSE(PlimLiveLayout());
  EXPECT_STREQ(PlimPath(PATH_SLD), "/srv/r/home/zoduzev/vux_sld.dat");
  unsetenv("PLIM_ROOT");
}

// GoogleTest runs suites whose names end in DeathTest before the others, so no earlier test has
// filled the table. The variable is set inside the statement, which runs in a child process, and
// the parent's environment stays as it was.
TEST(PathsDeathTest, FirstUseWithARefusedRootExitsWith105) {
  EXPECT_EXIT(
      {
        setenv("PLIM_ROOT", "/tmp/a b", 1);
        PlimPath(PATH_PIDFILE);
      },
      ::testing::ExitedWithCode(kMisuseStatus), "PLIM_ROOT");
}

int WriteHello(FILE* out, void*) { return fputs("hello\n", out) < 0 ? -1 : 0; }
// Leaves some bytes behind before failing, so the test can tell that a partial file is neither
// renamed nor kept.
int FailingWriter(FILE* out, void*) {
  fputs("partial", out);
  return -1;
}
// Ignores the path and mode asked for. Writes to /dev/full fail with ENOSPC, but six bytes fit in
// a stdio buffer, so the writer can report success and the error appear only when the buffer is
// flushed.
FILE* OpenFull(const char*, const char*) { return fopen("/dev/full", "w"); }

TEST(ReplaceFileTest, RenamesOnlyAfterACompleteWrite) {
  plimtest::ScratchDir dir;
  std::string final = dir / "data", tmp = dir / "data.tmp";
  plimtest::WriteFile(final, "old\n");

  EXPECT_EQ(PlimReplaceFile(tmp.c_str(), final.c_str(), "w", FailingWriter, nullptr),
            PLIM_REPLACE_WRITE_FAILED);
  EXPECT_EQ(plimtest::ReadFile(final), "old\n");
  EXPECT_FALSE(plimtest::FileExists(tmp));

  PlimFileHooks full = {OpenFull, nullptr};
  PlimSetFilesForTest(&full);  // a full disk: the bytes never reach it
  EXPECT_EQ(PlimReplaceFile(tmp.c_str(), final.c_str(), "w", WriteHello, nullptr),
            PLIM_REPLACE_WRITE_FAILED);
  // The last replacement has to reach the scratch directory, so the hooks come off first.
  PlimSetFilesForTest(nullptr);
  EXPECT_EQ(plimtest::ReadFile(final), "old\n");

  EXPECT_EQ(PlimReplaceFile(tmp.c_str(), final.c_str(), "w", WriteHello, nullptr), PLIM_REPLACE_OK);
  EXPECT_EQ(plimtest::ReadFile(final), "hello\n");
  EXPECT_FALSE(plimtest::FileExists(tmp));
}

// Writes by length, not up to a zero byte, so binary content passes whole. An empty string counts
// as success, because fwrite returns 0 and the size is 0.
int WriteBytes(FILE* out, void* context) {
  const std::string* bytes = static_cast<const std::string*>(context);
  return fwrite(bytes->data(), 1, bytes->size(), out) == bytes->size() ? 0 : -1;
}

// Whatever a writer gives ends up whole under the final name: nothing,
// binary records with zero bytes, text around the room it is composed in,
// and a file larger than that room.
TEST(ReplaceFileTest, EveryByteArrivesWhateverTheSize) {
  plimtest::ScratchDir dir;
  std::string final = dir / "data", tmp = dir / "data.tmp";
  std::string binary;
  // Every seventh byte is zero and the rest wrap past 255, for example i = 300 gives 44.
  for (int i = 0; i < 620; ++i) binary += static_cast<char>(i % 7 == 0 ? 0 : i);
  for (size_t size : {size_t{0}, size_t{620}, size_t{65534}, size_t{65535}, size_t{65536}, size_t{100000}}) {
    std::string bytes = size == 620 ? binary : std::string(size, 'x');
    // back() on an empty string is undefined, hence the size check; the binary record keeps its
    // own last byte.
    if (size > 0 && size != 620) bytes.back() = '\n';
    // Old content is put back for each size, so that size 0 must really leave an empty file and
    // not "old\n".
    plimtest::WriteFile(final, "old\n");
    EXPECT_EQ(PLIM_REPLACE_OK, PlimReplaceFile(tmp.c_str(), final.c_str(), "wb", WriteBytes, &bytes)) << size;
    EXPECT_EQ(bytes, plimtest::ReadFile(final)) << size;
    EXPECT_FALSE(plimtest::FileExists(tmp)) << size;
  }
  // A shorter file after a longer one holds only its own bytes.
  std::string shorter = "short\n";
  EXPECT_EQ(PLIM_REPLACE_OK, PlimReplaceFile(tmp.c_str(), final.c_str(), "w", WriteBytes, &shorter));
  EXPECT_EQ(shorter, plimtest::ReadFile(final));
}

TEST(NoFollowTest, PlantedSymlinkIsNotFollowed) {
  plimtest::ScratchDir dir;
  std::string victim = dir / "victim", link = dir / "zelvar.log";
  plimtest::WriteFile(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // "w" would truncate the victim and the append modes could add to it, so each must fail at the
  // open.
  for (const char* mode : {"w", "a", "a+"}) {
    EXPECT_EQ(PlimFopenNoFollow(link.c_str(), mode), nullptr) << mode;
  }
  FILE* pid = PlimCreateExclusive(link.c_str());  // removes the link, makes a file
  ASSERT_NE(pid, nullptr);
  fputs("42\n", pid);
  fclose(pid);
  EXPECT_EQ(plimtest::ReadFile(victim), "precious");
  EXPECT_EQ(plimtest::ReadFile(link), "42\n");
}

}  // namespace
