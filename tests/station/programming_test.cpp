// Programming the unit against the simulator: the bytes of the auto-shutdown,
// serial-number and constants commands as the unit receives them, what the
// unit then reports back, refusal of values it cannot hold, and the exchange
// holding back once an exit is requested.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/exit_request.h"
#include "link/paths.h"
#include "source/b_stack.h"
#include "station/programming.h"
#include "station/tvl.h"
#include "tests/station/exchange_fixture.h"
#include "tests/support/counting.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::CountOf;

// The command line runs both auto-shutdown commands at debug level 2.
constexpr int kCommandLineLevel = 2;

class ProgrammingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saliendo = 0;
    ASSERT_TRUE(sim.Start({})) << sim.stderrText();
    port = sim.link();
    tvl = std::make_unique<Tavrel>(port.c_str(), kCommandLineLevel);
    exchangetest::SetConfiguredDefaults(*tvl);
    ASSERT_EQ(tvl->Connect(), 1);
  }
  void TearDown() override {
    saliendo = 0;
    if (tvl) tvl->Disconn();
    tvl.reset();
  }
  std::string LastCommand() const {
    std::vector<std::string> c = sim.Commands();
    return c.empty() ? "" : c.back();
  }
  std::string DebugLog() const { return plimtest::ReadFile(PlimPath(PATH_DEBUGLOG)); }

  plimtest::ScratchRoot root;  // first: the controller's files go below it
  plimtest::SimSession sim;
  std::string port;
  std::unique_ptr<Tavrel> tvl;
};

struct ShutdownCase {
  int delay, sw, percent;
  std::string bytes;    // the block as the unit must receive it
  const char* decoded;  // the unit's answer to "m!" afterwards, as logged
};

TEST_F(ProgrammingTest, AutoShutdownBlockGoesOutByteForByteAndIsReadBack) {
  const ShutdownCase cases[] = {
      {300, swNoChange, 50, std::string("l\x01\x2c" "2" "\x32" "        !", 14),
       "AutoShutdown [300] [Nochange] [50%]\n"},
      // Zero bytes in the middle of a block go out whole.
      {0, swOpen, 0, std::string("l\x00\x00" "0" "\x00" "        !", 14), "AutoShutdown [0] [Open] [0%]\n"},
      {65535, swClosed, 255, std::string("l\xff\xff" "1" "\xff" "        !", 14),
       "AutoShutdown [65535] [Close] [255%]\n"},
  };
  for (const ShutdownCase& c : cases) {
    SCOPED_TRACE(c.decoded);
    EXPECT_EQ(tvl->SetAutoShutdown(c.delay, c.sw, c.percent), 0);
    EXPECT_EQ(LastCommand(), c.bytes);
    const int before = CountOf(DebugLog(), c.decoded);
    EXPECT_EQ(tvl->GetAutoShutdown(), 0);
    EXPECT_EQ(LastCommand(), "m!");
    EXPECT_EQ(CountOf(DebugLog(), c.decoded), before + 1) << DebugLog();
  }
  EXPECT_EQ(tvl->sharedData.commErrors, 0);
}

TEST_F(ProgrammingTest, SerialNumberAndConstantsAreStoredByTheUnit) {
  EXPECT_EQ(tvl->SetSerial(42), 0);
  EXPECT_EQ(LastCommand(), "J0042        !");
  TavrelExchange(*tvl, "K!");
  EXPECT_EQ(tvl->serialNum, 42);

  EXPECT_EQ(tvl->SetSerial(9999), 0);
  EXPECT_EQ(LastCommand(), "J9999        !");
  TavrelExchange(*tvl, "K!");
  EXPECT_EQ(tvl->serialNum, 9999);

  // 290 (01 22), 2000 (07 D0), 560 (02 30), 3450 (0D 7A), 10, 10; unchanged.
  EXPECT_EQ(tvl->SetConstants(290, 2000, 560, 3450, 10, 10), 0);
  EXPECT_EQ(LastCommand(), std::string("L\x01\x22\x07\xd0\x02\x30\x0d\x7a\x00\x0a\x00\x0a!", 14));
  TavrelExchange(*tvl, "M!");
  // The unit reports the third, fifth and sixth divided by ten.
  EXPECT_EQ(tvl->zenerVoltPC, 290);
  EXPECT_EQ(tvl->ldrMaxRes, 2000);
  EXPECT_EQ(tvl->ldrPullUp, 56);
  EXPECT_EQ(tvl->rainBeta, 3450);
  EXPECT_EQ(tvl->rainResAt25, 1);
  EXPECT_EQ(tvl->rainPullUp, 1);
  EXPECT_EQ(tvl->sharedData.commErrors, 0);
}

TEST_F(ProgrammingTest, ValuesTheUnitCannotHoldAreNeverSent) {
  struct Refused {
    const char* name;
    std::function<int(Tavrel&)> call;
  };
  const Refused cases[] = {
      {"negative delay", [](Tavrel& t) { return t.SetAutoShutdown(-1, swOpen, 0); }},
      {"delay past 16 bits", [](Tavrel& t) { return t.SetAutoShutdown(65536, swOpen, 0); }},
      {"switch 3", [](Tavrel& t) { return t.SetAutoShutdown(60, 3, 0); }},
      {"switch -1", [](Tavrel& t) { return t.SetAutoShutdown(60, -1, 0); }},
      {"percent 256", [](Tavrel& t) { return t.SetAutoShutdown(60, swClosed, 256); }},
      {"percent -1", [](Tavrel& t) { return t.SetAutoShutdown(60, swClosed, -1); }},
      {"serial 10000", [](Tavrel& t) { return t.SetSerial(10000); }},
      {"serial -1", [](Tavrel& t) { return t.SetSerial(-1); }},
      {"constant past 16 bits", [](Tavrel& t) { return t.SetConstants(280, 2000, 560, 65536, 10, 10); }},
      {"negative constant", [](Tavrel& t) { return t.SetConstants(280, 2000, 560, 3450, 10, -10); }},
  };
  for (const Refused& c : cases) {
    EXPECT_EQ(c.call(*tvl), -1) << c.name;
    EXPECT_EQ(StackTop(&tvl->cmdQueue), 0) << c.name;
  }
  // Had anything gone out, its exchange would have been logged by now.
  EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(ProgrammingTest, NothingIsSentOnceAnExitIsRequested) {
  plimtest::WriteFile(PlimPath(PATH_EXITNOW), "");
  EXPECT_EQ(tvl->GetAutoShutdown(), 0);
  EXPECT_EQ(tvl->SetSerial(42), 0);
  EXPECT_EQ(StackTop(&tvl->cmdQueue), 2);
  EXPECT_TRUE(sim.Commands().empty());
  EXPECT_NE(saliendo, 0);
}

}  // namespace
