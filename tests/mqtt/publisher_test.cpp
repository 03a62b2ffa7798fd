/*
 * Checks what a station publisher sends over MQTT, and in which order, as the view of the
 * station's record changes. A fixture stands in for the connection: its callback records each
 * topic and payload, or refuses them while the link is down. The tests hand the publisher a view
 * and a time through Connected, Look or HomeAssistantOnline, clear the record between steps, and
 * compare what the next step added. Connected has to come first, and again after a refused send,
 * before Look sends anything. The last tests call the payload functions directly, without a
 * publisher.
 */
#include "mqtt/publisher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "mqtt/station_state.h"
#include "publish/readers.h"

namespace {

using nlohmann::json;
using Sent = std::vector<std::pair<std::string, std::string>>;

// Serves as both the record's time and the time passed to the publisher, so tests move time by
// adding seconds and never have to wait.
constexpr int64_t kNow = 1767100000;
constexpr int kInterval = 60;

// A fresh record of a clear night from a unit with humidity, pressure and
// an anemometer, every verdict safe.
StationView ClearNight() {
  StationView v;
  v.readable = true;
  v.stale = false;
  v.staleAfterSeconds = 60;
  TVLPersistentRecord& r = v.record;
  r.dataGMTTime = kNow;
  snprintf(r.tvlinfo, sizeof r.tvlinfo, "Serial: 1234, FW: 5.88");
  r.clouds = -2240;
  r.cloudsScore = 0;
  r.rain = 3000;
  // In hundredths of a degree: the 1010 set in a later test is expected as 10.1 in the JSON.
  r.temp = 1000;
  r.hum = 55;
  r.dewp = 137;
  r.wind = 4;
  r.gust = 6;
  r.safe = 1;
  r.humPresent = r.anemoPresent = r.presPresent = 1;
  r.abspress = 1013.25;
  r.unknownLight = 65536;
  r.light = 65536;
  r.cloudsSafe = r.rainSafe = r.windSafe = r.lightSafe = r.humSafe = r.pressureSafe = scSafe;
  return v;
}

// The expected topics below spell these values out, so a change here has to be made there too.
StationNames Names() {
  StationNames n;
  n.stationId = "unit1234";
  n.baseTopic = "plim/unit1234";
  n.discoveryPrefix = "homeassistant";
  n.deviceName = "plim unit1234";
  n.version = "1";
  n.expireAfter = 180;
  return n;
}

// The callback captures this, so a Fixture must stay where it was built: a copy would still record
// into the original. The members it uses stand before pub and are therefore initialised first.
struct Fixture {
  Sent sent;
  bool up = true;
  StationPublisher pub{Names(), true, kInterval, [this](const std::string& t, const std::string& p) {
                         if (up) sent.emplace_back(t, p);
                         return up;
                       }};
  std::vector<std::string> Topics() const {
    std::vector<std::string> out;
    for (const auto& s : sent) out.push_back(s.first);
    return out;
  }
  size_t Configs() const {
    size_t n = 0;
    // The 14 characters are the discovery prefix with its slash. Configs with an empty payload are
    // counted as well.
    for (const auto& s : sent) n += s.first.compare(0, 14, "homeassistant/") == 0;
    return n;
  }
};

TEST(StationPublisherTest, AConnectionGetsEverythingAndASteadyStationNothingMore) {
  Fixture f;
  StationView v = ClearNight();
  f.pub.Connected(v, kNow);
  ASSERT_FALSE(f.sent.empty());
  EXPECT_EQ(f.sent.front(), std::make_pair(std::string("plim/unit1234/availability"), std::string("online")));
  EXPECT_EQ(f.sent.back(), std::make_pair(std::string("plim/unit1234/safe"), std::string("ON")));
  EXPECT_EQ(f.Configs(), MqttReadings().size() + 1 + Verdicts().size());

  f.sent.clear();
  f.pub.Look(v, kNow + 1);
  v.ageSeconds = 5;  // only the age moved
  f.pub.Look(v, kNow + 5);
  EXPECT_TRUE(f.sent.empty());

  // At least once an interval, the same state again.
  f.pub.Look(v, kNow + kInterval);
  // The looks at 1 and 5 seconds fell within the interval of 60 and sent nothing; this one, 60
  // seconds after the connection, reaches it.
  EXPECT_EQ(f.Topics(), std::vector<std::string>{"plim/unit1234/state"});

  // A reading changes: the state alone.
  f.sent.clear();
  v.record.temp = 1010;
  // One second after the repeat, so the changed reading and not the interval is what sends the
  // state.
  f.pub.Look(v, kNow + kInterval + 1);
  ASSERT_EQ(f.Topics(), std::vector<std::string>{"plim/unit1234/state"});
  EXPECT_DOUBLE_EQ(json::parse(f.sent[0].second)["temperature_c"].get<double>(), 10.1);
}

TEST(StationPublisherTest, StaleIsOfflineAndUnsafeAndFreshIsOnlineAgain) {
  Fixture f;
  StationView v = ClearNight();
  f.pub.Connected(v, kNow);
  f.sent.clear();
  v.stale = true;
  v.ageSeconds = 61;
  f.pub.Look(v, kNow + 61);
  // The state first, so that "offline" comes with the state it is about.
  EXPECT_EQ(f.Topics(), (std::vector<std::string>{"plim/unit1234/state", "plim/unit1234/safe",
                                                   "plim/unit1234/availability"}));
  // The record itself still says safe = 1; being stale is enough to turn the payload to OFF.
  EXPECT_EQ(f.sent[1].second, "OFF");
  EXPECT_EQ(f.sent[2].second, "offline");
  json s = json::parse(f.sent[0].second);
  EXPECT_EQ(s["stale"], true);
  EXPECT_EQ(s["safe"], false);

  f.sent.clear();
  v = ClearNight();
  v.record.dataGMTTime = kNow + 70;
  f.pub.Look(v, kNow + 70);
  // Only the last message is checked: "online" has to follow whatever else the fresh record causes
  // to be sent.
  EXPECT_EQ(f.sent.back(), std::make_pair(std::string("plim/unit1234/availability"), std::string("online")));
}

TEST(StationPublisherTest, AUnitLostKeepsItsSensorsAndAMissingOneIsRemoved) {
  Fixture f;
  StationView v = ClearNight();
  f.pub.Connected(v, kNow);
  f.sent.clear();
  // The daemon's record of a unit lost: every reading and verdict unknown,
  // no sensor fitted.
  StationView lost = v;
  lost.record.humPresent = lost.record.anemoPresent = 0;
  lost.record.temp = kRecordUnknownTemp;
  lost.record.cloudsSafe = lost.record.rainSafe = lost.record.windSafe = scUnknown;
  lost.record.lightSafe = lost.record.humSafe = lost.record.pressureSafe = scUnknown;
  f.pub.Look(lost, kNow + 1);
  // With the verdicts unknown too, the cleared sensor flags don't count as sensors taken away, so
  // no config is sent, not even an empty one. Home Assistant keeps its entities and sees null
  // readings.
  EXPECT_EQ(f.Configs(), 0u);
  json s = json::parse(f.sent.at(0).second);
  EXPECT_TRUE(s["humidity_pct"].is_null());
  EXPECT_TRUE(s["temperature_c"].is_null());
  EXPECT_TRUE(s["verdicts"]["rain"].is_null());

  // A unit that answers without its anemometer: those two configs emptied.
  f.sent.clear();
  // Starts from v and not from lost, so the verdicts are known and the missing anemometer is taken
  // at its word.
  StationView calm = v;
  calm.record.anemoPresent = 0;
  calm.record.wind = calm.record.gust = -1;
  f.pub.Look(calm, kNow + 2);
  std::vector<std::string> emptied;
  for (const auto& m : f.sent) {
    // An empty payload on a discovery topic is what makes Home Assistant remove the entity.
    if (m.second.empty()) emptied.push_back(m.first);
  }
  EXPECT_EQ(emptied, (std::vector<std::string>{"homeassistant/sensor/plim_unit1234/wind_speed_ms/config",
                                                "homeassistant/sensor/plim_unit1234/wind_gust_ms/config",
                                                "homeassistant/sensor/plim_unit1234/sky_quality_mpsas/config"}));
}

TEST(StationPublisherTest, ABrokenConnectionSendsNothingUntilTheNextWhichGetsAll) {
  Fixture f;
  StationView v = ClearNight();
  f.pub.Connected(v, kNow);
  f.up = false;
  v.record.rainSafe = scUnsafe;
  // Set together with the rain verdict, so that the last payload after reconnecting is OFF and
  // shows the newest state was sent, not the one from before the break.
  v.record.safe = 0;
  f.pub.Look(v, kNow + 1);  // refused: the connection is gone
  f.up = true;
  f.sent.clear();
  // The callback would accept messages again by now, so the silence comes from the publisher
  // itself, which remembers the refused send until Connected is called.
  f.pub.Look(v, kNow + 2);
  EXPECT_TRUE(f.sent.empty()) << "nothing sent between a failure and the next connection";
  f.pub.Connected(v, kNow + 3);
  EXPECT_EQ(f.Configs(), MqttReadings().size() + 1 + Verdicts().size());
  EXPECT_EQ(f.sent.back().second, "OFF");
  // Home Assistant restarted: its configs and the state once more.
  f.sent.clear();
  // The connection never broke here, yet the configs go out again although nothing in the view has
  // changed.
  f.pub.HomeAssistantOnline(v, kNow + 4);
  EXPECT_EQ(f.Configs(), MqttReadings().size() + 1 + Verdicts().size());
  EXPECT_EQ(f.sent.back().first, "plim/unit1234/safe");
}

TEST(StateJsonTest, UnknownReadingsAreNullNeverTheirSentinels) {
  struct Case {
    const char* key;
    // A plain function pointer is enough because the lambdas capture nothing. Each one puts a
    // single field of the record to its unknown value.
    void (*spoil)(TVLPersistentRecord*);
  } cases[] = {
      {"temperature_c", [](TVLPersistentRecord* r) { r->temp = kRecordUnknownTemp; }},
      {"sky_temperature_c", [](TVLPersistentRecord* r) { r->clouds = kRecordUnknownSky; }},
      {"humidity_pct", [](TVLPersistentRecord* r) { r->hum = kRecordUnknownHum; }},
      {"dew_point_c", [](TVLPersistentRecord* r) { r->dewp = kRecordUnknownTemp; }},
      {"pressure_hpa", [](TVLPersistentRecord* r) { r->abspress = -1; }},
      {"wind_speed_ms", [](TVLPersistentRecord* r) { r->wind = kRecordUnknownWind; }},
      {"rain_rate_mmh", [](TVLPersistentRecord* r) { r->rain = kRecordUnknownRain; }},
  };
  for (const Case& c : cases) {
    StationView v = ClearNight();
    json before = json::parse(StateJson(v, kNow, nullptr));
    // Shows that the reading is a number in the unspoiled record, so the null afterwards can only
    // come from the one field changed.
    ASSERT_TRUE(before[c.key].is_number()) << c.key;
    c.spoil(&v.record);
    json after = json::parse(StateJson(v, kNow, nullptr));
    EXPECT_TRUE(after[c.key].is_null()) << c.key << ": " << after[c.key];
  }
}

TEST(StateJsonTest, UnreadableRecordIsUnsafeWithItsReason) {
  // Apart from the error text the view keeps its defaults, so this also pins that a view nobody
  // has filled in comes out as stale, unsafe and offline.
  StationView v;
  v.error = "/x/tvldata: No such file or directory";
  json s = json::parse(StateJson(v, kNow, nullptr));
  EXPECT_EQ(s["safe"], false);
  EXPECT_EQ(s["stale"], true);
  EXPECT_TRUE(s["time"].is_null());
  EXPECT_NE(s["reason"].get<std::string>().find("No such file"), std::string::npos);
  EXPECT_STREQ(SafePayload(v), "OFF");
  EXPECT_STREQ(AvailabilityPayload(v), "offline");
}

}  // namespace
