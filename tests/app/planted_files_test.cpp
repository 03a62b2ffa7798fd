// The real daemon against the simulated unit with something planted under a
// name it opens. A FIFO: it must go on polling and publishing, answer SIGHUP,
// and write nothing into the FIFO; before the file seam kept to regular
// files, a FIFO at the debug log stopped it in its first open for good. A
// link in the home: the daemon, often started by root, must replace it with
// a file of its own and never write to what it points to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "tests/publish/daemon_fixture.h"
#include "tests/support/planted.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::PlimDaemon;
using plimtest::ReadFile;
using plimtest::ScratchDir;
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

// Every name the daemon writes in the home: each published file and the
// temporary name it is written under first.
std::vector<std::string> HomeNamesWritten() {
  std::vector<std::string> names;
  for (const auto* list : {&pubtest::CycleFiles(), &pubtest::HistoryFiles()}) {
    for (const std::string& n : *list) {
      names.push_back(n);
      names.push_back(n + ".tmp");
    }
  }
  return names;
}

struct LinkTarget {
  std::string path, content;
};

// Cycles the daemon runs with the links in place before the history is saved.
constexpr int kCyclesWithLinks = 3;
// A reader's look at the published files after the run: long enough for a
// few whole reads of each.
constexpr const char* kReadSeconds = "0.3";

TEST(PlantedLinkTest, LinksInTheHomeAreReplacedAndTheirTargetsNeverWritten) {
  ScratchRoot root;
  ScratchDir elsewhere;  // another user's files, outside the home
  SimSession sim;
  PlimDaemon daemon{root};
  pubtest::InstallHome(root);

  std::vector<LinkTarget> targets;
  for (const std::string& name : HomeNamesWritten()) {
    LinkTarget t{elsewhere / name, "another user's " + name + "\n"};
    plimtest::WriteFile(t.path, t.content);
    ASSERT_EQ(0, chmod(t.path.c_str(), 0600));
    ASSERT_EQ(0, symlink(t.path.c_str(), root.home(name).c_str())) << name;
    targets.push_back(t);
  }

  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();
  ASSERT_TRUE(pubtest::WaitForCycles(daemon, kCyclesWithLinks + 1)) << daemon.stderrText();
  unlink(root.home("histdata.flag").c_str());  // so the wait sees this save
  ASSERT_TRUE(daemon.Signal(SIGUSR1));
  EXPECT_TRUE(plimtest::WaitUntil([&] { return ReadFile(root.home("histdata.flag")) == "Done!"; },
                                  plimtest::kFileTimeoutMs));
  ASSERT_TRUE(daemon.Stop());

  for (const LinkTarget& t : targets) {
    SCOPED_TRACE(t.path);
    struct stat st;
    ASSERT_EQ(0, lstat(t.path.c_str(), &st));
    EXPECT_EQ(t.content, ReadFile(t.path)) << "written through a link";
    EXPECT_EQ(0600u, st.st_mode & 07777);
  }
  std::vector<std::string> published;
  for (const std::string& name : HomeNamesWritten()) {
    SCOPED_TRACE(name);
    struct stat st;
    const bool exists = lstat(root.home(name).c_str(), &st) == 0;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      EXPECT_TRUE(!exists || S_ISREG(st.st_mode)) << "a temporary left a link";
      continue;
    }
    ASSERT_TRUE(exists);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "still not a file of the daemon's";
    published.push_back(name);
  }
  std::string report;
  ASSERT_EQ(0, plimtest::Run(pubtest::ReaderCommand(root.home(""), kReadSeconds, published), &report));
  for (const auto& [name, stats] : pubtest::ParseReaderReport(report)) {
    EXPECT_EQ(0, stats.bad) << name << ": " << stats.firstProblem;
  }
}

int64_t RecordTime(const std::string& path) {
  const std::string bytes = ReadFile(path);
  int64_t t = -1;
  if (bytes.size() == 384) memcpy(&t, bytes.data(), sizeof t);
  return t;
}

struct RecordCase {
  const char* name;
  plimtest::Planted planted;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class PlantedRecordTest : public ::testing::TestWithParam<RecordCase> {};

// The record is rewritten in place, so unlike the replaced files a thing put
// at its name while the daemon runs is met by an open: it must be replaced
// by a file of the daemon's, told once, and the record go on.
TEST_P(PlantedRecordTest, ThingPutAtTheRecordsNameIsReplacedOnceAndTheRecordGoesOn) {
  const RecordCase& c = GetParam();
  ScratchRoot root;
  SimSession sim;
  PlimDaemon daemon{root};
  pubtest::InstallHome(root);
  const std::string record = root.home("tvldata");

  ASSERT_TRUE(sim.Start());
  ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();
  ASSERT_TRUE(pubtest::WaitForCycles(daemon, 2));
  ASSERT_EQ(0, unlink(record.c_str()));
  ASSERT_TRUE(plimtest::Plant(c.planted, record));
  const int64_t planted = time(nullptr);
  const int cycles = pubtest::Cycles(daemon);
  ASSERT_TRUE(pubtest::WaitForCycles(daemon, cycles + 3));
  EXPECT_GE(RecordTime(record), planted) << "no fresh record at the name";
  ASSERT_TRUE(daemon.Stop());

  struct stat st;
  ASSERT_EQ(0, lstat(record.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  const std::string err = daemon.stderrText();
  const std::string told = record + " was not a regular file, replaced\n";
  const size_t first = err.find(told);
  EXPECT_NE(std::string::npos, first) << err;
  EXPECT_EQ(std::string::npos, err.find(told, first + 1)) << "told more than once:\n" << err;
  EXPECT_EQ(std::string::npos, err.find("wrong fhnd")) << err;
  if (c.planted == plimtest::Planted::kLinkToRegular) {
    EXPECT_EQ("planted\n", ReadFile(record + ".target")) << "written through the link";
  }
}

INSTANTIATE_TEST_SUITE_P(
    WhileRunning, PlantedRecordTest,
    ::testing::Values(RecordCase{"Fifo", plimtest::Planted::kFifo},
                      RecordCase{"Link", plimtest::Planted::kLinkToRegular}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

}  // namespace
