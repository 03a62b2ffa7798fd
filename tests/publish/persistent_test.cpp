// The current-readings record as its readers find it in the file.
#include <atomic>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "link/clock.h"
#include "link/paths.h"
#include "publish/persistent.h"
#include "publish/readers.h"
#include "publish/record_view.h"
#include "tests/publish/publish_fixture.h"

namespace {

using pubtest::Bytes;
using pubtest::LeF64;
using pubtest::LeI32;
using pubtest::LeI64;

class PersistentTest : public pubtest::PublishTest {
 protected:
  std::string file() const { return root.home("tvldata"); }
};

// The one-line text as the caller hands it over: a whole 161-byte buffer.
struct Sld {
  explicit Sld(const char* text) { snprintf(bytes, sizeof bytes, "%s", text); }
  char bytes[161] = {};
};

bool AllZero(const std::string& b, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (b.at(i) != '\0') return false;
  }
  return true;
}

TEST_F(PersistentTest, UnknownRecordHoldsTheSentinels) {
  TVLPersistent p(0);
  ASSERT_EQ(1, p.OpenedOk());
  // Left-overs of an earlier record must not survive where the unknown
  // record sets a value.
  sharedDataType readings = station;
  pubtest::Readings(readings);
  p.Update(1, 77, 5, 8, 9, &readings, Sld("x").bytes);
  pubtest::ClockValue() += 60;
  ASSERT_EQ(0, p.UpdateAsUnknown(&station));
  ASSERT_EQ(0, p.Save());
  std::string b = Bytes(file());
  ASSERT_EQ(384u, b.size());
  EXPECT_EQ(pubtest::kMarch5 + 60, LeI64(b, 0));
  EXPECT_EQ(9900, LeI32(b, 88));
  EXPECT_EQ(-1, LeI32(b, 100));
  EXPECT_EQ(65536.0, LeF64(b, 104));
  EXPECT_EQ(-1, LeI32(b, 112));
  EXPECT_EQ(-1, LeI32(b, 116));
  EXPECT_EQ(10000, LeI32(b, 120));
  EXPECT_EQ(-1, LeI32(b, 124));
  EXPECT_EQ(10000, LeI32(b, 128));
  EXPECT_EQ(0, LeI32(b, 132));
  EXPECT_EQ(0, LeI32(b, 140));
  EXPECT_EQ(0, LeI32(b, 144));
  for (size_t off = 192; off <= 212; off += 4) EXPECT_EQ(0, LeI32(b, off)) << off;

  // On a fresh record everything else is zero.
  TVLPersistent fresh(0);
  fresh.UpdateAsUnknown(&station);
  ASSERT_EQ(0, fresh.Save());
  b = Bytes(file());
  EXPECT_TRUE(AllZero(b, 8, 88));     // tvlinfo
  EXPECT_TRUE(AllZero(b, 136, 140));  // safe
  EXPECT_TRUE(AllZero(b, 152, 216));  // pressures, reserved, tsl237, padding, unknown light
  EXPECT_TRUE(AllZero(b, 216, 384));  // slddata and padding
}

TEST_F(PersistentTest, UpdateWritesEveryFieldAtItsOffset) {
  pubtest::Readings(station);
  station.presSensorPresent = 0;
  char sld[161];
  memset(sld, 'q', sizeof sld);
  memcpy(sld, "one-line text", 14);  // bytes after the terminator are copied too
  // Two sets of verdicts such that any two of the six differ in one of them:
  // a verdict stored at another's offset shows.
  const int verdicts[2][6] = {{1, 2, 0, 1, 2, 0}, {0, 0, 1, 1, 2, 2}};
  for (const auto& v : verdicts) {
    station.cloudSafe = v[0];
    station.rainSafe = v[1];
    station.windSafe = v[2];
    station.lightSafe = v[3];
    station.humSafe = v[4];
    station.presSafe = v[5];
    TVLPersistent p(0);
    ASSERT_EQ(0, p.Update(1, 1234, 5, 8, 9, &station, sld));
    ASSERT_EQ(0, p.Save());
    std::string b = Bytes(file());
    ASSERT_EQ(384u, b.size());
    EXPECT_EQ(pubtest::kMarch5, LeI64(b, 0));
    EXPECT_EQ("Serial: 1234, FW: 5.89", std::string(b.c_str() + 8));
    EXPECT_TRUE(AllZero(b, 8 + 22, 88));
    EXPECT_EQ(-1234, LeI32(b, 88));
    EXPECT_EQ(-1500, LeI32(b, 92));
    EXPECT_EQ(2, LeI32(b, 96));  // -12.34: below -10, the third threshold
    EXPECT_EQ(2345, LeI32(b, 100));
    EXPECT_EQ(1234.0, LeF64(b, 104));
    EXPECT_EQ(12, LeI32(b, 112));
    EXPECT_EQ(14, LeI32(b, 116));
    EXPECT_EQ(1550, LeI32(b, 120));
    EXPECT_EQ(45, LeI32(b, 124));
    EXPECT_EQ(331, LeI32(b, 128));
    EXPECT_EQ(0, LeI32(b, 132));  // closed, in use
    EXPECT_EQ(1, LeI32(b, 136));
    EXPECT_EQ(1, LeI32(b, 140));
    EXPECT_EQ(1, LeI32(b, 144));
    EXPECT_EQ(0, LeI32(b, 148));
    EXPECT_EQ(950.5, LeF64(b, 152));
    EXPECT_EQ(1013.25, LeF64(b, 160));
    EXPECT_TRUE(AllZero(b, 168, 176));
    EXPECT_EQ(0, LeI32(b, 176));
    EXPECT_TRUE(AllZero(b, 180, 184));
    EXPECT_EQ(65536, LeI64(b, 184));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], LeI32(b, 192 + 4 * i)) << "verdict " << i;
    EXPECT_EQ(std::string(sld, 160), b.substr(216, 160));
    EXPECT_EQ('\0', b.at(376));
    EXPECT_TRUE(AllZero(b, 377, 384));
  }
}

TEST_F(PersistentTest, CloudScoreCountsThresholdsReached) {
  // Thresholds -20 -15 -10 -5 0 5 10 15; reaching one counts it.
  struct Case {
    int clouds;
    int score;
  } cases[] = {
      {-2500, 0}, {-2001, 0}, {-2000, 1}, {-1500, 2}, {-1000, 3}, {-999, 3},
      {-1, 4},    {0, 5},     {1499, 7},  {1500, 8},  {INT_MAX, 8}, {INT_MIN, 0},
  };
  TVLPersistent p(0);
  for (const Case& c : cases) {
    station.skyTempCorr = c.clouds;
    p.Update(0, 0, 0, 0, 0, &station, Sld("").bytes);
    EXPECT_EQ(c.score, p.Record().cloudsScore) << c.clouds;
  }
}

TEST_F(PersistentTest, WindFollowsSensorAndSwitchFollowsUse) {
  pubtest::Readings(station);
  struct Case {
    int anemo, swUse, status;
    int wind, gust, sw;
  } cases[] = {
      {0, 1, swOpen, -1, -1, 1},  {1, 1, swOpen, 12, 14, 1},   {1, 1, swClosed, 12, 14, 0},
      {1, 0, swOpen, 12, 14, -1}, {1, 0, swClosed, 12, 14, -1}, {1, 1, swNoChange, 12, 14, 0},
  };
  TVLPersistent p(0);
  for (const Case& c : cases) {
    station.anemoPresent = c.anemo;
    station.Sw_Use = c.swUse;
    station.switchStatus = c.status;
    p.Update(1, 0, 0, 0, 0, &station, Sld("").bytes);
    EXPECT_EQ(c.wind, p.Record().wind);
    EXPECT_EQ(c.gust, p.Record().gust);
    EXPECT_EQ(c.sw, p.Record().switchState);
  }
}

std::string StdoutOf(TVLPersistent& p, int (TVLPersistent::*render)()) {
  fflush(stdout);
  ::testing::internal::CaptureStdout();
  (p.*render)();
  fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

TEST_F(PersistentTest, KeyValueLinesInOrder) {
  pubtest::Readings(station);
  station.lightSafe = 7;  // no verdict: shown as its number
  TVLPersistent p(0);
  p.Update(1, 1234, 5, 8, 9, &station, Sld("").bytes);
  EXPECT_EQ(
      "dataGMTTime=2024/03/05 14:07:09\n"
      "tvlinfo=Serial: 1234, FW: 5.89\n"
      "clouds=-12.340000\n"
      "cloudsSafe=1\n"
      "temp=15.500000\n"
      "wind=12\n"
      "windSafe=1\n"
      "gust=14\n"
      "rain=2345\n"
      "rainSafe=1\n"
      "light=1234.000000\n"
      "lightSafe=7\n"
      "switch=0\n"
      "safe=1\n"
      "hum=45\n"
      "humSafe=1\n"
      "dewp=3.310000\n"
      "rawir=-15.000000\n"
      "abspress=950.500000\n"
      "relpress=1013.250000\n"
      "pressureSafe=1\n",
      StdoutOf(p, &TVLPersistent::PrintfTheData));
}

TEST_F(PersistentTest, LightSensorSwitchesLightKeyAndUnknownValue) {
  pubtest::Readings(station);
  // Brightness 19.5: the reference less the offset, the gain times log 1.
  station.DarkReferenceValue = 19.542;
  station.ambientTemp.ResetTo(0);
  station.tslFreq.Add(station.PulsesIn1Hz);
  struct Case {
    int tsl;
    const char* line;
    long long unknown;
  } cases[] = {
      {0, "light=1234.000000\n", 65536},
      {1, "lightmpsas=19.50\n", 99},
  };
  for (const Case& c : cases) {
    station.tsl237Present = c.tsl;
    TVLPersistent p(0);
    p.Update(1, 0, 0, 0, 0, &station, Sld("").bytes);
    EXPECT_NE(std::string::npos, StdoutOf(p, &TVLPersistent::PrintfTheData).find(c.line));
    EXPECT_EQ(c.unknown, p.GetUnknownLightValue());
    EXPECT_EQ(c.tsl ? "1" : "0", StdoutOf(p, &TVLPersistent::TSL237Present));
  }
}

TEST_F(PersistentTest, JsonParsesWithVerdictTextsAndQuotedScore) {
  pubtest::Readings(station);
  station.cloudSafe = scUnsafe;
  station.windSafe = 0;
  station.lightSafe = 5;
  TVLPersistent p(0);
  p.Update(0, 1234, 5, 8, 9, &station, Sld("a line").bytes);
  std::string path = root.tmp("out.json");
  FILE* out = fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, out);
  p.FPrintfTheDataJSON(out);
  fclose(out);
  std::string m = pubtest::JsonMembers(path);
  ASSERT_FALSE(m.empty()) << Bytes(path);
  EXPECT_EQ("\"2024/03/05 14:07:09\"", pubtest::Member(m, "dataGMTTime"));
  EXPECT_EQ("\"a line\"", pubtest::Member(m, "slddata"));
  EXPECT_EQ("\"2\"", pubtest::Member(m, "cloudsScore"));
  EXPECT_EQ("-12.34", pubtest::Member(m, "clouds"));
  EXPECT_EQ("\"Unsafe\"", pubtest::Member(m, "cloudsSafe"));
  EXPECT_EQ("\"Unknown\"", pubtest::Member(m, "windSafe"));
  EXPECT_EQ("\"Unknown\"", pubtest::Member(m, "lightSafe"));
  EXPECT_EQ("\"Safe\"", pubtest::Member(m, "rainSafe"));
  EXPECT_EQ("1234.0", pubtest::Member(m, "light"));
  EXPECT_EQ("0", pubtest::Member(m, "safe"));
  EXPECT_EQ("14", pubtest::Member(m, "gust"));
  EXPECT_EQ("\"Safe\"", pubtest::Member(m, "pressureSafe"));
  // The keys, in order: readers of the text rely on it.
  std::string keys;
  for (size_t at = 0; at < m.size();) {
    size_t tab = m.find('\t', at);
    keys += m.substr(at, tab - at) + " ";
    at = m.find('\n', at) + 1;
  }
  EXPECT_EQ(
      "dataGMTTime tvlinfo slddata clouds cloudsSafe cloudsScore temp wind windSafe gust rain "
      "rainSafe light lightSafe switch safe hum humSafe dewp rawir abspress relpress "
      "pressureSafe ",
      keys);

  // The HTTP response: the header, an empty line, the object wrapped.
  std::string cgi = StdoutOf(p, &TVLPersistent::PrintfTheDataJSON);
  const std::string head = "Content-type: application/json\n\n{ \"LastReadings\": {\n";
  ASSERT_EQ(head, cgi.substr(0, head.size()));
  EXPECT_EQ("}\n}\n", cgi.substr(cgi.size() - 4));
  plimtest::WriteFile(path, cgi);
  std::string wrapped = pubtest::JsonMembers(path, 32, "LastReadings");
  EXPECT_EQ("\"2\"", pubtest::Member(wrapped, "cloudsScore"));
}

TEST_F(PersistentTest, UnopenedFileSaysWrongHandle) {
  ASSERT_EQ(0, pubtest::Run("rm -rf '" + root.home("") + "'"));
  TVLPersistent p(0);
  EXPECT_EQ(0, p.OpenedOk());
  int r = 0;
  EXPECT_EQ("TVLPersistent::Save: wrong fhnd\n", pubtest::StderrOf([&] { r = p.Save(); }));
  EXPECT_EQ(-1, r);
}

FILE* OpenDevFull(const char*, const char* mode) { return fopen("/dev/full", mode); }

TEST_F(PersistentTest, FullDiskFailsTheSave) {
  PlimFileHooks hooks = {OpenDevFull, nullptr};
  PlimSetFilesForTest(&hooks);
  TVLPersistent p(0);
  ASSERT_EQ(1, p.OpenedOk());
  p.UpdateAsUnknown(&station);
  EXPECT_EQ(-1, p.Save());
  EXPECT_EQ(-1, p.Save());  // and again next cycle, not stuck on an old error flag
  PlimSetFilesForTest(nullptr);
}

TEST_F(PersistentTest, WriterNeverEmptiesTheFileItFinds) {
  struct Case {
    const char* what;
    size_t size;
  };
  const Case cases[] = {{"a record", 384}, {"a longer file", 500}, {"a shorter file", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before(c.size, 'x');
    plimtest::WriteFile(file(), before);
    TVLPersistent p(0);
    ASSERT_EQ(1, p.OpenedOk());
    EXPECT_EQ(before, Bytes(file())) << "readers still find what was there";
    p.UpdateAsUnknown(&station);
    ASSERT_EQ(0, p.Save());
    const std::string b = Bytes(file());
    ASSERT_EQ(384u, b.size());
    EXPECT_EQ(9900, LeI32(b, 88));
  }
}

// What a reader would find at the record's name the moment it appears: the
// rename that puts it there, then a look.
std::string gAtRename;
int RenameAndLook(const char* from, const char* to) {
  int r = rename(from, to);
  gAtRename = plimtest::ReadFile(to);
  return r;
}

TEST_F(PersistentTest, NewFileAppearsWithAWholeRecord) {
  PlimFileHooks hooks = {nullptr, RenameAndLook};
  PlimSetFilesForTest(&hooks);
  // Where there is none, at the start: a whole record, not an empty file.
  gAtRename = "unset";
  TVLPersistent p(0);
  ASSERT_EQ(1, p.OpenedOk());
  ASSERT_EQ(384u, gAtRename.size());
  EXPECT_EQ(0, LeI32(gAtRename, 136)) << "not safe";
  // Removed under the daemon: made again holding the record being saved.
  ASSERT_EQ(0, unlink(file().c_str()));
  p.UpdateAsUnknown(&station);
  gAtRename = "unset";
  ASSERT_EQ(0, p.Save());
  ASSERT_EQ(384u, gAtRename.size());
  EXPECT_EQ(9900, LeI32(gAtRename, 88));
  EXPECT_EQ(gAtRename, Bytes(file()));
}

struct ReopenCase {
  const char* what;
  bool beforeConstruction;
  void (*change)(const plimtest::ScratchRoot&);
};

const ReopenCase kReopenCases[] = {
    {"file removed", false, [](const plimtest::ScratchRoot& r) { unlink(r.home("tvldata").c_str()); }},
    {"file replaced", false,
     [](const plimtest::ScratchRoot& r) {
       plimtest::WriteFile(r.home("other"), std::string(384, 'o'));
       rename(r.home("other").c_str(), r.home("tvldata").c_str());
     }},
    {"home missing at start", true,
     [](const plimtest::ScratchRoot& r) { pubtest::Run("rm -rf '" + r.home("") + "'"); }},
};

TEST_F(PersistentTest, FileRemovedOrReplacedIsReopenedAtTheNextSave) {
  for (const ReopenCase& c : kReopenCases) {
    SCOPED_TRACE(c.what);
    mkdir(root.home("").c_str(), 0755);
    if (c.beforeConstruction) c.change(root);
    TVLPersistent p(0);
    p.UpdateAsUnknown(&station);
    if (c.beforeConstruction) {
      EXPECT_EQ("TVLPersistent::Save: wrong fhnd\n", pubtest::StderrOf([&] { p.Save(); }));
      ASSERT_EQ(0, mkdir(root.home("").c_str(), 0755));
    } else {
      ASSERT_EQ(0, p.Save());
      c.change(root);
    }
    ASSERT_EQ(0, p.Save());
    EXPECT_EQ(9900, LeI32(Bytes(file()), 88));
    // Kept open from then on: the next cycle's record lands there too.
    sharedDataType readings = station;
    pubtest::Readings(readings);
    p.Update(1, 0, 0, 0, 0, &readings, Sld("").bytes);
    ASSERT_EQ(0, p.Save());
    const std::string b = Bytes(file());
    ASSERT_EQ(384u, b.size());
    EXPECT_EQ(-1234, LeI32(b, 88));
  }
}

TEST_F(PersistentTest, ReaderFollowsARecreatedFile) {
  pubtest::Readings(station);
  {
    TVLPersistent w(0);
    w.UpdateAsUnknown(&station);
    ASSERT_EQ(0, w.Save());
  }
  TVLPersistent r(1);
  ASSERT_EQ(384, r.Load());
  EXPECT_EQ(9900, r.Record().clouds);
  ASSERT_EQ(0, unlink(file().c_str()));
  EXPECT_EQ(-1, r.Load()) << "no record at the path";
  {
    TVLPersistent w(0);
    w.Update(1, 0, 0, 0, 0, &station, Sld("").bytes);
    ASSERT_EQ(0, w.Save());
  }
  ASSERT_EQ(384, r.Load());
  EXPECT_EQ(-1234, r.Record().clouds);
}

TEST_F(PersistentTest, LoadReadsBackAndReportsAShortFile) {
  pubtest::Readings(station);
  {
    TVLPersistent w(0);
    w.Update(1, 1234, 5, 8, 9, &station, Sld("text").bytes);
    ASSERT_EQ(0, w.Save());
  }
  TVLPersistent r(1);
  ASSERT_EQ(1, r.OpenedOk());
  EXPECT_EQ(384, r.Load());
  EXPECT_EQ(-1234, r.Record().clouds);
  EXPECT_EQ(384, r.Load());  // as often as it likes
  ASSERT_EQ(0, truncate(file().c_str(), 100));
  EXPECT_EQ(100, r.Load());
  EXPECT_EQ(1550, r.Record().temp);  // past the bytes read: kept
}

// Every read of the file, however it falls against a rewrite, gets the whole
// record: it is rewritten in place and never shorter. A single raw read that
// crosses the one write may mix old and new bytes (reads of a file take no
// lock against writes); the readers' two agreeing reads settle that, so the
// values are checked through them.
TEST_F(PersistentTest, ReaderNeverSeesAPartialRecord) {
  sharedDataType other = station;
  pubtest::Readings(other);
  TVLPersistent p(0);
  p.UpdateAsUnknown(&station);
  ASSERT_EQ(0, p.Save());
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, shortReads{0}, settled{0}, mixed{0};
  int failedSaves = 0;
  std::thread reader([&] {
    char buf[512];
    while (!done) {
      int fd = open(file().c_str(), O_RDONLY);
      if (fd < 0) continue;
      ssize_t n = read(fd, buf, sizeof buf);
      close(fd);
      ++reads;
      if (n != 384) ++shortReads;
      TVLPersistentRecord r;
      if (ReadPublishedRecord(file().c_str(), &r, nullptr) == PUBLISHED_READ_OK) {
        ++settled;
        if (r.clouds != 9900 && r.clouds != -1234) ++mixed;
      }
    }
  });
  // Rewritten until the reader, however late a loaded machine runs it, has
  // had its share of reads against the rewrites.
  constexpr int kLeastSaves = 4000, kLeastReads = 200, kLeastSettled = 20, kMostSaves = 2000000;
  for (int i = 0; i < kMostSaves && (i < kLeastSaves || reads < kLeastReads || settled < kLeastSettled);
       ++i) {
    if (i % 2) {
      p.UpdateAsUnknown(&station);
    } else {
      p.Update(1, 0, 0, 0, 0, &other, Sld("").bytes);
    }
    if (p.Save() != 0) {
      ++failedSaves;
      break;
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(0, failedSaves);
  EXPECT_GE(reads.load(), kLeastReads);
  EXPECT_EQ(0, shortReads.load()) << "of " << reads.load() << " reads";
  EXPECT_GE(settled.load(), kLeastSettled);
  EXPECT_EQ(0, mixed.load()) << "of " << settled.load() << " settled reads";
}

}  // namespace

// The packaged layout: the daemon writes the record in the live directory
// and the published name is a link into it. Every reader of ours reads
// through the link, and a link whose target is gone (the live directory
// after a restart of the machine) reads as no record, so never as safe.
class LiveLayoutPersistentTest : public PersistentTest {
 protected:
  void SetUp() override {
    PersistentTest::SetUp();
    setenv("PLIM_LAYOUT", "live", 1);
    ASSERT_EQ(0, PlimPathsInit());
    ASSERT_EQ(0, mkdir(root.home("live").c_str(), 0755));
    ASSERT_EQ(0, symlink("live/tvldata", file().c_str()));
  }
  void TearDown() override {
    unsetenv("PLIM_LAYOUT");
    PlimPathsInit();
    PersistentTest::TearDown();
  }
  bool StillALink() const {
    struct stat st;
    return lstat(file().c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
};

TEST_F(LiveLayoutPersistentTest, ReadersFollowTheLinkAndAGoneTargetIsNoRecord) {
  pubtest::Readings(station);
  TVLPersistent w(0);
  ASSERT_EQ(1, w.OpenedOk());
  w.Update(1, 1234, 5, 8, 9, &station, Sld("text").bytes);
  ASSERT_EQ(0, w.Save());
  ASSERT_EQ(0, w.Save());
  EXPECT_STREQ(PlimPath(PATH_TVLDATA), root.home("live/tvldata").c_str());
  EXPECT_TRUE(StillALink()) << "the daemon wrote at the published name";

  const std::string published = PlimPublishedPath(PATH_TVLDATA);
  TVLPersistent plimData(1);
  TVLPersistentRecord r;
  const int64_t now = static_cast<int64_t>(PlimTimeNow());
  {
    SCOPED_TRACE("target there");
    EXPECT_EQ(384, plimData.Load());
    EXPECT_EQ(1, plimData.Record().safe);
    EXPECT_EQ(PUBLISHED_READ_OK, ReadPublishedRecord(published.c_str(), &r, nullptr));
    StationView v = LookAtStation(published, 60, now);
    EXPECT_TRUE(v.readable) << v.error;
    EXPECT_TRUE(v.safe());
  }
  ASSERT_EQ(0, unlink(root.home("live/tvldata").c_str()));
  {
    SCOPED_TRACE("target gone");
    EXPECT_EQ(-1, plimData.Load());
    EXPECT_EQ(PUBLISHED_READ_MISSING, ReadPublishedRecord(published.c_str(), &r, nullptr));
    StationView v = LookAtStation(published, 60, now);
    EXPECT_FALSE(v.readable);
    EXPECT_FALSE(v.safe());
  }
  // The next save makes the target anew; the link is left as it is.
  ASSERT_EQ(0, w.Save());
  EXPECT_TRUE(StillALink());
  EXPECT_EQ(384, plimData.Load());
  EXPECT_TRUE(LookAtStation(published, 60, now).safe());
}
