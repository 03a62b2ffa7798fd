// Real cycles against the unit simulator: its readings come back into the
// record converted, for each way a unit can be fitted; and a replay of the
// trace log those cycles wrote decodes to the same readings.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "link/paths.h"
#include "station/tvl.h"
#include "tests/station/decode_fixture.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

// Physical values the simulator is held at.
constexpr double kSky = -12.34, kIrBody = 10.5, kAmbient = 12.0, kHum = 55.0, kHumTemp = 12.0;
constexpr double kPres = 1013.25, kPresTemp = 11.0, kWind = 10.0, kPlate = 15.0, kRainFreq = 3400;
constexpr double kLight = 20000.0, kSqm = 21.0;

std::vector<std::string> HeldValues() {
  std::vector<std::string> o;
  auto set = [&o](const char* key, double v) {
    o.push_back("--set");
    o.push_back(std::string(key) + "=" + std::to_string(v));
  };
  set("sky", kSky), set("irtemp", kIrBody), set("ambient", kAmbient), set("hum", kHum);
  set("humtemp", kHumTemp), set("pres", kPres), set("prestemp", kPresTemp), set("wind", kWind);
  set("platetemp", kPlate), set("rainfreq", kRainFreq), set("light", kLight), set("sqm", kSqm);
  return o;
}

// The dew point of the Magnus form the daemon uses, hundredths.
double DewPointPC(double celsius, double rh) {
  double y = 17.67 * celsius / (celsius + 243.5) + std::log(rh / 100.0);
  return 243.5 * y / (17.67 - y) * 100.0;
}

struct Fitting {
  const char* name;
  std::vector<std::string> options;
  const char* humidity;  // "hires", "duty" or "none"
  bool pressure, tsl, wind;
};

void PrintTo(const Fitting& f, std::ostream* os) { *os << f.name; }

class SimFixture : public ::testing::Test {
 protected:
  void Begin(const std::vector<std::string>& options) {
    std::vector<std::string> all = HeldValues();
    all.insert(all.end(), options.begin(), options.end());
    ASSERT_TRUE(sim.Start(all)) << sim.stderrText();
    port = sim.link();
    tvl = std::make_unique<Tavrel>(port.c_str(), 2);
    decodetest::SetConfiguredParameters(tvl.get());
    ASSERT_EQ(1, tvl->Connect());
  }
  void Cycles(int n) {
    for (int i = 0; i < n; ++i) tvl->EachSecond();
  }
  void TearDown() override {
    if (tvl) tvl->Disconn();
    tvl.reset();
  }

  plimtest::ScratchRoot root;  // first: the controller's files go below it
  plimtest::SimSession sim;
  std::string port;
  std::unique_ptr<Tavrel> tvl;
};

class DecodeSimTest : public SimFixture, public ::testing::WithParamInterface<Fitting> {};
using DecodeReplayTest = SimFixture;

TEST_P(DecodeSimTest, RecordHoldsTheUnitsReadingsConverted) {
  const Fitting& f = GetParam();
  Begin(f.options);
  Cycles(2);  // the wind sensor is known after the first
  sharedDataType& s = tvl->sharedData;
  const bool hum = std::string(f.humidity) != "none";

  EXPECT_EQ(5, tvl->initCount);
  EXPECT_EQ(588, tvl->GetFullFirmwareVersion());
  EXPECT_EQ(1234, tvl->serialNum);
  EXPECT_EQ(280, tvl->zenerVoltPC);
  EXPECT_EQ(56, tvl->ldrPullUp);
  EXPECT_EQ(1, tvl->rainResAt25);
  EXPECT_EQ(500, tvl->supplyVoltPC);

  EXPECT_EQ(-1234, s.skyTemp.Get());
  EXPECT_EQ(1050, s.irSensorTemp.Get());
  EXPECT_EQ(3400, s.rainFreq.Get());
  EXPECT_EQ(1500, s.rainSensorTemp.Get());
  EXPECT_NEAR(kLight, s.ldrLight.Get(), kLight * 0.05);  // the ADC's step near full scale

  if (hum) {
    // One count of the duty form is 1.76 hundredths; of the code form 0.27.
    EXPECT_NEAR(kHumTemp * 100, s.humSensorTemp.Get(), 2);
    EXPECT_NEAR(kHumTemp * 100, s.ambientTemp.Get(), 2) << "the humidity sensor is the ambient source";
    EXPECT_NEAR(kHum, s.relHum.Get(), 1);
    EXPECT_NEAR(DewPointPC(kHumTemp, kHum), s.dewPoint, 40);
    double expectedCorr = (kSky - (0.03 * kHumTemp + 0.04 * std::exp(0.1 * kHumTemp))) * 100;
    EXPECT_NEAR(expectedCorr, s.skyTempCorr, 3);
  } else {
    EXPECT_EQ(s.unkTemp, s.humSensorTemp.Get());
    EXPECT_EQ(s.unkHum, s.relHum.Get());
    EXPECT_EQ(s.unkTemp, s.ambientTemp.Get());
    EXPECT_EQ(-1234, s.skyTempCorr) << "no ambient temperature, no correction";
    EXPECT_EQ(2, tvl->cntHumFails);
  }

  if (f.pressure) {
    EXPECT_DOUBLE_EQ(kPres, s.absPressure.Get());
    EXPECT_DOUBLE_EQ(kPres, s.relPressure.Get()) << "altitude 0";
    EXPECT_EQ(1100, s.presSensorTemp.Get());
    EXPECT_EQ(1, s.presSensorPresent);
  } else {
    EXPECT_EQ(s.unkPressure, s.absPressure.Get());
    EXPECT_EQ(s.unkTemp, s.presSensorTemp.Get());
    EXPECT_EQ(2, tvl->cntPresFails) << "polled until declared absent";
  }

  if (f.wind) {
    EXPECT_NE(0, s.anemoPresent);
    EXPECT_EQ(kWind, s.windSpeed.Get());
  } else {
    EXPECT_EQ(0, s.anemoPresent);
    EXPECT_EQ(0, s.windSpeed.Get());
  }

  if (f.tsl) {
    EXPECT_EQ(1, s.tsl237Present);
    EXPECT_NEAR(kSqm, getLightSensorSValue(&s), 0.01);
  } else {
    EXPECT_EQ(0, s.tsl237Present);
    EXPECT_EQ(s.ldrLight.Get(), getLightSensorSValue(&s));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fittings, DecodeSimTest,
    ::testing::Values(Fitting{"EverySensor", {"--firmware", "5.88"}, "hires", true, false, true},
                      Fitting{"DutyHumidity", {"--humidity", "duty"}, "duty", true, false, true},
                      Fitting{"LightToFrequency", {"--tsl"}, "hires", true, true, true},
                      Fitting{"NoOptionalSensors",
                              {"--humidity", "none", "--no-pressure", "--no-anemometer"},
                              "none", false, false, false}),
    [](const ::testing::TestParamInfo<Fitting>& i) { return std::string(i.param.name); });

// The readings the decoder leaves in the record, for comparing two runs.
std::vector<double> Readings(Tavrel* t) {
  sharedDataType& s = t->sharedData;
  return {static_cast<double>(s.skyTemp.Get()),      static_cast<double>(s.irSensorTemp.Get()),
          static_cast<double>(s.ambientTemp.Get()),  static_cast<double>(s.humSensorTemp.Get()),
          static_cast<double>(s.relHum.Get()),       static_cast<double>(s.dewPoint),
          s.absPressure.Get(),                       s.relPressure.Get(),
          static_cast<double>(s.presSensorTemp.Get()), static_cast<double>(s.rainFreq.Get()),
          static_cast<double>(s.rainSensorTemp.Get()), static_cast<double>(s.ldrLight.Get()),
          static_cast<double>(s.windSpeed.Get()),    static_cast<double>(t->supplyVoltPC),
          static_cast<double>(t->GetFullFirmwareVersion()), static_cast<double>(t->serialNum)};
}

TEST_F(DecodeReplayTest, ReplayOfTheTraceLogDecodesTheSameReadings) {
  Begin({});
  Cycles(3);
  const std::vector<double> live = Readings(tvl.get());
  ASSERT_EQ(-1234, live[0]);
  ASSERT_DOUBLE_EQ(kPres, live[6]);
  tvl->Disconn();
  tvl.reset();
  sim.Stop();

  // The trace log as the daemon wrote it, then lines that carry no answer:
  // the link ends the process when a replay runs out, and this test runs
  // fewer cycles than were recorded.
  const std::string recorded = root / "recorded.log";
  std::string text = plimtest::ReadFile(PlimPath(PATH_TRACELOG));
  ASSERT_NE(std::string::npos, text.find("SerReceive: [!1"));
  for (int i = 0; i < 200; ++i) text += "idle\n";
  plimtest::WriteFile(recorded, text);

  port = recorded;
  tvl = std::make_unique<Tavrel>(port.c_str(), 2);
  decodetest::SetConfiguredParameters(tvl.get());
  ASSERT_EQ(1, tvl->Connect());
  auto start = std::chrono::steady_clock::now();
  Cycles(2);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "a replay does not wait";
  EXPECT_EQ(live, Readings(tvl.get()));
}

}  // namespace
