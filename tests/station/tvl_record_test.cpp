// The smoothing window of the station record.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "station/tvl_record.h"

namespace {

// In the wide-band row the mean is 10523 / 5, cut to 2104. The variance is about 39000 while 2500
// lies only some 395 from the mean, so nothing is dropped. The negative row has -7 / 2, which
// integer division cuts to -3.
TEST(SmoothDataTest, SmoothsOverTheHeldSamples) {
  struct Case {
    const char* what;
    std::vector<int> samples;
    int expected;
  };
  const Case cases[] = {
      {"empty window reports its default", {}, 0},
      {"one sample is the value", {2150}, 2150},
      {"outlier beyond the variance band is dropped", {1, 1, 1, 1, 3}, 1},
      {"a band wider than the spread keeps every sample", {2000, 2010, 2005, 2008, 2500}, 2104},
      {"only the last five of seven count", {1, 2, 3, 4, 5, 6, 7}, 5},
      {"negative mean truncates toward zero", {-3, -4}, -3},
  };
  for (const Case& c : cases) {
    SmoothData<int, 5> w;
    for (int v : c.samples) w.Add(v);
    EXPECT_EQ(w.Get(), c.expected) << c.what;
  }
}

TEST(SmoothDataTest, RingKeepsTheNewestSamples) {
  SmoothData<int, 5> w;
  for (int v = 1; v <= 7; ++v) w.Add(v);
  EXPECT_EQ(w.last, 1);
  EXPECT_EQ(w.count, 5);
  // Samples 6 and 7 have overwritten 1 and 2 in slots 0 and 1; last is the index of the newest
  // sample, not of the next free slot.
  const int expected[5] = {6, 7, 3, 4, 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(w.values[i], expected[i]) << i;
  EXPECT_EQ(w.Max(), 7);
}

TEST(SmoothDataTest, DoubleWindowAveragesWithinTheBand) {
  SmoothData<double, 5> w;
  w.Add(1013.0);
  w.Add(1015.0);
  EXPECT_DOUBLE_EQ(w.Get(), 1014.0);
}

// A reset value is reported at once, even over a freshly cached value, and
// never mixes with the samples that follow it.
TEST(SmoothDataTest, ResetValueIsReportedAtOnceAndReplacedByTheNextSample) {
  SmoothData<int, 5> w;
  w.Add(1500);
  w.Add(1510);
  ASSERT_EQ(w.Get(), 1505);  // cached
  w.ResetTo(10000);
  EXPECT_EQ(w.Get(), 10000);
  EXPECT_EQ(w.Max(), 10000);
  w.Add(1200);
  // Had the reset value counted as a sample, this would be (10000 + 1200) / 2 = 5600.
  EXPECT_EQ(w.Get(), 1200);
  EXPECT_EQ(w.count, 1);
  w.Add(1300);
  EXPECT_EQ(w.Get(), 1250);
}

// A plain long sum would overflow at the second sample. Where long has 64 bits, a double would not
// do either: it rounds LONG_MAX up to a value that no longer fits.
TEST(SmoothDataTest, MeanAtTheTopOfALongSaturates) {
  SmoothData<long, 5> w;
  for (int i = 0; i < 5; ++i) w.Add(LONG_MAX);
  EXPECT_EQ(w.Get(), LONG_MAX);
  SmoothData<long, 5> low;
  for (int i = 0; i < 5; ++i) low.Add(LONG_MIN);
  EXPECT_EQ(low.Get(), LONG_MIN);
}

TEST(SafeConditionTextTest, AnythingButSafeOrUnsafeIsUnknown) {
  EXPECT_STREQ(safeConditionTypeToString(1), "Safe");
  EXPECT_STREQ(safeConditionTypeToString(2), "Unsafe");
  for (int c : {0, 3, -1, INT_MAX}) EXPECT_STREQ(safeConditionTypeToString(c), "Unknown") << c;
}

}  // namespace
