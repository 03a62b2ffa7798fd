// The daemon without the sample scripts installed: no shell error at every
// start, one level-1 line per script in the debug log, the first time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "link/paths.h"
#include "publish/histdata.h"
#include "station/notify.h"
#include "station/tvl.h"
#include "tests/support/counting.h"
#include "tests/support/recording_shell.h"
#include "tests/support/scratch.h"

namespace {

using plimtest::CountOf;

TEST(HomeScriptsDaemonTest, MissingScriptsAreNotStartedAndSaidOnceAtLevelOne) {
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    plimtest::ScratchRoot root;
    plimtest::RecordShell();
    remove(PlimPath(PATH_PUSHSCRIPT));
    remove(PlimPath(PATH_ANNOUNCE));
    testing::internal::CaptureStderr();  // the missing configuration
    {
      Tavrel t("", level);
      const NotifyReadings r = {};
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(-1, StartSafetyNotification(i % 2, 0, r));
        TVLHistData history;  // each first update begins a slot, which announces
        history.Update(&t.sharedData);
      }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(plimtest::RecordedShell().started.empty());
    const std::string log = plimtest::ReadFile(PlimPath(PATH_DEBUGLOG));
    for (PlimPathId id : {PATH_PUSHSCRIPT, PATH_ANNOUNCE}) {
      const std::string line = std::string("Not starting ") + PlimPath(id) +
                               ": No such file or directory; a sample is in /usr/share/plim\n";
      EXPECT_EQ(CountOf(log, line), level >= 1 ? 1 : 0) << log;
    }
    PlimSetShellForTest(nullptr);
  }
}

// A shell with no process to spare: every start fails.
int FailingStart(const char*, char* why, size_t whySize) {
  snprintf(why, whySize, "/bin/sh: Resource temporarily unavailable");
  return -1;
}

TEST(HomeScriptsDaemonTest, ScriptsThatCannotBeStartedAreSaidOnceAtLevelZero) {
  plimtest::ScratchRoot root;
  plimtest::RecordShell();  // plants both scripts
  static const PlimShellHooks failing = {nullptr, FailingStart};
  PlimSetShellForTest(&failing);
  testing::internal::CaptureStderr();  // the missing configuration
  {
    Tavrel t("", 0);
    const NotifyReadings r = {};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(-1, StartSafetyNotification(i % 2, 0, r));
      TVLHistData history;  // each first update begins a slot, which announces
      history.Update(&t.sharedData);
      EXPECT_EQ(0, history.NewestSlot()) << "the slot begins all the same";
    }
  }
  testing::internal::GetCapturedStderr();
  const std::string log = plimtest::ReadFile(PlimPath(PATH_DEBUGLOG));
  for (PlimPathId id : {PATH_PUSHSCRIPT, PATH_ANNOUNCE}) {
    const std::string line =
        std::string("Could not start ") + PlimPath(id) + ": /bin/sh: Resource temporarily unavailable\n";
    EXPECT_EQ(1, CountOf(log, line)) << log;
  }
  PlimSetShellForTest(nullptr);
}

}  // namespace
