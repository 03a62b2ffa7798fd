// The home's optional scripts: started when they are there and executable,
// otherwise not started and said once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "link/paths.h"
#include "link/scripts.h"
#include "tests/support/recording_shell.h"
#include "tests/support/scratch.h"

namespace {

// The reporter's context goes unused, so the collector finds its vector here. It must point at a
// live vector before the reporter is installed and until it is removed.
std::vector<std::string>* gLines = nullptr;
void Collect(void*, int, const char* line) { gLines->push_back(line); }

struct Said {
  int level;
  std::string line;
  bool operator==(const Said& o) const { return level == o.level && line == o.line; }
};
// GoogleTest finds this by argument lookup and prints the level and line when a comparison fails,
// instead of raw bytes.
void PrintTo(const Said& s, std::ostream* os) { *os << s.level << " " << s.line; }
std::vector<Said>* gSaid = nullptr;
void CollectWithLevel(void*, int level, const char* line) { gSaid->push_back({level, line}); }

// A shell that refuses while gRefuse says so, with the reason the real one
// gives when it has no process to spare.
bool gRefuse = false;
// Counts only the starts let through; refused ones return before it.
int gStarted = 0;
int RefusingStart(const char*, char* why, size_t whySize) {
  if (gRefuse) {
    snprintf(why, whySize, "/bin/sh: Resource temporarily unavailable");
    return -1;
  }
  ++gStarted;
  return 0;
}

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
  // mkdir's mode is cut by the umask, so the mode is set again. With its execute bits on, the
  // directory passes a permission check and can be refused only for not being a regular file.
  chmod(dir.c_str(), 0755);

  std::vector<std::string> lines;
  gLines = &lines;
  PlimSetScriptReporter(Collect, nullptr);
  // Three rounds make twelve calls but only three lines, one for each script that cannot run, in
  // the order of the first round.
  for (int round = 0; round < 3; ++round) {
    // The first argument is the file that is checked, the second the command line that is started,
    // arguments included.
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
  // The earlier refusal is not remembered: the file is looked at again on each call.
  EXPECT_EQ(0, PlimStartScript(plain.c_str(), plain.c_str()));
  // A new reporter (a new controller) hears of the missing one again, once.
  lines.clear();
  PlimSetScriptReporter(Collect, nullptr);
  PlimStartScript(absent.c_str(), absent.c_str());
  PlimStartScript(absent.c_str(), absent.c_str());
  EXPECT_EQ(lines.size(), 1u);
  // The vector is local to the test, so the reporter is taken off before it goes away.
  PlimSetScriptReporter(nullptr, nullptr);
  PlimSetShellForTest(nullptr);
}

// Failures are tracked for each script apart. Script a fails three times, starts once and fails
// again, which gives two lines; b fails four times without a start between, which gives one.
TEST(HomeScriptsTest, AStartThatFailsIsSaidAsAnErrorWhenTheFailuresBegin) {
  plimtest::ScratchRoot root;
  const std::string a = root.home("a.sh"), b = root.home("b.sh");
  for (const std::string& p : {a, b}) {
    plimtest::WriteFile(p, "#!/bin/sh\n");
    chmod(p.c_str(), 0755);
  }
  static const PlimShellHooks refusing = {nullptr, RefusingStart};
  PlimSetShellForTest(&refusing);
  std::vector<Said> said;
  gSaid = &said;
  PlimSetScriptReporter(CollectWithLevel, nullptr);
  // A global keeps its count between runs of the test in one process.
  gStarted = 0;

  gRefuse = true;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(-1, PlimStartScript(a.c_str(), a.c_str()));
    EXPECT_EQ(-1, PlimStartScript(b.c_str(), b.c_str()));
  }
  gRefuse = false;
  // This success ends the run of failures for a only; b is still in its first one, so its next
  // failure adds no line.
  EXPECT_EQ(0, PlimStartScript(a.c_str(), a.c_str()));
  gRefuse = true;
  EXPECT_EQ(-1, PlimStartScript(a.c_str(), a.c_str()));
  EXPECT_EQ(-1, PlimStartScript(b.c_str(), b.c_str()));

  const std::string reason = ": /bin/sh: Resource temporarily unavailable";
  EXPECT_EQ(said, (std::vector<Said>{
                      {kScriptFailedLevel, "Could not start " + a + reason},
                      {kScriptFailedLevel, "Could not start " + b + reason},
                      // failing again after a start that worked
                      {kScriptFailedLevel, "Could not start " + a + reason},
                  }));
  // The eight refused starts are not in the count, only the one that went through.
  EXPECT_EQ(1, gStarted);
  gRefuse = false;
  PlimSetScriptReporter(nullptr, nullptr);
  PlimSetShellForTest(nullptr);
}

}  // namespace
