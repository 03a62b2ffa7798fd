// Published files through the faults a station meets: the daemon killed with
// SIGKILL again and again, the record file removed or replaced behind its
// back, and a full disk. The real daemon runs against the simulator; the
// files are read from outside, as the dome controller and web pages do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/publish/daemon_fixture.h"
#include "tests/publish/publish_fixture.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::PlimDaemon;
using plimtest::ReadFile;
using plimtest::ScratchRoot;
using plimtest::SimSession;
using pubtest::BackgroundReader;
using pubtest::Cycles;
using pubtest::kCycleBoundMs;
using pubtest::ReaderStats;
using pubtest::WaitForCycles;

std::vector<std::string> EveryFile() {
  std::vector<std::string> names = pubtest::CycleFiles();
  for (const std::string& n : pubtest::HistoryFiles()) names.push_back(n);
  return names;
}

bool HistoryFlagged(const ScratchRoot& root) { return ReadFile(root.home("histdata.flag")) == "Done!"; }

// Sends SIGUSR1 and waits for the history's flag, removed first so that the
// wait sees this save.
bool SaveHistory(const ScratchRoot& root, PlimDaemon& daemon) {
  unlink(root.home("histdata.flag").c_str());
  return daemon.Signal(SIGUSR1) &&
         plimtest::WaitUntil([&] { return HistoryFlagged(root); }, plimtest::kFileTimeoutMs);
}

// Every file whole in the reader's report, each read at least `minReads` times.
void ExpectWholeThroughout(const std::map<std::string, ReaderStats>& report,
                           const std::vector<std::string>& names, long minReads) {
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto it = report.find(name);
    ASSERT_NE(report.end(), it) << "no report from the reader";
    EXPECT_GE(it->second.reads, minReads);
    EXPECT_EQ(0, it->second.bad) << it->second.firstProblem;
  }
}

void PrintReport(const char* what, const std::map<std::string, ReaderStats>& report) {
  for (const auto& [name, s] : report) {
    std::cout << what << ": " << name << " reads " << s.reads << " partial " << s.bad << " versions "
              << s.versions << "\n";
  }
}

// Kills in the suite's loop; PLIM_KILL_LOOP_KILLS asks for more in a longer
// run by hand.
constexpr int kSuiteKills = 6;
// Runs live a random time in this range: their first two publications come
// at about 2.2 and 3.5 s after the start, so kills land in the
// identification and in the middle of writing the files.
constexpr int kMinRunMs = 1000;
constexpr int kMaxRunMs = 4000;
// Every fourth run is killed this soon after its start instead: in the
// constructor, where the record file is opened.
constexpr int kShortRunMs = 300;
// A killed process is gone (and reaped) within this.
constexpr int kKillTimeoutMs = 5000;

int KillsToRun() {
  const char* n = getenv("PLIM_KILL_LOOP_KILLS");
  const int kills = n != nullptr ? atoi(n) : 0;
  return kills > 0 ? kills : kSuiteKills;
}

TEST(DaemonFilesTest, KillNineLoopNeverLeavesAPartialEmptyOrMissingFile) {
  ScratchRoot root;
  SimSession sim;
  PlimDaemon daemon{root};
  pubtest::InstallHome(root);
  ASSERT_TRUE(sim.Start()) << sim.stderrText();
  ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();
  // The first publication of every file: the second cycle has published all
  // of a cycle's files, and SIGUSR1 adds the history.
  ASSERT_TRUE(WaitForCycles(daemon, 3));
  ASSERT_TRUE(SaveHistory(root, daemon));

  BackgroundReader reader(root, EveryFile());
  ASSERT_TRUE(reader.Started());
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> runMs(kMinRunMs, kMaxRunMs);
  std::uniform_int_distribution<int> shortRunMs(0, kShortRunMs);
  const int kills = KillsToRun();
  for (int k = 0; k < kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k) + ", seed " + std::to_string(seed));
    // Every run is asked to save the history at a random point, so that
    // some kills land in the middle of that save.
    const int live = k % 4 == 3 ? shortRunMs(rng) : runMs(rng);
    const int save = live > 0 ? static_cast<int>(rng() % static_cast<unsigned>(live)) : 0;
    usleep(static_cast<useconds_t>(save) * 1000);
    daemon.Signal(SIGUSR1);
    usleep(static_cast<useconds_t>(live - save) * 1000);
    ASSERT_TRUE(daemon.Signal(SIGKILL));
    ASSERT_TRUE(plimtest::WaitUntil([&] { return !daemon.Alive(); }, kKillTimeoutMs));
    // As a supervisor restarting it would: the killed run left its pid file.
    unlink(daemon.pidFile().c_str());
    ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();
  }
  ASSERT_TRUE(WaitForCycles(daemon, Cycles(daemon) + 1));
  const std::map<std::string, ReaderStats> report = reader.Finish();
  std::cout << "kill -9 loop: " << kills << " kills\n";
  PrintReport("kill -9 loop", report);
  ExpectWholeThroughout(report, EveryFile(), 100);
  EXPECT_TRUE(daemon.Stop());
}

// The record's path no longer naming the file the daemon holds open.
struct RecordCase {
  const char* name;
  bool atStart;                          // done before the daemon starts
  void (*change)(const ScratchRoot&);    // takes the record away
  void (*restore)(const ScratchRoot&);   // makes room for it again (or null)
};

const std::string kForeign(384, 'z');

void RemoveRecord(const ScratchRoot& root) { unlink(root.home("tvldata").c_str()); }
void ReplaceRecord(const ScratchRoot& root) {
  plimtest::WriteFile(root.home("tvldata.other"), kForeign);
  rename(root.home("tvldata.other").c_str(), root.home("tvldata").c_str());
}
void RemoveHome(const ScratchRoot& root) { pubtest::Run("rm -rf '" + root.home("") + "'"); }
void MakeHome(const ScratchRoot& root) { mkdir(root.home("").c_str(), 0755); }

const RecordCase kRecordCases[] = {
    {"Removed", false, RemoveRecord, nullptr},
    {"ReplacedByAnotherFile", false, ReplaceRecord, nullptr},
    {"HomeMissingAtStart", true, RemoveHome, MakeHome},
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordReopenTest : public ::testing::TestWithParam<RecordCase> {};

// A record the daemon wrote at or after `since`.
bool FreshRecord(const std::string& path, time_t since) {
  const std::string b = ReadFile(path);
  return b.size() == 384 && b != kForeign && pubtest::LeI64(b, 0) >= static_cast<int64_t>(since);
}

TEST_P(RecordReopenTest, IsWrittenAgainWithinACycle) {
  const RecordCase& c = GetParam();
  ScratchRoot root;
  SimSession sim;
  PlimDaemon daemon{root};
  pubtest::InstallHome(root);
  ASSERT_TRUE(sim.Start()) << sim.stderrText();
  if (c.atStart) c.change(root);
  ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();
  ASSERT_TRUE(WaitForCycles(daemon, 3));
  if (c.atStart) {
    ASSERT_FALSE(plimtest::FileExists(root.home("tvldata")));
    c.restore(root);
  } else {
    c.change(root);
  }
  const std::string record = root.home("tvldata");
  const int cyclesBefore = Cycles(daemon);
  const time_t since = time(nullptr);
  const auto start = std::chrono::steady_clock::now();
  int cyclesWhenBack = -1;
  ASSERT_TRUE(plimtest::WaitUntil(
      [&] {
        if (!FreshRecord(record, since)) return false;
        cyclesWhenBack = Cycles(daemon);
        return true;
      },
      2 * kCycleBoundMs));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << c.name << ": record back after " << seconds << " s, " << cyclesWhenBack - cyclesBefore
            << " cycle(s) begun meanwhile\n";
  // The cycle under way, or the next one, writes it.
  EXPECT_LE(cyclesWhenBack, cyclesBefore + 1);

  // From then on every cycle lands in the file at the path.
  const int64_t first = pubtest::LeI64(ReadFile(record), 0);
  ASSERT_TRUE(WaitForCycles(daemon, Cycles(daemon) + 2));
  ASSERT_TRUE(plimtest::WaitUntil([&] { return pubtest::LeI64(ReadFile(record), 0) > first; }, kCycleBoundMs));
  EXPECT_TRUE(daemon.Stop());
}

INSTANTIATE_TEST_SUITE_P(Ways, RecordReopenTest, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// FIFOs, with no one at the other end, at the record's name and at every
// temporary name in the home.
const char* const kPlantedNames[] = {
    "tvldata",           "vux_tvlnetdata.dat.tmp", "vux_sld.dat.tmp",    "vux_slds.dat.tmp",
    "vux_sldc.dat.tmp",  "vux_sldsc.dat.tmp",      "vux_json.dat.tmp",   "scopedome.csv.tmp",
    "scopedomec.csv.tmp", "histdata.tmp",          "histdata.flag.tmp"};

// None holds the daemon in an open or takes a write: each is replaced by a
// file of the daemon's, and every file is published whole from the start.
TEST(DaemonFilesTest, FifosAtThePublishedNamesAreReplacedAndNeverHoldTheDaemon) {
  // Cycles watched with the FIFOs planted.
  constexpr int kPlantedCycles = 3;
  ScratchRoot root;
  SimSession sim;
  PlimDaemon daemon{root};
  pubtest::InstallHome(root);
  for (const char* name : kPlantedNames) ASSERT_EQ(0, mkfifo(root.home(name).c_str(), 0644)) << name;
  ASSERT_TRUE(sim.Start()) << sim.stderrText();
  ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();
  ASSERT_TRUE(WaitForCycles(daemon, 1 + kPlantedCycles)) << "held in an open";
  ASSERT_TRUE(SaveHistory(root, daemon));
  const std::string home = root.home("");
  std::string out;
  ASSERT_EQ(0, pubtest::Run(pubtest::ReaderCommand(home, "0.5", EveryFile()), &out)) << out;
  ExpectWholeThroughout(pubtest::ParseReaderReport(out), EveryFile(), 1);
  EXPECT_TRUE(daemon.Stop());

  const std::string err = daemon.stderrText();
  const std::string told = home + "tvldata was not a regular file, replaced\n";
  const size_t first = err.find(told);
  EXPECT_NE(std::string::npos, first) << err;
  EXPECT_EQ(std::string::npos, err.find(told, first + 1)) << "told more than once:\n" << err;
  EXPECT_EQ(std::string::npos, err.find("wrong fhnd")) << err;
  EXPECT_EQ(std::string::npos, err.find("Error open write")) << err;
  for (const char* name : kPlantedNames) {
    struct stat st;
    EXPECT_FALSE(lstat(root.home(name).c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << name << " still a FIFO";
  }
}

// A small tmpfs mounted over a directory while it lives.
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, const char* options) : dir_(dir) {
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options) == 0) {
      mounted_ = true;
    } else {
      error_ = strerror(errno);
    }
  }
  ~Tmpfs() {
    if (mounted_ && umount(dir_.c_str()) != 0) umount2(dir_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

// Writes `path` until the file system has no room left; the bytes written.
long FillDisk(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return -1;
  static const char block[4096] = {};
  long total = 0;
  for (;;) {
    const ssize_t n = write(fd, block, sizeof block);
    if (n <= 0) break;
    total += n;
  }
  // The last partial page too: not a byte left for anyone.
  while (write(fd, block, 1) == 1) ++total;
  close(fd);
  return total;
}

std::map<std::string, std::string> Contents(const ScratchRoot& root, const std::vector<std::string>& names) {
  std::map<std::string, std::string> out;
  for (const std::string& n : names) out[n] = ReadFile(root.home(n));
  return out;
}

TEST(DaemonFilesTest, FullDiskKeepsEveryFileWholeAndTheHistoryItHad) {
  // Room for the home's files and their temporary names, a few pages each.
  constexpr const char* kTmpfsOptions = "size=512k,mode=0755";
  // Cycles watched while the disk is full.
  constexpr int kFullCycles = 3;
  ScratchRoot root;
  Tmpfs tmpfs(root.home(""), kTmpfsOptions);
  if (!tmpfs.mounted()) {
    GTEST_SKIP() << "no tmpfs can be mounted here (" << tmpfs.error() << "): the full-disk case is not run";
  }
  SimSession sim;
  PlimDaemon daemon{root};
  ASSERT_EQ(0, mkdir(root.home("conf").c_str(), 0755));
  pubtest::InstallHome(root);
  ASSERT_TRUE(sim.Start()) << sim.stderrText();
  ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();
  ASSERT_TRUE(WaitForCycles(daemon, 3));
  ASSERT_TRUE(SaveHistory(root, daemon));
  const std::string history = ReadFile(root.home("histdata"));
  // One 56-byte sample per two-minute slot begun: a start just before a
  // slot's end gives two.
  ASSERT_FALSE(history.empty());
  ASSERT_EQ(0u, history.size() % 56u) << history.size();

  BackgroundReader reader(root, EveryFile());
  ASSERT_TRUE(reader.Started());
  ASSERT_GT(FillDisk(root.home("filler")), 0);
  // Cycles begun from here on find the disk full from their start.
  const int full = Cycles(daemon) + 1;
  ASSERT_TRUE(WaitForCycles(daemon, full + 1));
  const std::map<std::string, std::string> kept = Contents(root, pubtest::CycleFiles());
  const std::string record = ReadFile(root.home("tvldata"));
  ASSERT_TRUE(WaitForCycles(daemon, full + 1 + kFullCycles));
  ASSERT_TRUE(daemon.Signal(SIGUSR1));
  const std::string refused = "Error writing " + root.home("histdata.tmp");
  ASSERT_TRUE(plimtest::WaitUntil([&] { return daemon.stderrText().find(refused) != std::string::npos; },
                                  plimtest::kFileTimeoutMs))
      << daemon.stderrText();
  EXPECT_EQ(history, ReadFile(root.home("histdata")));
  EXPECT_EQ("Done!", ReadFile(root.home("histdata.flag")));
  for (const auto& [name, content] : Contents(root, pubtest::CycleFiles())) {
    SCOPED_TRACE(name);
    if (name == "tvldata") {
      // Rewritten in place, it needs no new room: it goes on following the unit.
      EXPECT_EQ(384u, content.size());
      EXPECT_GT(pubtest::LeI64(content, 0), pubtest::LeI64(record, 0));
    } else {
      EXPECT_EQ(kept.at(name), content) << "the last whole version stays";
    }
  }
  const std::map<std::string, ReaderStats> report = reader.Finish();
  PrintReport("full disk", report);
  ExpectWholeThroughout(report, EveryFile(), 100);

  // Room again: the next cycle and the next save write everything anew.
  ASSERT_EQ(0, unlink(root.home("filler").c_str()));
  const int room = Cycles(daemon) + 1;
  ASSERT_TRUE(WaitForCycles(daemon, room + 1));
  for (const auto& [name, content] : kept) {
    if (name != "tvldata") {
      EXPECT_NE(content, ReadFile(root.home(name))) << name;
    }
  }
  ASSERT_TRUE(SaveHistory(root, daemon));
  EXPECT_NE(history, ReadFile(root.home("histdata")));
  EXPECT_TRUE(daemon.Stop());
}

}  // namespace
