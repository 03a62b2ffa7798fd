// What the weather driver shows for a record: the daemon's verdicts and
// decision, unknowns as no number, and nothing of its own.
#include "indi/weather_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// A missing name records a non-fatal failure and the first table entry is returned, so the
// reference stays valid and the calling test runs on. This needs a table with at least one entry.
const WeatherParam& Param(const char* name) {
  for (const WeatherParam& p : WeatherParams()) {
    if (strcmp(p.name, name) == 0) return p;
  }
  ADD_FAILURE() << "no parameter " << name;
  return WeatherParams().front();
}

// A clear night on a unit with every sensor, as the daemon publishes it.
StationView ClearNight() {
  StationView v;
  v.readable = true;
  v.stale = false;
  TVLPersistentRecord& r = v.record;
  // Temperatures are held in hundredths of a degree, so -2350 is shown as -23.5, 1250 as 12.5 and
  // 480 as 4.8. The cloud score counts eighths: 2 of 8 becomes a cover of 25 percent.
  r.clouds = -2350;
  r.cloudsScore = 2;
  r.rain = 3300;
  r.light = 20.75;
  r.wind = 7;
  r.gust = 12;
  r.temp = 1250;
  r.hum = 60;
  r.dewp = 480;
  r.safe = 1;
  r.humPresent = r.anemoPresent = r.presPresent = r.tsl237Present = 1;
  r.abspress = 1012.5;
  // A light reading equal to this value counts as unknown. The 20.75 above differs from it and is
  // therefore shown as a number.
  r.unknownLight = 50;
  r.cloudsSafe = r.rainSafe = r.windSafe = r.lightSafe = r.humSafe = r.pressureSafe = scSafe;
  return v;
}

TEST(WeatherParams, ClearNightShowsEveryReadingOk) {
  StationView v = ClearNight();
  struct {
    const char* name;
    double value;
  } cases[] = {
      {"WEATHER_TEMPERATURE", 12.5},     {"WEATHER_HUMIDITY", 60},
      {"WEATHER_DEWPOINT", 4.8},         {"WEATHER_SKY_TEMPERATURE", -23.5},
      {"WEATHER_CLOUD_COVER", 25},       {"WEATHER_RAIN_HOUR", 0},
      {"WEATHER_WIND_SPEED", 7},         {"WEATHER_WIND_GUST", 12},
      {"WEATHER_PRESSURE", 1012.5},      {"WEATHER_SKY_QUALITY", 20.75},
  };
  // Ties the rows to the driver's table: a parameter added there without a row here stops the
  // test, so none goes unchecked.
  ASSERT_EQ(sizeof cases / sizeof cases[0], WeatherParams().size());
  for (const auto& c : cases) {
    ParamShown s = ShowParam(Param(c.name), v);
    EXPECT_TRUE(s.known) << c.name;
    EXPECT_DOUBLE_EQ(s.value, c.value) << c.name;
    EXPECT_EQ(s.state, IPS_OK) << c.name;
    EXPECT_TRUE(ParamFitted(Param(c.name), v)) << c.name;
    // The base class's own check of the span agrees.
    EXPECT_GE(s.value, Param(c.name).minOk) << c.name;
    EXPECT_LE(s.value, Param(c.name).maxOk) << c.name;
  }
  EXPECT_EQ(DecisionState(v), IPS_OK);
}

TEST(WeatherParams, EachLightFollowsItsConditionsVerdict) {
  struct {
    // A pointer to member lets one loop body turn a different verdict field in each round.
    int32_t TVLPersistentRecord::*verdict;
    const char* names[2];
  } cases[] = {
      {&TVLPersistentRecord::cloudsSafe, {"WEATHER_SKY_TEMPERATURE", "WEATHER_CLOUD_COVER"}},
      {&TVLPersistentRecord::rainSafe, {"WEATHER_RAIN_HOUR", nullptr}},
      {&TVLPersistentRecord::windSafe, {"WEATHER_WIND_SPEED", "WEATHER_WIND_GUST"}},
      {&TVLPersistentRecord::humSafe, {"WEATHER_HUMIDITY", nullptr}},
      {&TVLPersistentRecord::pressureSafe, {"WEATHER_PRESSURE", nullptr}},
      {&TVLPersistentRecord::lightSafe, {"WEATHER_SKY_QUALITY", nullptr}},
  };
  for (const auto& c : cases) {
    StationView v = ClearNight();
    v.record.*c.verdict = scUnsafe;
    // The decision is read from this field and not derived from the verdicts, so it has to be
    // cleared by hand for the last check of the round.
    v.record.safe = 0;
    int alerts = 0;
    for (const WeatherParam& p : WeatherParams()) {
      // The second name may be null, and strcmp must not be given a null pointer, hence the test
      // before each comparison.
      bool mine = (c.names[0] && strcmp(p.name, c.names[0]) == 0) ||
                  (c.names[1] && strcmp(p.name, c.names[1]) == 0);
      ParamShown s = ShowParam(p, v);
      EXPECT_EQ(s.state, mine ? IPS_ALERT : IPS_OK) << p.name;
      alerts += s.state == IPS_ALERT;
    }
    // Catches a row whose name matches no parameter, which the comparison by name alone could
    // miss. Clouds and wind light two parameters, the other conditions one.
    EXPECT_EQ(alerts, c.names[1] ? 2 : 1);
    EXPECT_EQ(DecisionState(v), IPS_ALERT);
  }
  // Rain judged unsafe reads as the nominal rate.
  StationView v = ClearNight();
  // The raw rain value stays at 3300, so the change from 0 to the nominal rate comes from the
  // verdict alone.
  v.record.rainSafe = scUnsafe;
  EXPECT_DOUBLE_EQ(ShowParam(Param("WEATHER_RAIN_HOUR"), v).value, kNominalRainRateMmPerHour);
}

TEST(WeatherParams, DecisionIsTheDaemonsNotTheWorstLight) {
  // Clouds seen but the daemon's cloud delay holds the decision safe.
  StationView v = ClearNight();
  v.record.cloudsSafe = scUnsafe;
  EXPECT_EQ(ShowParam(Param("WEATHER_CLOUD_COVER"), v).state, IPS_ALERT);
  EXPECT_EQ(DecisionState(v), IPS_OK);
  // Every verdict safe, but the daemon still waits out its delay after unsafe.
  v = ClearNight();
  v.record.safe = 0;
  EXPECT_EQ(ShowParam(Param("WEATHER_RAIN_HOUR"), v).state, IPS_OK);
  EXPECT_EQ(DecisionState(v), IPS_ALERT);
}

TEST(WeatherParams, UnknownReadingsAreNoNumberAndAlert) {
  StationView v = ClearNight();
  TVLPersistentRecord& r = v.record;
  // Each field gets its own unknown marker. Taken as readings, 10000 would show as 100 degrees and
  // 9900 as 99. The verdicts stay safe, so the alert has to come from the missing number. Cloud
  // cover goes unknown with the sky temperature although its score is still 2.
  r.temp = r.dewp = 10000;
  r.clouds = 9900;
  r.rain = r.wind = r.gust = r.hum = -1;
  r.abspress = -1;
  r.light = 50;  // the record's unknown light value
  for (const WeatherParam& p : WeatherParams()) {
    ParamShown s = ShowParam(p, v);
    EXPECT_FALSE(s.known) << p.name;
    EXPECT_TRUE(std::isnan(s.value)) << p.name;
    EXPECT_EQ(s.state, IPS_ALERT) << p.name;
  }
}

TEST(WeatherParams, StaleOrUnreadableRecordIsAlertThroughout) {
  // Every reading and verdict in this view is good, so the stale flag alone must blank the numbers
  // and turn the decision to alert. The other view is left as constructed, which has to count as
  // unreadable.
  StationView stale = ClearNight();
  stale.stale = true;
  StationView unreadable;
  for (const StationView* v : {&stale, &unreadable}) {
    for (const WeatherParam& p : WeatherParams()) {
      ParamShown s = ShowParam(p, *v);
      EXPECT_TRUE(std::isnan(s.value)) << p.name;
      EXPECT_EQ(s.state, IPS_ALERT) << p.name;
    }
    EXPECT_EQ(DecisionState(*v), IPS_ALERT);
  }
}

TEST(WeatherParams, SensorsTheUnitLacksAreLeftOut) {
  StationView v = ClearNight();
  // Readings and verdicts are left good, so Idle here can come only from the absent sensor.
  v.record.humPresent = v.record.anemoPresent = v.record.presPresent = 0;
  v.record.tsl237Present = 0;
  for (const WeatherParam& p : WeatherParams()) {
    EXPECT_EQ(ParamFitted(p, v), !p.needsSensor) << p.name;
    if (p.needsSensor) {
      EXPECT_EQ(ShowParam(p, v).state, IPS_IDLE) << p.name;
    }
  }
  // The loop above compares fitting with the table's own needsSensor flag and would accept a wrong
  // flag. These four names pin the flag itself.
  for (const char* always : {"WEATHER_TEMPERATURE", "WEATHER_SKY_TEMPERATURE",
                             "WEATHER_CLOUD_COVER", "WEATHER_RAIN_HOUR"}) {
    EXPECT_FALSE(Param(always).needsSensor) << always;
  }
  // A reading the daemon has not judged (its sensor just came) is Idle.
  v = ClearNight();
  // The sensor is present and the humidity is still 60. Just the verdict is open, which gives Idle
  // and not the alert of an unknown reading.
  v.record.humSafe = scUnknown;
  EXPECT_EQ(ShowParam(Param("WEATHER_HUMIDITY"), v).state, IPS_IDLE);
}

}  // namespace

namespace {

TEST(WeatherParams, CloudCoverIsTheOnePublishedBesideTheRecord) {
  StationView v = ClearNight();
  const WeatherParam& cover = Param("WEATHER_CLOUD_COVER");
  // Without the status of the cycle, the record's own score in eighths.
  EXPECT_DOUBLE_EQ(25, ShowParam(cover, v).value);
  // The published 12.5 differs from the 25 the score gives, so the value shown tells which source
  // was used.
  v.statusRead = true;
  v.status.cloudCoverKnown = true;
  v.status.cloudCover = 12.5;
  EXPECT_DOUBLE_EQ(12.5, ShowParam(cover, v).value);
  // Once the status has been read, its "not known" wins: the display must not fall back to the 25
  // from the record.
  v.status.cloudCoverKnown = false;
  ParamShown s = ShowParam(cover, v);
  EXPECT_FALSE(s.known);
  EXPECT_EQ(IPS_ALERT, s.state);
}

}  // namespace
