// The home's optional scripts: started when they are there and executable,
// otherwise not started and said once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "link/paths.h"
#include "link/scripts.h"
#include "tests/support/recording_shell.h"
#include "tests/support/scratch.h"

namespace {

std::vector<std::string>* gLines = nullptr;
void Collect(void*, const char* line) { gLines->push_back(line); }

TEST(HomeScriptsTest, OnlyAScriptThatCanRunIsStartedAndEachOtherIsSaidOnce) {
  plimtest::ScratchRoot root;
  plimtest::RecordShell();
  const std::string ok = root.home("ok.sh"), plain = root.home("plain.sh"), dir = root.home("dir"),
                    absent = root.home("absent.sh");
  plimtest::WriteFile(ok, "#!/bin/sh\n");
  chmod(ok.c_str(), 0755);
  plimtest::WriteFile(plain, "#!/bin/sh\n");
  chmod(plain.c_str(), 0644);
  mkdir(dir.c_str(), 0755);
  chmod(dir.c_str(), 0755);

  std::vector<std::string> lines;
  gLines = &lines;
  PlimSetScriptReporter(Collect, nullptr);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(0, PlimStartScript(ok.c_str(), (ok + " \"a b\"").c_str()));
    EXPECT_EQ(-1, PlimStartScript(plain.c_str(), plain.c_str()));
    EXPECT_EQ(-1, PlimStartScript(dir.c_str(), dir.c_str()));
    EXPECT_EQ(-1, PlimStartScript(absent.c_str(), absent.c_str()));
  }
  EXPECT_EQ(plimtest::RecordedShell().started, std::vector<std::string>(3, ok + " \"a b\""));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Not starting " + plain + ": not executable (Permission denied); a sample is in /usr/share/plim",
                       "Not starting " + dir + ": not a regular file; a sample is in /usr/share/plim",
                       "Not starting " + absent + ": No such file or directory; a sample is in /usr/share/plim",
                   }));

  // Made executable later: started from then on.
  chmod(plain.c_str(), 0755);
  EXPECT_EQ(0, PlimStartScript(plain.c_str(), plain.c_str()));
  // A new reporter (a new controller) hears of the missing one again, once.
  lines.clear();
  PlimSetScriptReporter(Collect, nullptr);
  PlimStartScript(absent.c_str(), absent.c_str());
  PlimStartScript(absent.c_str(), absent.c_str());
  EXPECT_EQ(lines.size(), 1u);
  PlimSetScriptReporter(nullptr, nullptr);
  PlimSetShellForTest(nullptr);
}

}  // namespace
