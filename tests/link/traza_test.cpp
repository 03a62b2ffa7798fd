#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/open_log.h"
#include "link/paths.h"
#include "link/traza.h"
#include "tests/link/trace_lines.h"
#include "tests/support/scratch.h"

namespace {

using linktest::kErr;
using linktest::TraceBodies;

TEST(TrazaTest, EveryShapeWritesItsOwnLineFormat) {
  plimtest::ScratchRoot root;
  struct Case {
    std::function<void()> write;
    std::string body;
  };
  const std::vector<Case> cases = {
      {[] { traza("Opened"); }, "Opened"},
      {[] { traza("SerSend: ", "S!"); }, "SerSend:  [S!]"},
      {[] { traza("m", "t", 1); }, "m [t] [1]"},
      {[] { traza("m", "t", 1, -2); }, "m [t] [1] [-2]"},
      {[] { traza("m", "t", 1, 2, 3); }, "m [t] [1] [2] [3]"},
      {[] { traza("m", 7); }, "m [7]"},
      {[] { traza("m", 7, 8); }, "m [7] [8]"},
      {[] { traza("m", 7, 8, 9); }, "m [7] [8] [9]"},
      {[] { traza("m", 7, 8, 9, -10); }, "m [7] [8] [9] [-10]"},
      {[] { errtraza("Reabriendo puerto"); }, kErr + "Reabriendo puerto"},
      {[] { errtraza("Wrong serial / file", "/x"); }, kErr + "Wrong serial / file [/x]"},
      {[] { errtraza("m", "t", 1); }, kErr + "m [t] [1]"},
      {[] { errtraza("m", "t", 1, 2); }, kErr + "m [t] [1] [2]"},
      {[] { errtraza("m", "t", 1, 2, 3); }, kErr + "m [t] [1] [2] [3]"},
      {[] { errtraza("Error opening serial", 2); }, kErr + "Error opening serial [2]"},
      {[] { errtraza("m", 6, 3); }, kErr + "m [6] [3]"},
      {[] { errtraza("m", 1, 2, 3); }, kErr + "m [1] [2] [3]"},
      {[] { errtraza("m", 1, 2, 3, 4); }, kErr + "m [1] [2] [3] [4]"},
      {[] { traza_printf("SerReceive: [%s] %d bytes", "!1 a", 4); }, "SerReceive: [!1 a] 4 bytes"},
      // Text is data, never a format: a '%' and high bytes come out unchanged.
      {[] { traza("m", "%d%s\x01\xfe"); }, "m [%d%s\x01\xfe]"},
      {[] { traza_printf("%s", std::string(500, 'a').c_str()); }, std::string(383, 'a')},
  };
  for (const Case& c : cases) c.write();

  std::vector<std::string> bodies = TraceBodies();
  ASSERT_EQ(bodies.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(bodies[i], cases[i].body) << "case " << i;
}

time_t FixedTime() { return 1620051721; }  // 2021-05-03 14:22:01 UTC
// Far enough back that the year takes 11 characters and no calendar text fits.
time_t AncientTime() { return -40000000000000000LL; }

TEST(TrazaTest, TimeStampIsTheLocalTimeInItsFixedForm) {
  plimtest::ScratchRoot root;
  setenv("TZ", "UTC", 1);
  tzset();
  PlimSetClockForTest(FixedTime, nullptr);
  EXPECT_STREQ(AsciiDateTime(), "2021 05 03 14:22:01");
  traza("Opened");
  EXPECT_EQ(plimtest::ReadFile(PlimPath(PATH_TRACELOG)), "2021 05 03 14:22:01:Opened\n");

  // A clock gone wild still gives a line, with a placeholder for the time.
  PlimSetClockForTest(AncientTime, nullptr);
  traza("Opened");
  PlimSetClockForTest(nullptr, nullptr);
  EXPECT_EQ(plimtest::ReadFile(PlimPath(PATH_TRACELOG)),
            "2021 05 03 14:22:01:Opened\n?:Opened\n");
}

TEST(TrazaTest, SwitchedOffWritesNothing) {
  plimtest::ScratchRoot root;
  DeactivateLog();
  traza("one");
  errtraza("two", 2);
  traza_printf("three %d", 3);
  EXPECT_FALSE(plimtest::FileExists(PlimPath(PATH_TRACELOG)));
  ActivateLog();
  traza("four");
  EXPECT_EQ(TraceBodies(), std::vector<std::string>{"four"});
}

TEST(TrazaTest, AppendsAndCreatesTheLogAnewAfterItWasDeleted) {
  plimtest::ScratchRoot root;
  plimtest::WriteFile(PlimPath(PATH_TRACELOG), "2020 01 01 00:00:00:earlier\n");
  traza("first");
  EXPECT_EQ(TraceBodies(), (std::vector<std::string>{"earlier", "first"}));
  ASSERT_EQ(unlink(PlimPath(PATH_TRACELOG)), 0);
  traza("second");
  EXPECT_EQ(TraceBodies(), std::vector<std::string>{"second"});
}

TEST(TrazaTest, SymlinkPlantedAtTheLogPathIsNotFollowed) {
  plimtest::ScratchRoot root;
  std::string victim = root / "victim";
  plimtest::WriteFile(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), PlimPath(PATH_TRACELOG)), 0);
  traza("planted");
  errtraza("planted", "x");
  traza_printf("planted %d", 1);
  EXPECT_EQ(plimtest::ReadFile(victim), "precious");

  // Nor when the link replaces the log the daemon already has open.
  ASSERT_EQ(unlink(PlimPath(PATH_TRACELOG)), 0);
  traza("own file");
  EXPECT_EQ(TraceBodies(), std::vector<std::string>{"own file"});
  ASSERT_EQ(unlink(PlimPath(PATH_TRACELOG)), 0);
  ASSERT_EQ(symlink(victim.c_str(), PlimPath(PATH_TRACELOG)), 0);
  traza("planted later");
  EXPECT_EQ(plimtest::ReadFile(victim), "precious");
}

// Write calls this process has made so far.
long WriteCalls() {
  std::stringstream io(plimtest::ReadFile("/proc/self/io"));
  for (std::string line; std::getline(io, line);) {
    if (line.compare(0, 6, "syscw:") == 0) return std::stol(line.substr(6));
  }
  return -1;
}

time_t SendTime() { return 1620051722; }     // 2021-05-03 14:22:02 UTC
time_t ReceiveTime() { return 1620051723; }  // a second later

TEST(TrazaTest, AHeldLineGoesOutWithTheNextInOneWriteStampedWhenItWasMade) {
  plimtest::ScratchRoot root;
  setenv("TZ", "UTC", 1);
  tzset();
  PlimSetClockForTest(FixedTime, nullptr);
  traza("Opened");
  const std::string opened = "2021 05 03 14:22:01:Opened\n";
  PlimSetClockForTest(SendTime, nullptr);
  trazaHeld("SerSend: ", "S!");
  EXPECT_TRUE(trazaHolding());
  EXPECT_EQ(plimtest::ReadFile(PlimPath(PATH_TRACELOG)), opened) << "held back until its partner";

  PlimSetClockForTest(ReceiveTime, nullptr);
  const long before = WriteCalls();
  traza_printf("SerReceive: [%s] %d bytes", "!1", 2);
  const long calls = WriteCalls() - before;
  PlimSetClockForTest(nullptr, nullptr);
  EXPECT_FALSE(trazaHolding());
  EXPECT_EQ(calls, 1) << "both lines with one write";
  EXPECT_EQ(plimtest::ReadFile(PlimPath(PATH_TRACELOG)),
            opened + "2021 05 03 14:22:02:SerSend:  [S!]\n" +
                "2021 05 03 14:22:03:SerReceive: [!1] 2 bytes\n");

  // Nothing is held while the log is not open at its path: a line of a new
  // root's first moment goes out at once.
  plimtest::ScratchRoot other;
  trazaHeld("SerSend: ", "T!");
  EXPECT_FALSE(trazaHolding());
  EXPECT_EQ(TraceBodies(), std::vector<std::string>{"SerSend:  [T!]"});
}

TEST(TrazaTest, AHeldLineIsNeverOvertakenNorInheritedNorLostAtExit) {
  plimtest::ScratchRoot root;
  traza("Opened");

  // Another kept log's line: the held one is out by the time it is.
  PlimOpenLog other;
  const std::string otherPath = root / "other.log";
  trazaHeld("SerSend: ", "a");
  ASSERT_EQ(PlimLogAppend(&other, otherPath.c_str(), "debug\n", 6), 0);
  EXPECT_FALSE(trazaHolding());
  EXPECT_EQ(TraceBodies(), (std::vector<std::string>{"Opened", "SerSend:  [a]"}));
  PlimLogClose(&other);

  // A fork: written once, before the child's line, never by the child.
  trazaHeld("SerSend: ", "b");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    traza("child");
    trazaWriteHeld();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(trazaHolding());
  traza("parent");
  EXPECT_EQ(TraceBodies(),
            (std::vector<std::string>{"Opened", "SerSend:  [a]", "SerSend:  [b]", "child", "parent"}));

  // The end of the process writes it.
  EXPECT_EXIT(
      {
        trazaHeld("SerSend: ", "c");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(TraceBodies().back(), "SerSend:  [c]");
}

// Where /proc/self/fd says descriptor `fd` points, or "".
std::string DescriptorTarget(int fd) {
  char link[PATH_MAX];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

// How many descriptors of this process point at `path`.
int DescriptorsOn(const std::string& path) {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) count += DescriptorTarget(fd) == path ? 1 : 0;
  return count;
}

TEST(TrazaTest, TheLogStaysOpenBetweenLinesAndFollowsItsPath) {
  plimtest::ScratchRoot root;
  char real[PATH_MAX];
  traza("one");
  ASSERT_NE(realpath(PlimPath(PATH_TRACELOG), real), nullptr);
  const std::string log = real;
  EXPECT_EQ(DescriptorsOn(log), 1);
  traza("two");
  EXPECT_EQ(DescriptorsOn(log), 1);

  // Renamed away: the old file keeps what it had, the next line opens the
  // path anew, and the renamed file is let go.
  const std::string old = log + ".old";
  ASSERT_EQ(rename(log.c_str(), old.c_str()), 0);
  traza("three");
  EXPECT_EQ(TraceBodies(), std::vector<std::string>{"three"});
  EXPECT_EQ(plimtest::ReadFile(old).find("three"), std::string::npos);
  EXPECT_EQ(DescriptorsOn(old), 0);
  EXPECT_EQ(DescriptorsOn(log), 1);

  // Truncated in place: the next line goes to the new end, not to the old
  // offset behind a hole of zeros.
  ASSERT_EQ(truncate(log.c_str(), 0), 0);
  traza("four");
  EXPECT_EQ(TraceBodies(), std::vector<std::string>{"four"});
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), plimtest::ReadFile(log).find('\n') + 1);
}

TEST(TrazaTest, ADirectoryMovedUnderTheLogIsNoticedWithinTheLookInterval) {
  plimtest::ScratchRoot root;
  traza("before");
  // Nothing happens to the open file itself, so nothing is told: the path
  // is looked at again every few seconds all the same.
  const std::string dir = root / "tmp";
  ASSERT_EQ(rename(dir.c_str(), (root / "tmp.old").c_str()), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  usleep((kPlimLogLookEveryMs + 100) * 1000);
  traza("after");
  EXPECT_EQ(TraceBodies(), std::vector<std::string>{"after"});
  EXPECT_EQ(plimtest::ReadFile(root / "tmp.old/zelvar.log").find("after"), std::string::npos);
}

// logrotate itself, with a state file and a configuration of the test's own,
// in each of the ways it can rotate a file someone keeps writing to.
TEST(TrazaTest, LogrotateInEveryModeLosesNoLine) {
  if (system("command -v logrotate >/dev/null 2>&1") != 0) GTEST_SKIP() << "logrotate is not installed";
  struct Mode {
    const char* name;
    const char* directives;
  };
  const std::vector<Mode> modes = {
      {"rename, the next line makes the file", "nocreate"},
      {"rename, logrotate makes the new file", "create 0644"},
      {"copy, then truncate in place", "copytruncate"},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    plimtest::ScratchRoot root;
    const std::string log = PlimPath(PATH_TRACELOG);
    const std::string conf = root / "logrotate.conf";
    plimtest::WriteFile(conf, "\"" + log + "\" {\n  rotate 3\n  missingok\n  " + mode.directives +
                                  "\n}\n");
    const std::string rotate =
        "logrotate -f -s '" + (root / "logrotate.state") + "' '" + conf + "' 2>'" + (root / "err") + "'";

    std::vector<std::string> written;
    int next = 0;
    // Every other line is held for the next, so one waits across the first
    // rotation.
    auto lines = [&](int n) {
      for (int i = 0; i < n; ++i, ++next) {
        const std::string number = std::to_string(next);
        written.push_back("line [" + number + "]");
        if (next % 2 == 0) {
          trazaHeld("line", number.c_str());
        } else {
          traza("line", next);
        }
      }
    };
    lines(5);
    ASSERT_EQ(system(rotate.c_str()), 0) << plimtest::ReadFile(root / "err");
    lines(5);
    ASSERT_EQ(system(rotate.c_str()), 0) << plimtest::ReadFile(root / "err");
    lines(5);
    trazaWriteHeld();

    // Oldest generation first, then the live file: every line once, in order.
    std::string all;
    for (const std::string& generation : {log + ".2", log + ".1", log}) {
      ASSERT_TRUE(plimtest::FileExists(generation)) << generation;
      all += plimtest::ReadFile(generation);
    }
    std::string expected;
    std::stringstream in(all);
    std::vector<std::string> got;
    std::string line;
    while (std::getline(in, line)) got.push_back(line.substr(line.find(':', 17) + 1));
    EXPECT_EQ(got, written);
    EXPECT_EQ(all.find('\0'), std::string::npos) << "a hole where a truncated file was written";
    // The live file holds only what came after the last rotation.
    std::vector<std::string> live = TraceBodies();
    EXPECT_EQ(live, std::vector<std::string>(written.end() - 5, written.end()));
  }
}

}  // namespace
