// The history ring on the clock's two-minute slots, its file and flag, and
// the announcement started at each new slot.
#include <chrono>
#include <memory>
#include <unistd.h>
#include <sys/stat.h>

#include "publish/histdata.h"
#include "tests/publish/publish_fixture.h"
#include "tests/support/recording_shell.h"

namespace {

using pubtest::LeF64;
using pubtest::LeI32;
using pubtest::LeI64;

// A slot boundary of the clock, 2024-03-05 14:06:00 UTC.
constexpr time_t kSlot = pubtest::kMarch5 - 69;
static_assert(kSlot % 120 == 0, "a slot boundary");

class HistDataTest : public pubtest::PublishTest {
 protected:
  void SetUp() override {
    pubtest::PublishTest::SetUp();
    pubtest::ClockValue() = kSlot + 30;
    plimtest::RecordShell();
    hist = std::make_unique<TVLHistData>();
    pubtest::Readings(station);
  }
  void UpdateAt(time_t t) {
    pubtest::ClockValue() = t;
    hist->Update(&station);
  }
  std::string file() const { return root.home("histdata"); }
  std::string flag() const { return root.home("histdata.flag"); }

  std::vector<std::string>& started = plimtest::RecordedShell().started;
  std::unique_ptr<TVLHistData> hist;
};

TEST_F(HistDataTest, SaveBeforeAnyUpdateWritesNothing) {
  EXPECT_EQ(-1, hist->Save());
  EXPECT_FALSE(plimtest::FileExists(file()));
  EXPECT_FALSE(plimtest::FileExists(flag()));
}

TEST_F(HistDataTest, SlotsFollowTheClockAndAnnounceOnce) {
  UpdateAt(kSlot + 30);
  EXPECT_EQ(std::vector<std::string>{root.home("sendzeroconf.lua")}, started);
  station.skyTempCorr = -2000;
  UpdateAt(kSlot + 119);  // same slot: refreshed, no announcement
  EXPECT_EQ(1u, started.size());
  EXPECT_EQ(0, hist->NewestSlot());

  station.anemoPresent = 0;  // the new slot keeps -1 for wind and gust
  station.skyTempCorr = -3000;
  UpdateAt(kSlot + 120);
  EXPECT_EQ(2u, started.size());
  UpdateAt(kSlot + 200);
  EXPECT_EQ(2u, started.size());

  ASSERT_EQ(0, hist->Save());
  std::string b = pubtest::Bytes(file());
  ASSERT_EQ(2u * 56, b.size());
  // Newest first.
  EXPECT_EQ(kSlot + 200, LeI64(b, 0));
  EXPECT_EQ(1550, LeI32(b, 8));
  EXPECT_EQ(-3000, LeI32(b, 12));
  EXPECT_EQ(2345, LeI32(b, 16));
  EXPECT_EQ(512, LeI32(b, 20));
  EXPECT_EQ(1234.0, LeF64(b, 24));
  EXPECT_EQ(-1, LeI32(b, 32));
  EXPECT_EQ(-1, LeI32(b, 36));
  EXPECT_EQ(45, LeI32(b, 40));
  EXPECT_EQ(331, LeI32(b, 44));
  EXPECT_EQ(1013.25, LeF64(b, 48));
  // The first slot holds its last cycle's values.
  EXPECT_EQ(kSlot + 119, LeI64(b, 56));
  EXPECT_EQ(-2000, LeI32(b, 56 + 12));
  EXPECT_EQ(12, LeI32(b, 56 + 32));
  EXPECT_EQ(14, LeI32(b, 56 + 36));
  EXPECT_EQ("Done!", plimtest::ReadFile(flag()));
}

TEST_F(HistDataTest, ClockSetBackKeepsFillingTheSlot) {
  // Even before the first sample: the first update always begins a slot.
  UpdateAt(kSlot - 3000);
  EXPECT_EQ(0, hist->NewestSlot());
  EXPECT_EQ(1u, started.size());
  hist = std::make_unique<TVLHistData>();
  started.clear();
  UpdateAt(kSlot + 30);
  UpdateAt(kSlot - 500);
  UpdateAt(kSlot + 119);
  EXPECT_EQ(0, hist->NewestSlot());
  EXPECT_EQ(1u, started.size());
  UpdateAt(kSlot + 120);
  EXPECT_EQ(1, hist->NewestSlot());
}

TEST_F(HistDataTest, RingKeepsTheNewest1500Slots) {
  const int slots = 1600;
  for (int i = 0; i < slots; ++i) {
    station.skyTempCorr = i;
    UpdateAt(kSlot + 120 * i + 5);
  }
  EXPECT_EQ(static_cast<size_t>(slots), started.size());
  ASSERT_EQ(0, hist->Save());
  std::string b = pubtest::Bytes(file());
  ASSERT_EQ(84000u, b.size());
  for (int k = 0; k < 1500; k += 137) {
    EXPECT_EQ(kSlot + 120 * (slots - 1 - k) + 5, LeI64(b, 56 * k)) << k;
    EXPECT_EQ(slots - 1 - k, LeI32(b, 56 * k + 12)) << k;
  }
  EXPECT_EQ(100, LeI32(b, 56 * 1499 + 12));
}

bool IsHistory(const std::string& p) {
  for (const std::string end : {"histdata", "histdata.tmp"}) {
    if (p.size() >= end.size() && p.compare(p.size() - end.size(), end.size(), end) == 0) return true;
  }
  return false;
}

FILE* OpenFullForHistory(const char* path, const char* mode) {
  return fopen(IsHistory(path) ? "/dev/full" : path, mode);
}

// The history file cannot be opened (running as root, a mode bit would not
// stop it); every other file opens as usual.
FILE* RefuseHistory(const char* path, const char* mode) {
  return IsHistory(path) ? nullptr : fopen(path, mode);
}

TEST_F(HistDataTest, FailedSaveKeepsThePreviousHistoryAndItsFlag) {
  UpdateAt(kSlot + 30);
  ASSERT_EQ(0, hist->Save());
  const std::string saved = pubtest::Bytes(file());
  ASSERT_EQ(56u, saved.size());
  ASSERT_EQ("Done!", plimtest::ReadFile(flag()));
  UpdateAt(kSlot + 150);  // a second slot: the next file would be longer

  int r = 0;
  PlimFileHooks full = {OpenFullForHistory, nullptr};
  PlimSetFilesForTest(&full);
  EXPECT_EQ("Error writing " + file() + ".tmp\n", pubtest::StderrOf([&] { r = hist->Save(); }));
  PlimSetFilesForTest(nullptr);
  EXPECT_EQ(-1, r);
  EXPECT_EQ(saved, pubtest::Bytes(file()));
  EXPECT_EQ("Done!", plimtest::ReadFile(flag()));
  EXPECT_FALSE(plimtest::FileExists(file() + ".tmp"));

  // A history file that cannot be opened is not rewritten either.
  PlimFileHooks refused = {RefuseHistory, nullptr};
  PlimSetFilesForTest(&refused);
  EXPECT_EQ("Error open write " + file() + "\n", pubtest::StderrOf([&] { r = hist->Save(); }));
  PlimSetFilesForTest(nullptr);
  EXPECT_EQ(-1, r);
  EXPECT_EQ(saved, pubtest::Bytes(file()));
  EXPECT_EQ("Done!", plimtest::ReadFile(flag()));

  ASSERT_EQ(0, pubtest::Run("rm -rf '" + root.home("") + "'"));
  EXPECT_EQ("Error open write " + file() + "\n", pubtest::StderrOf([&] { r = hist->Save(); }));
  EXPECT_EQ(-1, r);

  ASSERT_EQ(0, mkdir(root.home("").c_str(), 0755));
  EXPECT_EQ(0, hist->Save());
  EXPECT_EQ(2u * 56, pubtest::Bytes(file()).size());
  EXPECT_EQ("Done!", plimtest::ReadFile(flag()));
}

FILE* FlagOnAFullDisk(const char* path, const char* mode) {
  const std::string p = path;
  return fopen(p.find("histdata.flag") != std::string::npos ? "/dev/full" : path, mode);
}

TEST_F(HistDataTest, FlagIsNeverLeftEmpty) {
  UpdateAt(kSlot + 30);
  ASSERT_EQ(0, hist->Save());
  PlimFileHooks full = {FlagOnAFullDisk, nullptr};
  PlimSetFilesForTest(&full);
  int r = -1;
  EXPECT_EQ("", pubtest::StderrOf([&] { r = hist->Save(); }));
  PlimSetFilesForTest(nullptr);
  EXPECT_EQ(0, r) << "the history itself was saved";
  EXPECT_EQ(56u, pubtest::Bytes(file()).size());
  EXPECT_EQ("Done!", plimtest::ReadFile(flag()));
  EXPECT_FALSE(plimtest::FileExists(flag() + ".tmp"));
}

TEST_F(HistDataTest, AnnouncementNeverHoldsUpTheCycle) {
  // A script that hangs on a dead network (until released, 5 s at most):
  // the cycle goes on at once.
  PlimSetShellForTest(nullptr);
  const std::string marker = root.tmp("announced");
  const std::string release = root.tmp("release");
  plimtest::WriteFile(root.home("sendzeroconf.lua"),
                      "#!/bin/sh\ntouch '" + marker + "'\ni=0\nwhile [ ! -e '" + release +
                          "' ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done\n");
  chmod(root.home("sendzeroconf.lua").c_str(), 0755);
  auto start = std::chrono::steady_clock::now();
  UpdateAt(kSlot + 30);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 1.0);
  // It did run, and is still running while the cycles go on.
  for (int i = 0; i < 300 && !plimtest::FileExists(marker); ++i) usleep(10000);
  EXPECT_TRUE(plimtest::FileExists(marker));
  UpdateAt(kSlot + 31);
  EXPECT_EQ(1, PlimShellRunning());
  plimtest::WriteFile(release, "");
  for (int i = 0; i < 300 && PlimShellRunning() > 0; ++i) {
    usleep(10000);
    PlimShellReap();
  }
  EXPECT_EQ(0, PlimShellRunning());
}

}  // namespace
