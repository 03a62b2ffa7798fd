// The simulated weather as the daemon would read it off the line: the rain
// plate under heater power and rain, and each scenario reaching its weather
// (run fast with --time-scale).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/sim_session.h"

namespace {

using plimtest::RawLine;
using plimtest::SimSession;

// Bound on a scenario reaching what it promises, run 50-100 times faster.
constexpr int kScenarioTimeoutMs = 8000;

long BlockValue(const std::string& answer, char code) {
  // Steps by whole blocks and ignores an incomplete one at the end. The -999999 returned without a
  // match lies far outside the readings expected here.
  for (size_t at = 0; at + 15 <= answer.size(); at += 15) {
    if (answer[at + 1] == code) return strtol(answer.substr(at + 3, 12).c_str(), nullptr, 10);
  }
  return -999999;
}

// What a daemon with the unit's default constants makes of the line.
struct Reader {
  // Not owned: the line must outlive the reader. Every method sends a new command, so two calls
  // give two separate readings.
  RawLine* line;
  double Sky() { return BlockValue(line->Ask("S!"), '1') / 100.0; }
  long RainFreq() { return BlockValue(line->Ask("E!"), 'R'); }
  long Wind() { return BlockValue(line->Ask("V!"), 'w'); }
  long Pressure() { return BlockValue(line->Ask("p!"), 'p'); }
  double Humidity() { return BlockValue(line->Ask("h!"), 'h') * 125.0 / 65536 - 6; }
  // Undoes the divider of the light sensor: a raw 1004 gives about 2959.
  double Light() { return 56 / (1023.0 / BlockValue(line->Ask("C!"), '4') - 1); }
  int Plate() {
    const double q = 1023.0 / BlockValue(line->Ask("C!"), '5') - 1;
    // Cuts to whole degrees, so a plate at 9.9 reads as 9.
    return static_cast<int>(1 / (std::log(1 / q) / 3450 + 1 / 298.15) - 273.15);
  }
};

class Weather : public ::testing::Test {
 protected:
  void Begin(const std::vector<std::string>& options) {
    ASSERT_TRUE(sim.Start(options)) << sim.stderrText();
    ASSERT_TRUE(line.Open(sim.link()));
  }
  // The bound is in real time: 8 s cover 400 simulated seconds at a time scale of 50 and 800 at
  // 100.
  bool Reaches(const std::function<bool()>& cond) { return plimtest::WaitUntil(cond, kScenarioTimeoutMs); }
  SimSession sim;
  RawLine line;
  Reader r{&line};
};

TEST_F(Weather, PlateWarmsUnderPowerAndCoolsTowardAmbient) {
  Begin({"--set", "ambient=10", "--time-scale", "50"});
  EXPECT_EQ(10, r.Plate());
  // Asks for one step more than the highest duty, to show that it is capped and not wrapped to 0.
  EXPECT_EQ(1023, BlockValue(line.Ask("P1024!"), 'Q')) << "the duty tops at 1023";
  EXPECT_TRUE(Reaches([&] { return r.Plate() >= 35; })) << r.Plate();
  EXPECT_LE(r.Plate(), 40) << "no further than full power holds it";
  // The heater has to be off before the plate can fall back to the air's temperature.
  EXPECT_EQ(0, BlockValue(line.Ask("P0000!"), 'Q'));
  EXPECT_EQ(0, BlockValue(line.Ask("Q!"), 'Q'));
  EXPECT_TRUE(Reaches([&] { return r.Plate() <= 11; })) << r.Plate();
  // A plate a fraction below 10 is cut to 9, hence the degree of room.
  EXPECT_GE(r.Plate(), 9) << "it settles at the air's temperature, not below";
}

TEST_F(Weather, RainWetsThePlateAndAWarmPlateDries) {
  Begin({"--time-scale", "50"});
  EXPECT_GE(r.RainFreq(), 3300) << "dry";
  ASSERT_TRUE(sim.Control("set rain 1"));
  // A wet plate shows as a lower frequency: from 3300 or more when dry to below 1700.
  EXPECT_TRUE(Reaches([&] { return r.RainFreq() < 1700; })) << r.RainFreq();
  ASSERT_TRUE(sim.Control("unset rain"));
  // Stopping the rain is followed by some heating, and the bound of 3200 lies a little below the
  // dry value checked at the start.
  line.Ask("P0300!");
  EXPECT_TRUE(Reaches([&] { return r.RainFreq() >= 3200; })) << r.RainFreq();
}

TEST_F(Weather, ScenariosReachTheirWeather) {
  struct Case {
    std::string scenario;
    // `start` is tested once right after opening the line, while `end` is polled until it holds,
    // so a scenario must begin outside its final weather.
    std::function<bool(Reader&)> start, end;
  };
  const Case cases[] = {
      {"clouds", [](Reader& x) { return x.Sky() < -15; }, [](Reader& x) { return x.Sky() > 0; }},
      {"dawn", [](Reader& x) { return x.Light() > 2100; }, [](Reader& x) { return x.Light() <= 6; }},
      {"humid", [](Reader& x) { return x.Humidity() < 80; }, [](Reader& x) { return x.Humidity() > 95; }},
      {"rain", [](Reader& x) { return x.RainFreq() > 3200; }, [](Reader& x) { return x.RainFreq() < 1700; }},
      {"gusty", [](Reader& x) { return x.Wind() < 25; }, [](Reader& x) { return x.Wind() >= 25; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    SimSession s;
    // At this scale the 100 simulated seconds pass in one real second.
    ASSERT_TRUE(s.Start({"--scenario", c.scenario, "--duration", "100", "--time-scale", "100"}));
    RawLine l;
    ASSERT_TRUE(l.Open(s.link()));
    Reader x{&l};
    EXPECT_TRUE(c.start(x));
    EXPECT_TRUE(plimtest::WaitUntil([&] { return c.end(x); }, kScenarioTimeoutMs));
  }
}

TEST_F(Weather, FailingSensorReportsNothingThenComesBack) {
  Begin({"--scenario", "sensorfail", "--fail-sensor", "pres", "--duration", "300", "--time-scale", "100"});
  EXPECT_NE(65535, r.Pressure());
  // Failure first, then recovery: the reading was valid before, so the second wait alone would
  // pass at once.
  EXPECT_TRUE(Reaches([&] { return r.Pressure() == 65535; }));
  EXPECT_TRUE(Reaches([&] { return r.Pressure() != 65535; }));
  // The reading has already returned, so the entry must be there without waiting.
  EXPECT_TRUE(sim.WaitForLog("event", "phase back", 0));

  ASSERT_TRUE(sim.Control("fail ir"));
  EXPECT_EQ(65535, BlockValue(line.Ask("T!"), '2'));
  ASSERT_TRUE(sim.Control("restore ir"));
  EXPECT_NE(65535, BlockValue(line.Ask("T!"), '2'));
}

TEST_F(Weather, DemoGoesClearCloudyRainAndClearAgain) {
  // A phase of 60 simulated seconds lasts one real second, so the 5 s of watching below cover all
  // four kinds of weather.
  Begin({"--scenario", "demo", "--phase", "60", "--time-scale", "60"});
  // One reading of sky and rain every poll, with the phase at that moment.
  std::vector<std::string> seen;
  const double endBy = 5 * 1000.0;
  struct timespec t0, now;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (;;) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    if ((now.tv_sec - t0.tv_sec) * 1000.0 + (now.tv_nsec - t0.tv_nsec) / 1e6 > endBy) break;
    const double sky = r.Sky();
    const long rain = r.RainFreq();
    // Rain is tested first and wins whatever the sky reads. A sky from -15 to -5 counts as neither
    // clear nor cloudy.
    std::string state = rain < 1700 ? "rain" : (sky > -5 ? "cloudy" : (sky < -15 ? "clear" : "between"));
    // Dropping "between" and repeats leaves one entry per change, however many polls a phase
    // lasts.
    if (state != "between" && (seen.empty() || seen.back() != state)) seen.push_back(state);
    usleep(plimtest::kPollMs * 1000);
  }
  // Fatal, as the comparison below takes the first four entries.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ((std::vector<std::string>{"clear", "cloudy", "rain", "clear"}),
            std::vector<std::string>(seen.begin(), seen.begin() + 4));
  std::vector<std::string> phases;
  for (const auto& l : sim.Log()) {
    // "phase rain" is kept as "rain". The opening clear weather has no such entry, so three phases
    // stand against four states.
    if (l.kind == "event" && l.text.compare(0, 6, "phase ") == 0) phases.push_back(l.text.substr(6));
  }
  EXPECT_EQ((std::vector<std::string>{"cloudy", "rain", "clear-again"}), phases);
}

}  // namespace
