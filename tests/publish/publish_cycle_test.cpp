// The published files after real monitoring cycles: the controller talking
// to the unit simulator, every file read back from the outside and held
// against the station record it was made from.
#include <memory>

#include "publish/sld.h"
#include "station/tvl.h"
#include "tests/publish/publish_fixture.h"
#include "tests/support/recording_shell.h"
#include "tests/support/sim_session.h"

namespace {

using pubtest::LeF64;
using pubtest::LeI32;
using pubtest::LeI64;

// Cycles enough for the identification and one round of every reading.
constexpr int kCycles = 3;

TEST(PublishCycleTest, FilesHoldWhatTheCyclesComputed) {
  plimtest::ScratchRoot root;
  plimtest::SimSession sim;
  ASSERT_TRUE(sim.Start({"--tsl"})) << sim.stderrText();
  plimtest::RecordShell();
  const std::vector<std::string>& started = plimtest::RecordedShell().started;

  auto tvl = std::make_unique<Tavrel>(sim.link().c_str(), 0);
  sharedDataType& s = tvl->sharedData;
  const std::string tvldata = root.home("tvldata");

  // Right after construction: the unknown record, nothing else yet.
  std::string b = pubtest::Bytes(tvldata);
  ASSERT_EQ(384u, b.size());
  EXPECT_EQ(s.unkSky, LeI32(b, 88));
  EXPECT_EQ(s.unkTemp, LeI32(b, 120));
  EXPECT_EQ(s.unkTemp, LeI32(b, 128));
  EXPECT_EQ(s.unkRainFreq, LeI32(b, 100));
  EXPECT_EQ(s.unkHum, LeI32(b, 124));
  for (size_t off = 192; off <= 212; off += 4) EXPECT_EQ(0, LeI32(b, off));
  EXPECT_EQ('\0', b[8]);
  EXPECT_EQ('\0', b[216]);
  EXPECT_FALSE(plimtest::FileExists(root.home("vux_tvlnetdata.dat")));

  // The parameters as the configuration sets them, then the cycles.
  pubtest::Configure(s);
  ASSERT_EQ(1, tvl->Connect());
  for (int i = 0; i < kCycles; ++i) tvl->EachSecond();
  time_t now = time(nullptr);

  // The current-readings record.
  b = pubtest::Bytes(tvldata);
  ASSERT_EQ(384u, b.size());
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(LeI64(b, 0)), 5.0);
  EXPECT_EQ("Serial: 1234, FW: 5.88", std::string(b.c_str() + 8));
  EXPECT_NE(s.unkTemp, s.ambientTemp.Get());  // real readings arrived
  EXPECT_NE(s.unkSky, s.skyTemp.Get());
  EXPECT_EQ(s.skyTempCorr, LeI32(b, 88));
  EXPECT_EQ(s.skyTemp.Get(), LeI32(b, 92));
  EXPECT_EQ(s.rainFreq.Get(), LeI32(b, 100));
  EXPECT_EQ(getLightSensorSValue(&s), LeF64(b, 104));
  EXPECT_EQ(s.anemoPresent ? s.windSpeed.Get() : -1, LeI32(b, 112));
  EXPECT_EQ(s.anemoPresent ? s.windSpeed.Max() : -1, LeI32(b, 116));
  EXPECT_EQ(s.ambientTemp.Get(), LeI32(b, 120));
  EXPECT_EQ(s.relHum.Get(), LeI32(b, 124));
  EXPECT_EQ(s.dewPoint, LeI32(b, 128));
  EXPECT_EQ(tvl->safe ? 1 : 0, LeI32(b, 136));
  EXPECT_EQ(s.humSensorPresent, LeI32(b, 140));
  EXPECT_EQ(s.anemoPresent, LeI32(b, 144));
  EXPECT_EQ(s.presSensorPresent, LeI32(b, 148));
  EXPECT_EQ(s.absPressure.Get(), LeF64(b, 152));
  EXPECT_EQ(s.relPressure.Get(), LeF64(b, 160));
  EXPECT_EQ(1, LeI32(b, 176));
  EXPECT_EQ(s.UnknownSQV, LeI64(b, 184));
  const int flags[6] = {s.cloudSafe, s.rainSafe, s.windSafe, s.lightSafe, s.humSafe, s.presSafe};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(flags[i], LeI32(b, 192 + 4 * i)) << i;
  const std::string slds = plimtest::ReadFile(root.home("vux_slds.dat"));
  EXPECT_EQ(slds, std::string(b.c_str() + 216) + "\n");
  EXPECT_EQ(" +", slds.substr(slds.size() - 8, 2));  // brightness with the sensor

  // The network data record.
  std::string n = pubtest::Bytes(root.home("vux_tvlnetdata.dat"));
  ASSERT_EQ(620u, n.size());
  EXPECT_DOUBLE_EQ(s.ambientTemp.Get() / 100.0, LeF64(n, 0));
  EXPECT_DOUBLE_EQ(s.skyTempCorr / 100.0, LeF64(n, 8));
  EXPECT_DOUBLE_EQ(s.rainFreq.Get(), LeF64(n, 33));
  EXPECT_DOUBLE_EQ(s.rainHeaterDuty / 1024.0, LeF64(n, 41));
  EXPECT_DOUBLE_EQ(s.relHum.Get(), LeF64(n, 89));
  EXPECT_NEAR(now / 86400.0 + 25569.0, LeF64(n, 137), 5.0 / 86400);
  EXPECT_EQ(-1, pubtest::LeI16(n, 618));

  // The JSON file parses and carries the record of the same cycle.
  std::string m = pubtest::JsonMembers(root.home("vux_json.dat"));
  ASSERT_FALSE(m.empty()) << plimtest::ReadFile(root.home("vux_json.dat"));
  EXPECT_EQ("\"Serial: 1234, FW: 5.88\"", pubtest::Member(m, "tvlinfo"));
  EXPECT_EQ('"', pubtest::Member(m, "cloudsScore").at(0));
  EXPECT_EQ("\"" + slds.substr(0, slds.size() - 1) + "\"", pubtest::Member(m, "slddata"));
  EXPECT_EQ(std::to_string(LeI32(b, 136)), pubtest::Member(m, "safe"));

  // The dome files parse as CSV.
  auto rows = pubtest::CsvRows(root.home("scopedome.csv"));
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ(24u, rows[1].size());

  // The history: one slot, or two when the cycles crossed a boundary; the
  // announcement started once per slot.
  size_t announced = 0;
  for (const std::string& c : started) announced += c == root.home("sendzeroconf.lua");
  ASSERT_EQ(0, tvl->SaveHistData());
  std::string h = pubtest::Bytes(root.home("histdata"));
  ASSERT_EQ(56 * announced, h.size());
  ASSERT_GE(h.size(), 56u);
  EXPECT_EQ(s.ambientTemp.Get(), LeI32(h, 8));
  EXPECT_EQ(s.skyTempCorr, LeI32(h, 12));
  EXPECT_EQ(s.rainHeaterDuty, LeI32(h, 20));
  EXPECT_EQ(s.relHum.Get(), LeI32(h, 40));
  EXPECT_EQ("Done!", plimtest::ReadFile(root.home("histdata.flag")));

  tvl->Disconn();
  tvl.reset();
  PlimSetShellForTest(nullptr);
}

}  // namespace
