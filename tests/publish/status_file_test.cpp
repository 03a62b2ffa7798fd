// The status file: what the daemon writes, as python3's json module reads it;
// the reader's refusals; the cloud cover from the daemon's own limits; and a
// reader never pairing a status with the record of another cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "link/paths.h"
#include "publish/readers.h"
#include "publish/record_view.h"
#include "publish/status_file.h"
#include "tests/support/outside_readers.h"
#include "tests/support/scratch.h"
#include "tests/support/station_defaults.h"

namespace {

// NaN in CloudTemperatureRanges marks an entry as not configured. With none configured, the cloud
// cover comes from the Clear, Cloudy and Overcast limits.
constexpr float kNoRange = NAN;

struct StatusFileTest : ::testing::Test {
  // A sky of -20.00 degrees lies below the Clear limit and gives cover 0, while a score of 8 would
  // give 100. The two disagree on purpose, so a test can tell which source was used.
  void SetUp() override {
    plimtest::SetLimitDefaults(s);
    for (float& r : s.CloudTemperatureRanges) r = kNoRange;
    s.humSensorPresent = 1;
    s.presSensorPresent = 0;
    s.cloudCond = 0;
    s.rainCond = 2;
    s.windCond = 0;
    s.lightCond = 0;
    s.humCond = 1;
    r.dataGMTTime = 1709647629;
    r.clouds = -2000;
    r.cloudsScore = 8;
  }
  std::string Members() { return plimtest::JsonMembers(PlimPath(PATH_STATUS)); }

  plimtest::ScratchRoot root;
  sharedDataType s;
  TVLPersistentRecord r{};
};

TEST_F(StatusFileTest, UnsafeWithItsReasonsAsJson) {
  r.safe = 0;
  // The bits are combined in another order than the expected list, which shows that the order of
  // the reasons is fixed by the publisher.
  s.reason.unsafeBits = REASON_RAIN | REASON_CLOUDY | REASON_UNIT_LOST;
  s.reason.forcedBits = FORCE_SAFE_WIND;
  s.reason.unsafeSince = 1709647000;
  // This is the record's time plus the 300 seconds of delayAfterUnsafe: 1709647629 + 300.
  s.reason.safeNoSoonerThan = 1709647929;
  ASSERT_EQ(0, PublishStatusFile(s, r));
  std::string m = Members();
  ASSERT_FALSE(m.empty()) << "not JSON";
  EXPECT_EQ("1709647629", plimtest::Member(m, "dataGMTTime"));
  EXPECT_EQ("0", plimtest::Member(m, "safe"));
  EXPECT_EQ("\"Unsafe\"", plimtest::Member(m, "decision"));
  EXPECT_EQ("[\"unit lost\", \"rain\", \"cloudy\"]", plimtest::Member(m, "reasons"));
  EXPECT_EQ("[\"wind\"]", plimtest::Member(m, "forced"));
  // The words follow the condition values set in SetUp. Pressure is absent because its sensor is
  // marked as not present.
  EXPECT_EQ("\"clear, rain, calm, dark, humidity normal\"", plimtest::Member(m, "summary"));
  EXPECT_EQ("1709647000", plimtest::Member(m, "unsafeSince"));
  EXPECT_EQ("1709647929", plimtest::Member(m, "safeNoSoonerThan"));
  EXPECT_EQ("300", plimtest::Member(m, "delayAfterUnsafe"));
  EXPECT_EQ("0.0", plimtest::Member(m, "cloudCover"));

  PublishedStatus p;
  std::string why;
  ASSERT_EQ(PUBLISHED_READ_OK, ReadPublishedStatus(PlimPath(PATH_STATUS), &p, &why)) << why;
  EXPECT_EQ("unit lost, rain, cloudy", p.ReasonText());
  EXPECT_EQ(1709647929, p.safeNoSoonerThan);
  // An unsafe status counts as waiting just when no reason is left; here three remain.
  EXPECT_FALSE(p.waiting());
  EXPECT_TRUE(StatusBelongsTo(p, r));
}

TEST_F(StatusFileTest, WaitingAndSafeDecisions) {
  // Unsafe with no cause left: the wait after an unsafe spell.
  r.safe = 0;
  s.reason.unsafeSince = 1709647000;
  s.reason.safeNoSoonerThan = 1709647700;
  ASSERT_EQ(0, PublishStatusFile(s, r));
  PublishedStatus p;
  std::string why;
  ASSERT_EQ(PUBLISHED_READ_OK, ReadPublishedStatus(PlimPath(PATH_STATUS), &p, &why)) << why;
  EXPECT_TRUE(p.waiting());
  EXPECT_TRUE(p.reasons.empty());
  EXPECT_EQ(1709647700, p.safeNoSoonerThan);

  // Safe: whatever the last spell left, no reason and no times.
  r.safe = 1;
  // The rain bit and the times of the unsafe spell are still in the station while the record says
  // safe. The record decides, and the publisher must leave all of them out. Because p still holds
  // the earlier times, the zeros below also show that reading replaces old content.
  s.reason.unsafeBits = REASON_RAIN;
  ASSERT_EQ(0, PublishStatusFile(s, r));
  ASSERT_EQ(PUBLISHED_READ_OK, ReadPublishedStatus(PlimPath(PATH_STATUS), &p, &why)) << why;
  EXPECT_EQ("Safe", p.decision);
  EXPECT_TRUE(p.reasons.empty());
  EXPECT_EQ(0, p.unsafeSince);
  EXPECT_EQ(0, p.safeNoSoonerThan);
}

TEST(StatusParseTest, RefusesWhatIsNotAStatus) {
  const std::string good =
      "{\"dataGMTTime\" : 5, \"safe\" : 0, \"decision\" : \"Unsafe\", \"reasons\" : [\"rain\"], "
      "\"forced\" : [], \"summary\" : \"x\", \"unsafeSince\" : 1, \"safeNoSoonerThan\" : 2, "
      "\"delayAfterUnsafe\" : 3, \"cloudCover\" : null}";
  PublishedStatus p;
  std::string why;
  // The unchanged text has to pass first; otherwise the altered ones below might be refused for
  // some other reason.
  ASSERT_TRUE(ParseStatusText(good, &p, &why)) << why;
  EXPECT_FALSE(p.cloudCoverKnown);
  struct Case {
    const char* name;
    std::string from, to;
  };
  const Case cases[] = {
      {"cut short", "null}", "nu"},
      {"trailing bytes", "null}", "null} {}"},
      {"a number in quotes", "\"safe\" : 0", "\"safe\" : \"0\""},
      {"a time with a fraction", "\"dataGMTTime\" : 5", "\"dataGMTTime\" : 5.5"},
      {"hexadecimal", "\"dataGMTTime\" : 5", "\"dataGMTTime\" : 0x5"},
      {"safe but said unsafe", "\"safe\" : 0", "\"safe\" : 1"},
      {"a decision of its own", "\"Unsafe\"", "\"Maybe\""},
      {"a list of numbers", "[\"rain\"]", "[1]"},
      {"a member missing", "\"delayAfterUnsafe\" : 3, ", ""},
      {"an unknown escape", "\"x\"", "\"\\x\""},
  };
  // Each case changes one spot of the good text, so a refusal points to that rule. Some stay valid
  // JSON and fail on meaning, such as safe 1 beside "Unsafe", or a missing member.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = good;
    size_t at = text.find(c.from);
    // Stops the case if the text to replace is not there, since an unaltered copy would parse and
    // give a misleading failure.
    ASSERT_NE(std::string::npos, at);
    text.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(ParseStatusText(text, &p, &why));
  }
}

TEST_F(StatusFileTest, CloudCoverFollowsTheDecisionsLimits) {
  struct Case {
    int sky;
    double cover;
  };
  // Clear -15, Cloudy -5, Overcast 30 degrees.
  const Case cases[] = {
      {-3000, 0}, {-1500, 0}, {-1000, 37.5}, {-500, 75}, {1250, 87.5}, {3000, 100}, {5000, 100}, {kUnknownSky, -1},
  };
  // The cover runs straight from 0 at Clear to 75 at Cloudy, then to 100 at Overcast. Halfway
  // between -15 and -5 is -10, giving 37.5; 12.5 is halfway between -5 and 30, giving 75 + 12.5 =
  // 87.5. An unknown sky gives -1.
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(c.cover, CloudCoverPercent(s, c.sky, 8)) << c.sky;
  }
  // Every clear sky at most 25 %, every overcast one at least 75 %.
  for (int sky = -4000; sky <= 4000; sky += 7) {
    s.skyTempCorr = sky;
    double cover = CloudCoverPercent(s, sky, 8);
    if (sky <= s.Clear) {
      EXPECT_LE(cover, 25) << sky;
    }
    if (sky > s.Cloudy) {
      EXPECT_GE(cover, 75) << sky;
    }
  }
  // Limits out of order give no division by nothing.
  s.Cloudy = s.Clear;
  s.Overcast = s.Clear;
  EXPECT_DOUBLE_EQ(100, CloudCoverPercent(s, s.Clear + 1, 8));
  // With ranges configured, the record's score in eighths, as before.
  s.CloudTemperatureRanges[0] = -20;
  EXPECT_DOUBLE_EQ(25, CloudCoverPercent(s, -2500, 2));
}

TEST_F(StatusFileTest, ReaderPairsOnlyTheSameCycle) {
  const std::string record = PlimPath(PATH_TVLDATA), status = PlimPath(PATH_STATUS);
  r.safe = 1;
  r.clouds = -1000;
  // The record file is the plain memory image of the struct, so it is written byte for byte.
  plimtest::WriteFile(record, std::string(reinterpret_cast<const char*>(&r), sizeof r));
  ASSERT_EQ(0, PublishStatusFile(s, r));
  // The "now" passed in is two seconds after the record, well within the limit of 60, so age plays
  // no part in the outcome.
  StationView v = LookAtStationAndStatus(record, status, 60, r.dataGMTTime + 2);
  ASSERT_TRUE(v.statusRead) << v.statusError;
  EXPECT_EQ("Safe", v.status.decision);
  Reading cover = StationCloudCoverPercent(v);
  EXPECT_EQ(ReadingState::kValue, cover.state);
  EXPECT_DOUBLE_EQ(37.5, cover.value);

  // The next cycle's record with the last cycle's status: no reason of
  // another decision, and the cover falls back to the record's score.
  r.dataGMTTime += 1;
  r.safe = 0;
  plimtest::WriteFile(record, std::string(reinterpret_cast<const char*>(&r), sizeof r));
  v = LookAtStationAndStatus(record, status, 60, r.dataGMTTime + 2);
  EXPECT_FALSE(v.statusRead);
  EXPECT_NE(std::string::npos, v.statusError.find("another cycle")) << v.statusError;
  EXPECT_DOUBLE_EQ(100, StationCloudCoverPercent(v).value);
}

}  // namespace
