// The readers other programs use for the published files: never blocked by a
// planted FIFO, never half a rewrite, history only when its flag vouches for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "publish/readers.h"
#include "tests/support/scratch.h"

namespace {

// The result is the raw memory image of one sample, so joining several gives the bytes of a
// history file.
std::string Sample(int64_t time, int32_t sky) {
  TVLHistSample s;
  // Clears padding and the fields not set below, so the copied bytes are the same on each run.
  memset(&s, 0, sizeof s);
  s.time = time;
  s.sky = sky;
  // The explicit length matters: the sample holds zero bytes, and a C-string constructor would
  // stop at the first.
  return std::string(reinterpret_cast<const char*>(&s), sizeof s);
}

TEST(ReadersTest, RecordFaultsAreToldNotBlockedOn) {
  plimtest::ScratchDir dir;
  TVLPersistentRecord r;
  std::string why;
  EXPECT_EQ(PUBLISHED_READ_MISSING, ReadPublishedRecord((dir / "none").c_str(), &r, &why));
  EXPECT_NE(std::string::npos, why.find("none")) << why;

  // A FIFO with no writer would hold a plain open() for good.
  ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0600));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PUBLISHED_READ_NOT_REGULAR, ReadPublishedRecord((dir / "fifo").c_str(), &r, &why));
  // The bound catches a reader that waits and then gives up; one that blocks for good would hang
  // the test here instead.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  plimtest::WriteFile(dir / "short", std::string(200, 'x'));
  EXPECT_EQ(PUBLISHED_READ_SHORT, ReadPublishedRecord((dir / "short").c_str(), &r, &why));
  EXPECT_NE(std::string::npos, why.find("200 of the 384")) << why;

  // Offset 120 is the low byte of the little-endian temperature; its other three bytes stay zero,
  // so 0x10 reads back as 16.
  std::string whole(384, '\0');
  whole[120] = 0x10;  // temp 16 (0.16 degrees)
  plimtest::WriteFile(dir / "rec", whole);
  ASSERT_EQ(PUBLISHED_READ_OK, ReadPublishedRecord((dir / "rec").c_str(), &r, &why));
  EXPECT_EQ(16, r.temp);
}

// Pause between two rewrites of the record in the race below.
constexpr int kWriterPauseUs = 200;

TEST(ReadersTest, RecordRewrittenInPlaceIsNeverReadHalf) {
  plimtest::ScratchDir dir;
  const std::string path = dir / "tvldata";
  const std::string a(384, 'A'), b(384, 'B');
  plimtest::WriteFile(path, a);
  // Opened without O_TRUNC, and each write covers bytes 0 to 383, so the file keeps its full size
  // and only its content changes.
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  // As the daemon does (the whole record, one write, at the start), but
  // thousands of times more often than its once a second.
  std::thread writer([&] {
    for (long i = 0; !stop; ++i) {
      // The file starts as all A, so round 0 writes B and each later write changes every byte.
      const std::string& w = (i % 2) ? a : b;
      if (pwrite(fd, w.data(), w.size(), 0) != static_cast<ssize_t>(w.size())) break;
      std::this_thread::sleep_for(std::chrono::microseconds(kWriterPauseUs));
    }
  });
  int good = 0, mixed = 0;
  for (int i = 0; i < 2000; ++i) {
    TVLPersistentRecord r;
    // A reader may refuse a record it caught mid-change; only a read reported as OK has to be
    // whole.
    if (ReadPublishedRecord(path.c_str(), &r, nullptr) != PUBLISHED_READ_OK) continue;
    ++good;
    const char* p = reinterpret_cast<const char*>(&r);
    if (memcmp(p, a.data(), 384) != 0 && memcmp(p, b.data(), 384) != 0) ++mixed;
  }
  // The order counts: join() would wait forever without the stop flag, and the descriptor must
  // stay open until the writer has ended.
  stop = true;
  writer.join();
  close(fd);
  EXPECT_EQ(0, mixed) << "of " << good << " reads";
  // Without this, a run in which every read was refused would pass with mixed at 0.
  EXPECT_GT(good, 0);
}

TEST(ReadersTest, HistoryOnlyWhenTheFlagSaysDone) {
  plimtest::ScratchDir dir;
  const std::string hist = dir / "histdata", flag = dir / "histdata.flag";
  plimtest::WriteFile(hist, Sample(300, -2000) + Sample(180, -1900) + Sample(60, -1800));
  std::vector<TVLHistSample> got;
  std::string why;
  EXPECT_EQ(PUBLISHED_READ_INCOMPLETE, ReadPublishedHistory(hist.c_str(), flag.c_str(), &got, &why));
  struct Case {
    std::string flagText;
    int result;
  } cases[] = {{"Done", PUBLISHED_READ_INCOMPLETE},
               {"Done!\n", PUBLISHED_READ_INCOMPLETE},
               {"Done!", PUBLISHED_READ_OK}};
  // The accepted text comes last, so its samples are in got for the checks below and the flag
  // stays valid for the size cases.
  for (const Case& c : cases) {
    plimtest::WriteFile(flag, c.flagText);
    EXPECT_EQ(c.result, ReadPublishedHistory(hist.c_str(), flag.c_str(), &got, &why)) << why;
  }
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(300, got[0].time);
  EXPECT_EQ(-1800, got[2].sky);

  // Sizes that are no history: empty, 57 bytes (one 56-byte sample and one more), and one whole
  // sample above kHistSlots.
  for (const std::string& bad : {std::string(), Sample(1, 1) + "x",
                                 std::string(56 * (kHistSlots + 1), '\0')}) {
    plimtest::WriteFile(hist, bad);
    EXPECT_EQ(PUBLISHED_READ_SHORT, ReadPublishedHistory(hist.c_str(), flag.c_str(), &got, &why))
        << bad.size();
  }
  // mkfifo() fails on a path that already exists, so the regular file goes first.
  unlink(hist.c_str());
  ASSERT_EQ(0, mkfifo(hist.c_str(), 0600));
  EXPECT_EQ(PUBLISHED_READ_NOT_REGULAR,
            ReadPublishedHistory(hist.c_str(), flag.c_str(), &got, &why));
}

TEST(ReadersTest, StaleRule) {
  // A negative age is a record dated in the future. The limit itself is still fresh: 60 passes, 61
  // does not.
  struct Case {
    int64_t age;
    bool stale;
  } cases[] = {{0, false},  {60, false}, {61, true},  {-kRecordFutureToleranceSeconds, false},
               {-kRecordFutureToleranceSeconds - 1, true}, {INT64_MAX, true}, {INT64_MIN, true}};
  for (const Case& c : cases) EXPECT_EQ(c.stale, RecordIsStale(c.age, 60)) << c.age;

  TVLPersistentRecord r;
  memset(&r, 0, sizeof r);
  r.dataGMTTime = 1000;
  EXPECT_EQ(5, RecordAgeSeconds(r, 1005));
  // 1005 minus INT64_MIN does not fit in 64 bits; the age must still come out stale, not wrap
  // round to a fresh value.
  r.dataGMTTime = INT64_MIN;  // a damaged file
  EXPECT_TRUE(RecordIsStale(RecordAgeSeconds(r, 1005), 60));
  r.dataGMTTime = INT64_MAX;
  EXPECT_TRUE(RecordIsStale(RecordAgeSeconds(r, 1005), 60));
}

}  // namespace
