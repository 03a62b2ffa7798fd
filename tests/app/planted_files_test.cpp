// The real daemon against the simulated unit with a FIFO planted under a
// name it opens: it must go on polling and publishing, answer SIGHUP, and
// write nothing into the FIFO. Before the file seam kept to regular files,
// a FIFO at the debug log stopped it in its first open for good.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/planted.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::PlimDaemon;
using plimtest::ReadFile;
using plimtest::ScratchRoot;
using plimtest::SimSession;

// A few cycles of about 1.3 s each on a loaded machine (ctest -j, sanitizers).
constexpr int kCyclesBoundMs = 20000;
// Cycles the daemon must complete after the FIFO was met.
constexpr int kCyclesAfter = 3;

struct Case {
  const char* name;
  std::vector<std::string> fifos;  // below the root
  bool holdReader;  // a reader on each FIFO, so that a writer's open succeeds
  bool sigusr2;     // the configuration re-read and the dump written
  std::string stderrMark;  // what the usual error path says, if anything
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PlantedFifoTest : public ::testing::TestWithParam<Case> {
 protected:
  ScratchRoot root;
  SimSession sim;
  PlimDaemon daemon{root};
};

TEST_P(PlantedFifoTest, DaemonGoesOnCyclingAndStopsOnSighup) {
  const Case& c = GetParam();
  std::vector<int> readers;
  for (const std::string& rel : c.fifos) {
    const std::string path = root / rel;
    ASSERT_TRUE(plimtest::Plant(plimtest::Planted::kFifo, path)) << path;
    if (c.holdReader) readers.push_back(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(daemon.Start(sim.link(), 2)) << daemon.stderrText();
  ASSERT_TRUE(sim.WaitForCommand("S!")) << "the daemon never polled the unit";
  if (c.sigusr2) {
    ASSERT_TRUE(daemon.Signal(SIGUSR2));
  }
  const int polled = sim.CountCommand("S!");
  const plimtest::FileState record = plimtest::StatFile(root.home("tvldata"));
  EXPECT_TRUE(sim.WaitForCommand("S!", polled + kCyclesAfter, kCyclesBoundMs)) << "the daemon stopped polling";
  EXPECT_TRUE(plimtest::WaitForFileChange(root.home("tvldata"), record, kCyclesBoundMs))
      << "the daemon stopped publishing";
  if (!c.stderrMark.empty()) {
    EXPECT_NE(std::string::npos, daemon.stderrText().find(c.stderrMark)) << daemon.stderrText();
  }
  ASSERT_TRUE(daemon.Stop()) << "SIGHUP must still end the daemon";
  EXPECT_EQ(0, daemon.exitStatus());

  for (const std::string& rel : c.fifos) {
    struct stat st;
    ASSERT_EQ(0, lstat((root / rel).c_str(), &st)) << rel;
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << rel << " is not the daemon's to replace";
  }
  for (int fd : readers) {
    char byte;
    EXPECT_GE(0, read(fd, &byte, 1)) << "nothing may be written into a FIFO";
    close(fd);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryKnownName, PlantedFifoTest,
    ::testing::Values(
        Case{"DebugLogBeforeStart", {"tmp/debug.log"}, false, false, "Cannot create debug file '"},
        Case{"DebugLogWithAReader", {"tmp/debug.log"}, true, false, "Cannot create debug file '"},
        Case{"TraceLog", {"tmp/zelvar.log"}, true, false, ""},
        Case{"ConstantsFile", {"tmp/TVLConstants.txt"}, true, false, ""},
        Case{"DumpThenSigusr2", {"tmp/DebugData.txt"}, false, true, "Can't access the debug data file"},
        Case{"DumpWithAReaderThenSigusr2", {"tmp/DebugData.txt"}, true, true, "Can't access the debug data file"},
        // Files the daemon only reads: version, configuration, model, serial number.
        Case{"ReadFilesThenSigusr2",
             {"home/zoduzev/version", "home/zoduzev/conf/VUXTVLPlim.conf", "tmp/plimmodel",
              "home/zoduzev/serialnumber"},
             false,
             true,
             ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PlantedExitRequestTest, AFifoAsExitRequestEndsTheDaemonInsteadOfHoldingIt) {
  ScratchRoot root;
  SimSession sim;
  PlimDaemon daemon{root};
  ASSERT_TRUE(plimtest::Plant(plimtest::Planted::kFifo, root.home("exitnow")));
  ASSERT_TRUE(sim.Start());
  daemon.StartArgs({"run", "s=" + sim.link()});
  EXPECT_EQ(0, daemon.parentStatus());
  EXPECT_TRUE(daemon.WaitForExit()) << "the exit request was not seen";
  EXPECT_EQ(0u, sim.Commands().size());
}

}  // namespace
