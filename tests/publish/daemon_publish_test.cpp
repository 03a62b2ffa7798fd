// The published files as other programs on the station see them, with the
// real daemon running against the unit simulator: the record before and
// after the first readings, the history on SIGUSR1, a reader racing the
// renames, and a home directory the daemon cannot write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glob.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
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
using pubtest::Bytes;
using pubtest::Cycles;
using pubtest::InstallHome;
using pubtest::kCycleBoundMs;
using pubtest::LeF64;
using pubtest::LeI16;
using pubtest::LeI32;
using pubtest::LeI64;
using pubtest::WaitForCycles;

// Answers held back this long make the first cycle last several seconds, so
// the record is read before the first readings replace the unknown values.
constexpr int kSlowAnswerMs = 300;
// Slack on a time stamp the daemon wrote against the test's own clock.
constexpr double kClockSlackSeconds = 5.0;

constexpr int kHistSlotSeconds = 120;

// Where readers find each value, one offset table per file.
namespace tvldata {  // the current-readings record
constexpr size_t kSize = 384;
constexpr size_t kTime = 0;       // int64
constexpr size_t kUnitText = 8;   // text
constexpr size_t kClouds = 88;    // int32 from here, unless said otherwise
constexpr size_t kRawIr = 92;
constexpr size_t kRain = 100;
constexpr size_t kLight = 104;    // real
constexpr size_t kWind = 112;
constexpr size_t kGust = 116;
constexpr size_t kTemp = 120;
constexpr size_t kHum = 124;
constexpr size_t kDewPoint = 128;
constexpr size_t kSwitch = 132;
constexpr size_t kSafe = 136;
constexpr size_t kHumPresent = 140;
constexpr size_t kAnemoPresent = 144;
constexpr size_t kPresPresent = 148;
constexpr size_t kAbsPressure = 152;  // real
constexpr size_t kRelPressure = 160;  // real
constexpr size_t kTsl237Present = 176;
constexpr size_t kUnknownLight = 184;  // int64
constexpr size_t kFirstVerdict = 192;  // clouds, rain, wind, light, humidity, pressure
constexpr size_t kLastVerdict = 212;
constexpr size_t kOneLine = 216;  // text
}  // namespace tvldata

namespace netdata {  // the network data record
constexpr size_t kSize = 620;
constexpr size_t kAmbient = 0;  // real from here, unless said otherwise
constexpr size_t kSkyCorr = 8;
constexpr size_t kSkyRaw = 16;
constexpr size_t kTempUnit = 24;  // char
constexpr size_t kRainFreq = 33;
constexpr size_t kRelHum = 89;
constexpr size_t kRelPressure = 97;
constexpr size_t kWind = 105;
constexpr size_t kNow = 137;
constexpr size_t kClear = 179;      // class entries: limit, colour, name
constexpr size_t kDry = 275;
constexpr size_t kVeryLight = 435;
constexpr size_t kClassName = 12;   // within an entry: text 20
constexpr size_t kClassNameWidth = 20;
constexpr size_t kUnkSky = 571;
constexpr size_t kUnkRain = 579;
constexpr size_t kUnkLight = 587;
constexpr size_t kWindUnit = 611;       // char
constexpr size_t kAnemoPresent = 612;   // int16
constexpr size_t kTsl237Present = 618;  // int16
}  // namespace netdata

namespace histdata {  // one history sample
constexpr size_t kSampleSize = 56;
constexpr size_t kTime = 0;  // int64
constexpr size_t kTemp = 8;  // int32 from here, unless said otherwise
constexpr size_t kClouds = 12;
constexpr size_t kRain = 16;
constexpr size_t kDuty = 20;
constexpr size_t kLight = 24;  // real
constexpr size_t kWind = 32;
constexpr size_t kGust = 36;
constexpr size_t kHum = 40;
constexpr size_t kDewPoint = 44;
constexpr size_t kRelPressure = 48;  // real
}  // namespace histdata

constexpr size_t kHistSampleSize = histdata::kSampleSize;

// Values the simulated unit reports, fixed for the whole run so that every
// smoothing window holds the same sample.
constexpr double kAmbientC = 12.5;
constexpr double kSkyC = -18.0;
constexpr int kHumPercent = 61;
constexpr double kPressureHpa = 987.5;
constexpr int kWindKmh = 7;
constexpr int kRainFreq = 2750;
constexpr int kSerial = 4321;

std::vector<std::string> SteadyUnit() {
  return {"--serial", std::to_string(kSerial),
          "--set", "ambient=" + std::to_string(kAmbientC),
          "--set", "sky=" + std::to_string(kSkyC),
          "--set", "hum=" + std::to_string(kHumPercent),
          "--set", "pres=" + std::to_string(kPressureHpa),
          "--set", "wind=" + std::to_string(kWindKmh),
          "--set", "rainfreq=" + std::to_string(kRainFreq)};
}

int CountLines(const std::string& text, const std::string& line) {
  int n = 0;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) n += l == line;
  return n;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Dew point by the Magnus formula, hundredths of a degree.
double MagnusDewPointPC(double tempC, double relHum) {
  const double a = 17.62, b = 243.12;
  const double g = std::log(relHum / 100.0) + a * tempC / (b + tempC);
  return 100.0 * b * g / (a - g);
}

class DaemonPublishTest : public ::testing::Test {
 protected:
  ScratchRoot root;
  SimSession sim;
  PlimDaemon daemon{root};
};

TEST_F(DaemonPublishTest, RecordStartsUnknownAndTheBinaryFilesThenFollowTheUnit) {
  namespace T = tvldata;
  namespace N = netdata;
  namespace H = histdata;
  InstallHome(root);
  std::vector<std::string> options = SteadyUnit();
  options.insert(options.end(), {"--fault", "slow " + std::to_string(kSlowAnswerMs)});
  ASSERT_TRUE(sim.Start(options)) << sim.stderrText();
  ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();

  const std::string tvldata = root.home("tvldata");
  const std::string netdata = root.home("vux_tvlnetdata.dat");
  ASSERT_TRUE(plimtest::WaitUntil([&] { return Bytes(tvldata).size() == tvldata::kSize; }, plimtest::kFileTimeoutMs));
  std::string b = Bytes(tvldata);
  time_t now = time(nullptr);
  // The first cycle writes the network data file before it updates the
  // record: without it, the record read above is the constructor's.
  ASSERT_FALSE(plimtest::FileExists(netdata)) << "the first cycle ended before the record was read";
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(LeI64(b, T::kTime)), kClockSlackSeconds);
  struct Field {
    size_t offset;
    int value;
  };
  const Field unknown[] = {
      {T::kClouds, kUnknownSky},   {T::kTemp, kUnknownTemp}, {T::kDewPoint, kUnknownTemp}, {T::kRain, -1},
      {T::kWind, -1},              {T::kGust, -1},           {T::kHum, -1},                {T::kSwitch, 0},
      {T::kSafe, 0},               {T::kFirstVerdict, 0},    {T::kFirstVerdict + 4, 0},    {T::kFirstVerdict + 8, 0},
      {T::kFirstVerdict + 12, 0},  {T::kFirstVerdict + 16, 0}, {T::kLastVerdict, 0}};
  for (const Field& f : unknown) EXPECT_EQ(f.value, LeI32(b, f.offset)) << "offset " << f.offset;
  EXPECT_EQ(static_cast<double>(kUnknownLight), LeF64(b, T::kLight));
  EXPECT_EQ(0.0, LeF64(b, T::kAbsPressure));
  EXPECT_EQ(0.0, LeF64(b, T::kRelPressure));
  EXPECT_EQ('\0', b[T::kUnitText]) << "no unit identified yet";
  EXPECT_EQ('\0', b[T::kOneLine]) << "no one-line text yet";

  ASSERT_TRUE(sim.Control("slow 0"));
  // The identification and a round of every reading.
  constexpr int kSettledCycles = 3;
  ASSERT_TRUE(WaitForCycles(daemon, kSettledCycles + 1));
  ASSERT_TRUE(daemon.Signal(SIGUSR1));
  ASSERT_TRUE(plimtest::WaitUntil([&] { return ReadFile(root.home("histdata.flag")) == "Done!"; },
                                  plimtest::kFileTimeoutMs));
  b = Bytes(tvldata);
  const std::string n = Bytes(netdata);
  const std::string h = Bytes(root.home("histdata"));
  now = time(nullptr);

  // The current-readings record.
  ASSERT_EQ(T::kSize, b.size());
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(LeI64(b, T::kTime)), kClockSlackSeconds);
  EXPECT_EQ("Serial: " + std::to_string(kSerial) + ", FW: 5.88", std::string(b.c_str() + T::kUnitText));
  const int rawir = LeI32(b, T::kRawIr);
  EXPECT_NEAR(kSkyC * 100, rawir, 5);
  const int clouds = LeI32(b, T::kClouds);
  EXPECT_NE(kUnknownSky, clouds);
  EXPECT_NEAR(rawir, clouds, 200) << "corrected for an ambient of " << kAmbientC;
  EXPECT_EQ(kRainFreq, LeI32(b, T::kRain));
  EXPECT_EQ(kWindKmh, LeI32(b, T::kWind));
  EXPECT_EQ(kWindKmh, LeI32(b, T::kGust)) << "gust of a steady wind";
  const int temp = LeI32(b, T::kTemp);
  EXPECT_NEAR(kAmbientC * 100, temp, 5);
  const int hum = LeI32(b, T::kHum);
  EXPECT_NEAR(kHumPercent, hum, 1);
  EXPECT_NEAR(MagnusDewPointPC(temp / 100.0, hum), LeI32(b, T::kDewPoint), 30);
  EXPECT_EQ(-1, LeI32(b, T::kSwitch)) << "the shipped configuration leaves the switch unused";
  const int present[] = {LeI32(b, T::kHumPresent), LeI32(b, T::kAnemoPresent), LeI32(b, T::kPresPresent)};
  for (int p : present) EXPECT_NE(0, p) << "humidity, wind and pressure sensors";
  EXPECT_NEAR(kPressureHpa, LeF64(b, T::kAbsPressure), 0.5);
  EXPECT_NEAR(LeF64(b, T::kAbsPressure), LeF64(b, T::kRelPressure), 0.5) << "sea level at altitude 0";
  EXPECT_EQ(0, LeI32(b, T::kTsl237Present));
  EXPECT_EQ(kUnknownLight, LeI64(b, T::kUnknownLight));
  for (size_t off = T::kFirstVerdict; off <= T::kLastVerdict; off += 4) {
    const int v = LeI32(b, off);
    EXPECT_TRUE(v == 1 || v == 2) << "verdict at " << off << " is " << v;
  }
  EXPECT_TRUE(EndsWith(b.c_str() + T::kOneLine, " -99.99")) << b.c_str() + T::kOneLine;

  // The network data record.
  ASSERT_EQ(N::kSize, n.size());
  EXPECT_NEAR(temp / 100.0, LeF64(n, N::kAmbient), 1e-9);
  EXPECT_NEAR(clouds / 100.0, LeF64(n, N::kSkyCorr), 1e-9);
  EXPECT_NEAR(rawir / 100.0, LeF64(n, N::kSkyRaw), 1e-9);
  EXPECT_EQ('C', n[N::kTempUnit]);
  EXPECT_EQ(kRainFreq, LeF64(n, N::kRainFreq));
  EXPECT_EQ(hum, LeF64(n, N::kRelHum));
  EXPECT_NEAR(kPressureHpa, LeF64(n, N::kRelPressure), 0.5);
  EXPECT_EQ(kWindKmh, LeF64(n, N::kWind));
  // The shipped zone is GMT.
  EXPECT_NEAR(now / 86400.0 + 25569.0, LeF64(n, N::kNow), kClockSlackSeconds / 86400);
  EXPECT_EQ(-15.0, LeF64(n, N::kClear)) << "Clear from the configuration";
  EXPECT_EQ("Clear" + std::string(15, ' '), n.substr(N::kClear + N::kClassName, N::kClassNameWidth));
  EXPECT_EQ(3200.0, LeF64(n, N::kDry)) << "Dry from the configuration";
  EXPECT_EQ("Very Light" + std::string(10, ' '), n.substr(N::kVeryLight + N::kClassName, N::kClassNameWidth));
  EXPECT_EQ(kUnknownSky / 100.0, LeF64(n, N::kUnkSky));
  EXPECT_EQ(-1.0, LeF64(n, N::kUnkRain));
  EXPECT_EQ(static_cast<double>(kUnknownLight), LeF64(n, N::kUnkLight));
  EXPECT_EQ('K', n[N::kWindUnit]);
  EXPECT_EQ(-1, LeI16(n, N::kAnemoPresent)) << "wind sensor present";
  EXPECT_EQ(0, LeI16(n, N::kTsl237Present)) << "no light-to-frequency sensor";

  // The history: the sample of the latest cycle first.
  ASSERT_GE(h.size(), kHistSampleSize);
  ASSERT_EQ(0u, h.size() % kHistSampleSize);
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(LeI64(h, H::kTime)), kClockSlackSeconds);
  EXPECT_EQ(temp, LeI32(h, H::kTemp));
  EXPECT_EQ(clouds, LeI32(h, H::kClouds));
  EXPECT_EQ(kRainFreq, LeI32(h, H::kRain));
  const int duty = LeI32(h, H::kDuty);
  EXPECT_TRUE(duty >= 0 && duty <= 1023) << duty;
  EXPECT_EQ(LeF64(b, T::kLight), LeF64(h, H::kLight)) << "light";
  EXPECT_EQ(kWindKmh, LeI32(h, H::kWind));
  EXPECT_EQ(kWindKmh, LeI32(h, H::kGust));
  EXPECT_EQ(hum, LeI32(h, H::kHum));
  EXPECT_EQ(LeI32(b, T::kDewPoint), LeI32(h, H::kDewPoint));
  EXPECT_EQ(LeF64(b, T::kRelPressure), LeF64(h, H::kRelPressure));

  EXPECT_TRUE(daemon.Stop());
  EXPECT_EQ("", daemon.stderrText());
}

// Sets environment variables for the processes started while it lives.
class ScopedEnv {
 public:
  void Set(const char* name, const std::string& value) {
    const char* old = getenv(name);
    saved_.push_back({name, old != nullptr, old ? old : ""});
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) {
        setenv(it->name, it->value.c_str(), 1);
      } else {
        unsetenv(it->name);
      }
    }
  }

 private:
  struct Saved {
    const char* name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// Debian's libfaketime, when installed.
std::string FaketimeLibrary() {
  glob_t g = {};
  std::string found;
  if (glob("/usr/lib/*/faketime/libfaketime.so.1", 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
  globfree(&g);
  return found;
}

// The daemon starts this far before a two-minute boundary of its clock: its
// first cycle ends well within it, on a loaded machine too.
constexpr int kLeadToBoundarySeconds = 8;

// The semaphore and shared memory by which libfaketime keeps the processes
// of one tree on one fake clock, owned by the test for the daemon's life and
// named to the library in FAKETIME_SHARED. Left to itself, the first
// preloaded process (the `run` that forks the daemon and exits) creates
// them under its own pid and removes them at its exit; every later shell the
// daemon starts then finds them gone and makes its own under its pid, and
// where an earlier process of that pid left a pair behind (they pile up in
// /dev/shm: exec and kill skip the clean-up), the library ends that shell
// with status 1 before the script runs. The announcement looked lost.
class FaketimeSharedClock {
 public:
  FaketimeSharedClock() {
    static int count = 0;
    const std::string tag = "/plim-test-faketime-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    semName_ = tag + "-sem";
    shmName_ = tag + "-shm";
    sem_t* sem = sem_open(semName_.c_str(), O_CREAT | O_EXCL, 0600, 1);
    if (sem == SEM_FAILED) {
      semName_.clear();
      return;
    }
    sem_close(sem);
    const int fd = shm_open(shmName_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
    // One page of zeros, what the library starts its own with, whatever the
    // size of what it keeps there.
    if (fd < 0 || ftruncate(fd, sysconf(_SC_PAGESIZE)) != 0) {
      if (fd >= 0) close(fd);
      shm_unlink(shmName_.c_str());
      shmName_.clear();
      return;
    }
    close(fd);
  }
  ~FaketimeSharedClock() {
    if (!semName_.empty()) sem_unlink(semName_.c_str());
    if (!shmName_.empty()) shm_unlink(shmName_.c_str());
  }
  FaketimeSharedClock(const FaketimeSharedClock&) = delete;
  FaketimeSharedClock& operator=(const FaketimeSharedClock&) = delete;

  bool ok() const { return !semName_.empty() && !shmName_.empty(); }
  // The value of FAKETIME_SHARED.
  std::string names() const { return semName_ + " " + shmName_; }

 private:
  std::string semName_;
  std::string shmName_;
};

TEST_F(DaemonPublishTest, Sigusr1WritesTheSlotsNewestFirstAndTheFlag) {
  InstallHome(root);
  const std::string announced = root / "announced";
  const std::string script = root.home("sendzeroconf.lua");
  plimtest::WriteFile(script, "#!/bin/sh\necho run >> '" + announced + "'\n");
  ASSERT_EQ(0, chmod(script.c_str(), 0755));
  ASSERT_TRUE(sim.Start(SteadyUnit())) << sim.stderrText();

  // The daemon's clock is set a little before a slot boundary, so that two
  // slots fill in a few cycles. Without libfaketime the test waits for the
  // next real boundary instead (up to two minutes).
  long offset = 0;
  FaketimeSharedClock sharedClock;
  {
    ScopedEnv env;
    const std::string lib = FaketimeLibrary();
    const time_t start = time(nullptr);
    if (!lib.empty()) {
      ASSERT_TRUE(sharedClock.ok()) << strerror(errno);
      env.Set("FAKETIME_SHARED", sharedClock.names());
      offset = ((kHistSlotSeconds - kLeadToBoundarySeconds) - start % kHistSlotSeconds + kHistSlotSeconds) %
               kHistSlotSeconds;
      env.Set("LD_PRELOAD", lib);
      env.Set("FAKETIME", "+" + std::to_string(offset));
      // Serial time-outs and the safety delay run on the real monotonic clock.
      env.Set("FAKETIME_DONT_FAKE_MONOTONIC", "1");
      // A sanitized daemon accepts the preloaded library ahead of its runtime.
      const char* asan = getenv("ASAN_OPTIONS");
      env.Set("ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") +
                                  "verify_asan_link_order=0");
    }
    ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();
  }
  auto daemonNow = [&] { return time(nullptr) + offset; };
  const time_t started = daemonNow();

  // One announcement per slot begun: the first cycle's, then the next
  // boundary's.
  auto runs = [&] { return CountLines(ReadFile(announced), "run"); };
  ASSERT_TRUE(plimtest::WaitUntil([&] { return runs() >= 1; }, 2 * kCycleBoundMs)) << daemon.traceLog();
  const time_t first = daemonNow();
  const time_t boundary = (first / kHistSlotSeconds + 1) * kHistSlotSeconds;
  const int waitMs = static_cast<int>(boundary - first) * 1000 + 2 * kCycleBoundMs;
  ASSERT_TRUE(plimtest::WaitUntil([&] { return runs() >= 2; }, waitMs)) << daemon.traceLog();
  ASSERT_FALSE(plimtest::FileExists(root.home("histdata.flag")));
  ASSERT_TRUE(daemon.Signal(SIGUSR1));
  ASSERT_TRUE(plimtest::WaitUntil([&] { return plimtest::FileExists(root.home("histdata.flag")); },
                                  plimtest::kFileTimeoutMs));
  const time_t saved = daemonNow();
  EXPECT_EQ("Done!", ReadFile(root.home("histdata.flag")));
  const std::string h = Bytes(root.home("histdata"));

  ASSERT_EQ(0u, h.size() % kHistSampleSize) << h.size();
  const size_t samples = h.size() / kHistSampleSize;
  EXPECT_EQ(static_cast<size_t>(runs()), samples) << "one sample per slot begun";
  ASSERT_GE(samples, 2u);
  EXPECT_LE(LeI64(h, histdata::kTime), static_cast<int64_t>(saved));
  for (size_t i = 1; i < samples; ++i) {
    const int64_t newer = LeI64(h, (i - 1) * kHistSampleSize);
    const int64_t older = LeI64(h, i * kHistSampleSize);
    EXPECT_LT(older, newer) << "sample " << i;
    EXPECT_EQ(newer / kHistSlotSeconds - 1, older / kHistSlotSeconds) << "sample " << i << ": the slot before";
    EXPECT_GE(older, static_cast<int64_t>(started) - 1);
  }
  EXPECT_TRUE(daemon.Stop());
}

TEST_F(DaemonPublishTest, ReaderInATightLoopNeverSeesAPartialFile) {
  // Long enough for several replacements of every file.
  constexpr int kReaderSeconds = 6;
  // Versions of each file the reader must have seen whole.
  constexpr long kMinVersions = 3;
  InstallHome(root);
  ASSERT_TRUE(sim.Start(SteadyUnit())) << sim.stderrText();
  ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();
  // Every file exists from the second cycle on.
  ASSERT_TRUE(WaitForCycles(daemon, 3));
  const int before = Cycles(daemon);
  std::string out;
  ASSERT_EQ(0, pubtest::Run(pubtest::ReaderCommand(root.home(""), std::to_string(kReaderSeconds),
                                                   pubtest::CycleFiles()),
                            &out))
      << out;
  EXPECT_GE(Cycles(daemon) - before, kMinVersions) << "the daemon cycled under the reader";

  std::map<std::string, pubtest::ReaderStats> stats = pubtest::ParseReaderReport(out);
  for (const std::string& name : pubtest::CycleFiles()) {
    SCOPED_TRACE(name);
    ASSERT_EQ(1u, stats.count(name)) << out;
    const pubtest::ReaderStats& s = stats[name];
    EXPECT_GT(s.reads, 100);
    EXPECT_EQ(0, s.bad) << s.firstProblem;
    EXPECT_GE(s.versions, kMinVersions);
  }
  EXPECT_TRUE(daemon.Stop());
}

// A home directory the daemon cannot write to. The tests run as root, which
// write permissions do not stop, so the directory is removed, replaced by a
// regular file, or its temporary names are taken by directories: each stops
// root as well.
struct Message {
  const char* text;  // "%H" stands for the home directory, "<root>/home/zoduzev"
  bool endsWithTheBlock;
};

struct BlockCase {
  const char* name;
  bool beforeStart;
  void (*block)(const ScratchRoot&);
  void (*restore)(const ScratchRoot&);
  std::vector<Message> messages;          // each cycle while blocked
  std::vector<std::string> notSaid;       // parts of stderr never written
  std::vector<std::string> writtenAnyway; // replaced every cycle while blocked
  std::vector<std::string> back;          // replaced again once restored
};

std::string Expand(const ScratchRoot& root, const std::string& text) {
  std::string out = text;
  const std::string home = root.path() + "/home/zoduzev";
  for (size_t at = out.find("%H"); at != std::string::npos; at = out.find("%H", at + home.size())) {
    out.replace(at, 2, home);
  }
  return out;
}

std::string Home(const ScratchRoot& root) { return root.path() + "/home/zoduzev"; }

void RemoveHome(const ScratchRoot& root) {
  std::error_code ec;
  std::filesystem::remove_all(Home(root), ec);
}
void MakeHome(const ScratchRoot& root) { mkdir(Home(root).c_str(), 0755); }

void HomeBecomesAFile(const ScratchRoot& root) {
  rename(Home(root).c_str(), (Home(root) + ".away").c_str());
  plimtest::WriteFile(Home(root), "");
}
void HomeComesBack(const ScratchRoot& root) {
  unlink(Home(root).c_str());
  rename((Home(root) + ".away").c_str(), Home(root).c_str());
}

// A directory in place of a file stops its open and a rename over it.
void TakeNames(const ScratchRoot& root) {
  mkdir(root.home("vux_slds.dat.tmp").c_str(), 0755);
  mkdir(root.home("vux_json.dat.tmp").c_str(), 0755);
  mkdir(root.home("vux_sldc.dat").c_str(), 0755);
  plimtest::WriteFile(root.home("vux_sldc.dat/keep"), "");
}
void FreeNames(const ScratchRoot& root) {
  rmdir(root.home("vux_slds.dat.tmp").c_str());
  rmdir(root.home("vux_json.dat.tmp").c_str());
  unlink(root.home("vux_sldc.dat/keep").c_str());
  rmdir(root.home("vux_sldc.dat").c_str());
}

const BlockCase kBlockCases[] = {
    {"HomeMissingAtStart", true, RemoveHome, MakeHome,
     // The record file is opened again at each cycle until it can be.
     {{"TVLPersistent::Save: wrong fhnd", true}, {"Error open write %H/vux_tvlnetdata.dat", true}},
     // Without the network data file the cycle publishes nothing more.
     {"vux_sld", "vux_json", "Error renaming"},
     {},
     {"vux_tvlnetdata.dat", "vux_slds.dat", "vux_sldsc.dat", "vux_json.dat", "scopedome.csv", "tvldata"}},
    {"HomeReplacedByAFileWhileRunning", false, HomeBecomesAFile, HomeComesBack,
     // The record's path names no file while the home is away.
     {{"Error open write %H/vux_tvlnetdata.dat", true}, {"TVLPersistent::Save: wrong fhnd", true}},
     {"vux_sld", "vux_json", "Error renaming"},
     {},
     {"vux_tvlnetdata.dat", "vux_sld.dat", "vux_json.dat", "tvldata"}},
    {"TemporaryAndFinalNamesTaken", true, TakeNames, FreeNames,
     {{"Error open write %H/vux_slds.dat.tmp", true},
      {"Error open write %H/vux_json.dat", true},
      {"Error renaming %H/vux_sldc.dat.tmp to %H/vux_sldc.dat", true}},
     {"vux_tvlnetdata", "vux_sld.dat.tmp", "vux_sldsc", "wrong fhnd"},
     {"vux_tvlnetdata.dat", "vux_sld.dat", "vux_sldsc.dat", "tvldata"},
     {"vux_slds.dat", "vux_json.dat", "vux_sldc.dat"}},
};

// Names the case in test listings and failures.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class UnwritableHomeTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(UnwritableHomeTest, IsReportedEachCycleAndTheFilesComeBack) {
  // Cycles watched while blocked, and after the restore.
  constexpr int kBlockedCycles = 3;
  constexpr int kCleanCycles = 2;
  const BlockCase& c = GetParam();
  ScratchRoot root;
  SimSession sim;
  PlimDaemon daemon{root};
  InstallHome(root);
  ASSERT_TRUE(sim.Start(SteadyUnit())) << sim.stderrText();
  if (c.beforeStart) c.block(root);
  ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();
  if (!c.beforeStart) {
    ASSERT_TRUE(WaitForCycles(daemon, 2));
    // The trace line comes as the publication starts: block only once the
    // next cycle has sent its first reading command, so no publication is
    // cut in two.
    ASSERT_TRUE(sim.WaitForCommand("S!", sim.CountCommand("S!") + 1));
    c.block(root);
  }
  // Cycles begun from here on run wholly blocked.
  const int blocked = Cycles(daemon) + 1;
  ASSERT_TRUE(WaitForCycles(daemon, blocked + 1));
  std::vector<plimtest::FileState> kept;
  for (const std::string& f : c.writtenAnyway) kept.push_back(plimtest::StatFile(root.home(f)));
  ASSERT_TRUE(WaitForCycles(daemon, blocked + kBlockedCycles));
  ASSERT_TRUE(daemon.Alive());
  std::string err = daemon.stderrText();
  for (const Message& m : c.messages) {
    EXPECT_GE(CountLines(err, Expand(root, m.text)), kBlockedCycles - 1) << m.text << " in\n" << err;
  }
  for (const std::string& part : c.notSaid) EXPECT_EQ(std::string::npos, err.find(part)) << part << " in\n" << err;
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_TRUE(plimtest::StatFile(root.home(c.writtenAnyway[i])).exists) << c.writtenAnyway[i];
    EXPECT_NE(kept[i], plimtest::StatFile(root.home(c.writtenAnyway[i]))) << c.writtenAnyway[i];
  }

  c.restore(root);
  const int restored = Cycles(daemon) + 1;
  // Taken after the restore: a file that merely reappears with the
  // directory (the record, whose stream followed it) must be written anew.
  std::vector<plimtest::FileState> blockedStates;
  for (const std::string& f : c.back) blockedStates.push_back(plimtest::StatFile(root.home(f)));
  ASSERT_TRUE(WaitForCycles(daemon, restored + 1));
  for (size_t i = 0; i < c.back.size(); ++i) {
    EXPECT_TRUE(plimtest::WaitForFileChange(root.home(c.back[i]), blockedStates[i], kCycleBoundMs)) << c.back[i];
  }
  err = daemon.stderrText();
  ASSERT_TRUE(WaitForCycles(daemon, restored + 1 + kCleanCycles));
  const std::string later = daemon.stderrText();
  for (const Message& m : c.messages) {
    if (!m.endsWithTheBlock) continue;
    const std::string line = Expand(root, m.text);
    EXPECT_EQ(CountLines(err, line), CountLines(later, line)) << m.text << " after the restore";
  }
  EXPECT_TRUE(daemon.Alive());
  EXPECT_TRUE(daemon.Stop());
}

INSTANTIATE_TEST_SUITE_P(Ways, UnwritableHomeTest, ::testing::ValuesIn(kBlockCases),
                         [](const ::testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

}  // namespace
