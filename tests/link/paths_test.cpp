#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "link/files.h"
#include "link/paths.h"
#include "tests/support/scratch.h"

namespace {

TEST(PathsTest, UnsetRootGivesTheInstalledPaths) {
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

TEST(PathsDeathTest, FirstUseWithARefusedRootExitsWith105) {
  EXPECT_EXIT(
      {
        setenv("PLIM_ROOT", "/tmp/a b", 1);
        PlimPath(PATH_PIDFILE);
      },
      ::testing::ExitedWithCode(PLIM_BAD_ROOT_STATUS), "PLIM_ROOT");
}

int WriteHello(FILE* out, void*) { return fputs("hello\n", out) < 0 ? -1 : 0; }
int FailingWriter(FILE* out, void*) {
  fputs("partial", out);
  return -1;
}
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
  PlimSetFilesForTest(nullptr);
  EXPECT_EQ(plimtest::ReadFile(final), "old\n");

  EXPECT_EQ(PlimReplaceFile(tmp.c_str(), final.c_str(), "w", WriteHello, nullptr), PLIM_REPLACE_OK);
  EXPECT_EQ(plimtest::ReadFile(final), "hello\n");
  EXPECT_FALSE(plimtest::FileExists(tmp));
}

TEST(NoFollowTest, PlantedSymlinkIsNotFollowed) {
  plimtest::ScratchDir dir;
  std::string victim = dir / "victim", link = dir / "zelvar.log";
  plimtest::WriteFile(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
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
