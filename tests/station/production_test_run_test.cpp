// The production test run in-process on a controller connected to the unit
// simulator: the messages it leaves in the debug log, in order and to the
// byte; the calibration of the zener reference; the serial number that the
// unit never confirms; and an exit request that stops the waiting steps.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "link/exit_request.h"
#include "link/paths.h"
#include "station/tvl.h"
#include "tests/station/exchange_fixture.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// `plim test` runs without d=: only level-0 messages until the final read.
constexpr int kTestCommandLevel = 0;

// A whole test against a quick simulator: two EEPROM waits of 2 s at most
// per calibration step, a few seconds of plate. Past this the test is
// stopped with an exit request, so a fault fails it instead of hanging it.
constexpr int kWholeTestBoundMs = 60000;
// Twenty serial attempts of 2 s each, and their exchanges.
constexpr int kSerialFailureBoundMs = 90000;
// Twenty calibration attempts of 2 s each, with four exchanges apiece.
constexpr int kConstantsFailureBoundMs = 90000;
// An exit request ends the test within one turn of its waiting loop (at most
// six prompt exchanges).
constexpr double kPromptExitSeconds = 3.0;
constexpr size_t kCommandsPerTurn = 6;

// The simulated plate warms twenty times faster; the relay starts closed so
// that both of its changes show in the simulator's log.
const std::vector<std::string> kQuickUnit = {"--time-scale", "20", "--relay", "closed"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The debug log cut into its messages (each begins with a time stamp; some
// end without a line feed), from "Test begins" on.
std::vector<std::string> TestMessages(const std::string& log) {
  static const std::regex stamp(R"([0-9]{4} [0-9]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: )");
  std::vector<size_t> heads, bodies;
  for (std::sregex_iterator it(log.begin(), log.end(), stamp), end; it != end; ++it) {
    heads.push_back(static_cast<size_t>(it->position()));
    bodies.push_back(static_cast<size_t>(it->position() + it->length()));
  }
  std::vector<std::string> out;
  for (size_t i = 0; i < heads.size(); ++i) {
    const size_t stop = i + 1 < heads.size() ? heads[i + 1] : log.size();
    std::string m = log.substr(bodies[i], stop - bodies[i]);
    if (m == "Test begins....\n") out.clear();
    out.push_back(m);
  }
  return out;
}

// A message as quoted, "#" standing for any whole number.
std::regex Quoted(const std::string& text) {
  std::string re;
  for (char c : text) {
    if (c == '#') {
      re += "-?[0-9]+";
    } else if (std::string("[](){}.*+?^$|\\").find(c) != std::string::npos) {
      re += '\\';
      re += c;
    } else {
      re += c;
    }
  }
  return std::regex(re);
}

enum class Times { kOnce, kSome, kAfterOthers };
struct Expected {
  std::string text;  // as Quoted
  Times times;
};

// Empty when `messages` run through `expected` in order, else what differs.
std::string Mismatch(const std::vector<std::string>& messages, const std::vector<Expected>& expected) {
  size_t at = 0;
  for (const Expected& e : expected) {
    const std::regex re = Quoted(e.text);
    if (e.times == Times::kAfterOthers) {
      while (at < messages.size() && !std::regex_match(messages[at], re)) ++at;
    }
    if (at >= messages.size() || !std::regex_match(messages[at], re)) {
      return "expected [" + e.text + "], got [" + (at < messages.size() ? messages[at] : "end") + "]";
    }
    ++at;
    if (e.times == Times::kSome) {
      while (at < messages.size() && std::regex_match(messages[at], re)) ++at;
    }
  }
  return at == messages.size() ? "" : "unexpected [" + messages[at] + "]";
}

int CountMatching(const std::vector<std::string>& messages, const std::string& text) {
  const std::regex re = Quoted(text);
  int n = 0;
  for (const std::string& m : messages) n += std::regex_match(m, re);
  return n;
}

// Blocks of the constants command: the zener value of each, the other
// values checked against what calibration always sends.
std::vector<int> ConstantsZeners(const std::vector<std::string>& commands) {
  static const std::string rest("\x07\xd0\x02\x30\x0d\x7a\x00\x0a\x00\x0a!", 11);
  std::vector<int> zeners;
  for (const std::string& c : commands) {
    if (c.empty() || c[0] != 'L') continue;
    EXPECT_EQ(c.size(), 14u);
    EXPECT_EQ(c.substr(3), rest);
    zeners.push_back(static_cast<unsigned char>(c[1]) * 256 + static_cast<unsigned char>(c[2]));
  }
  return zeners;
}

class ProductionTestRunTest : public ::testing::Test {
 protected:
  void SetUp() override { saliendo = 0; }
  void TearDown() override {
    if (tvl) tvl->Disconn();
    tvl.reset();
    saliendo = 0;
  }

  void Begin(const std::vector<std::string>& options) {
    ASSERT_TRUE(sim.Start(options)) << sim.stderrText();
    port = sim.link();
    tvl = std::make_unique<Tavrel>(port.c_str(), kTestCommandLevel);
    exchangetest::SetConfiguredDefaults(*tvl);
    ASSERT_EQ(tvl->Connect(), 1);
  }

  // SetupTest(serial) with its standard output captured; stopped by an exit
  // request when it outlasts `boundMs` (it then logs that it was
  // interrupted, which the checks catch).
  int Run(int serial, int boundMs) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(m);
      if (!cv.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return done; })) {
        plimtest::WriteFile(PlimPath(PATH_EXITNOW), "");
      }
    });
    testing::internal::CaptureStdout();
    const int result = tvl->SetupTest(serial);
    out = testing::internal::GetCapturedStdout();
    {
      std::lock_guard<std::mutex> lock(m);
      done = true;
    }
    cv.notify_one();
    watchdog.join();
    return result;
  }

  std::vector<std::string> Messages() const {
    return TestMessages(plimtest::ReadFile(PlimPath(PATH_DEBUGLOG)));
  }
  int Count(const std::string& command) const { return sim.CountCommand(command); }

  plimtest::ScratchRoot root;  // first: the controller's files go below it
  plimtest::SimSession sim;
  std::string port;
  std::unique_ptr<Tavrel> tvl;
  std::string out;  // what the test wrote to standard output
};

// A calibrated unit whose anemometer starts turning during the third turn of
// the sensor loop (commands before it: M!, C!, J, K!; five and six a turn).
TEST_F(ProductionTestRunTest, CalibratedUnitRunsThroughEveryStepWithTheQuotedMessages) {
  Begin(With(kQuickUnit, {"--set", "wind=0", "--fault", "after 16 set wind 10"}));
  EXPECT_EQ(Run(42, kWholeTestBoundMs), 0);
  EXPECT_EQ(out, ".");

  const std::vector<std::string> messages = Messages();
  const std::vector<Expected> expected = {
      {"Test begins....\n", Times::kOnce},
      {"Constantes grabadas bien!\n", Times::kOnce},
      {"Numero de serie [42] grabado!\n", Times::kOnce},
      {"Ahora prueba los valores de los sensores - para salir pincha el anemo y dale unas vueltas\n",
       Times::kOnce},
      {"Supply [500] Amb [#] IR [#] RainFreq [#] LDR [#], TSL237 [#], Anemo [SI]\n", Times::kSome},
      {"Ok, done, WindSpeed [#]\n", Times::kOnce},
      {"Ahora la temp del IR tiene que subir 4\xEF\xBF\xBD desde los [#] actuales\n", Times::kOnce},
      {"Orig [#] Current [#] PWM [1023]\n", Times::kSome},
      {"Logrado, ahora que baje un poco\n", Times::kOnce},
      {"Orig [#] Current [#] PWM [0]n", Times::kSome},
      {"Solo falta el rel\xEF\xBF\xBD, open...", Times::kOnce},
      {" y closed...\n", Times::kOnce},
      {"Y el shutdown esta a ", Times::kOnce},
      // The decoder's own line, shown by the raised debug level.
      {"AutoShutdown [120] [Close] [10%]\n", Times::kAfterOthers},
      {" Biennnnn\n", Times::kAfterOthers},
  };
  EXPECT_EQ(Mismatch(messages, expected), "");
  EXPECT_GE(CountMatching(messages, "Supply [#] Amb [#] IR [#] RainFreq [#] LDR [#], TSL237 [#], Anemo [SI]\n"), 3);

  // The plate warmed by 4 degrees from where it started, then cooled.
  std::smatch m;
  std::string from;
  for (const std::string& s : messages) {
    if (std::regex_match(s, m, std::regex("Ahora la temp .* desde los \\[(-?[0-9]+)\\] actuales\n"))) from = m[1];
  }
  ASSERT_FALSE(from.empty());
  EXPECT_EQ(CountMatching(messages, "Orig [" + from + "] Current [#] PWM [1023]\n") +
                CountMatching(messages, "Orig [" + from + "] Current [#] PWM [0]n"),
            CountMatching(messages, "Orig [#] Current [#] PWM [#]\n") +
                CountMatching(messages, "Orig [#] Current [#] PWM [#]n"));

  // What the unit received and stored.
  const std::vector<std::string> commands = sim.Commands();
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 4),
            (std::vector<std::string>{"M!", "C!", "J0042        !", "K!"}));
  EXPECT_TRUE(ConstantsZeners(commands).empty());
  EXPECT_TRUE(sim.WaitForLog("event", "programmed serial 42", plimtest::kSimControlTimeoutMs));
  EXPECT_EQ(Count(std::string("l\x00\x78" "1" "\x0a" "        !", 14)), 1);
  EXPECT_TRUE(sim.WaitForLog("event", "programmed auto-shutdown 120 1 10", plimtest::kSimControlTimeoutMs));
  EXPECT_GT(Count("P1023!"), 0);
  EXPECT_GT(Count("P0000!"), 0);
  EXPECT_EQ(commands.back(), "m!");

  std::vector<std::string> relay;
  for (const plimtest::SimLogLine& l : sim.Log()) {
    if (l.kind == "relay") relay.push_back(l.text);
  }
  EXPECT_EQ(relay, (std::vector<std::string>{"open", "closed"}));
  EXPECT_EQ(saliendo, 0);
}

struct CalibrationCase {
  const char* name;
  std::vector<std::string> unit;  // simulator options
  std::vector<int> zeners;        // the zener value of each constants block sent
};

void PrintTo(const CalibrationCase& c, std::ostream* os) { *os << c.name; }

class CalibrationTest : public ProductionTestRunTest, public ::testing::WithParamInterface<CalibrationCase> {};

TEST_P(CalibrationTest, StepsTheZenerReferenceUntilTheSupplyReadsFiveVolts) {
  const CalibrationCase& c = GetParam();
  Begin(With(kQuickUnit, c.unit));
  EXPECT_EQ(Run(42, kWholeTestBoundMs), 0);
  EXPECT_EQ(ConstantsZeners(sim.Commands()), c.zeners);
  // One dot for each attempt: the blocks sent and the final check.
  EXPECT_EQ(out, std::string(c.zeners.size() + 1, '.'));
  const std::vector<std::string> messages = Messages();
  EXPECT_EQ(CountMatching(messages, "Constantes grabadas bien!\n"), 1);
  EXPECT_EQ(CountMatching(messages, " Biennnnn\n"), 1);
  if (!c.zeners.empty()) {
    EXPECT_EQ(tvl->zenerVoltPC, c.zeners.back());
    EXPECT_TRUE(sim.WaitForLog("event", "programmed constants " + std::to_string(c.zeners.back()) +
                                            " 2000 560 3450 10 10",
                               plimtest::kSimControlTimeoutMs));
  }
}

// The simulator's unit reads its supply as zener constant x 1023 / ADC, the
// ADC count being 280 x 1023 / true supply, rounded down.
const CalibrationCase kCalibrations[] = {
    {"AlreadyCalibrated", {}, {}},
    // 459, then 476 with 290, then 492 with 300.
    {"LowSupplyRaisesTheZenerEachAttempt", {"--supply", "460"}, {290, 300}},
    // Its own 320 is implausible: from 270, lowered for the 571 it reads.
    {"ImplausibleZenerStartsFrom270", {"--constants", "320,2000,560,3450,10,10"}, {260, 270, 280}},
    // Supply right, one constant off: the block goes again, zener unchanged.
    {"WrongPullUpIsRewritten", {"--constants", "280,2000,570,3450,10,10"}, {280}},
};

INSTANTIATE_TEST_SUITE_P(Sim, CalibrationTest, ::testing::ValuesIn(kCalibrations),
                         [](const ::testing::TestParamInfo<CalibrationCase>& i) { return std::string(i.param.name); });

// Slow: twenty attempts, each with its 2-second EEPROM wait. From the third
// command on the unit's answers are garbled, so no read-back of the serial
// number ever arrives; serial number 0 shows that a missing read-back is no
// confirmation of the controller's initial 0.
TEST_F(ProductionTestRunTest, UnconfirmedSerialNumberFailsAfterTwentyAttempts) {
  Begin(With(kQuickUnit, {"--fault", "after 2 garbage 1000"}));
  EXPECT_EQ(Run(0, kSerialFailureBoundMs), 0);
  EXPECT_EQ(Count("J0000        !"), 20);
  EXPECT_EQ(Count("K!"), 20);
  const std::vector<std::string> messages = Messages();
  EXPECT_EQ(Mismatch(messages, {{"Test begins....\n", Times::kOnce},
                                {"Constantes grabadas bien!\n", Times::kOnce},
                                {"Error setting serial!\n", Times::kOnce}}),
            "");
}

// Slow: twenty attempts, each with its 2-second EEPROM wait. A supply of
// 2 V reads 200 with the zener constant 280; twenty steps of 10 take it to
// 480, which reads only 342, so the calibration can never succeed.
TEST_F(ProductionTestRunTest, UncalibratableSupplyFailsAfterTwentyAttemptsAndStopsTheTest) {
  Begin(With(kQuickUnit, {"--supply", "200"}));
  EXPECT_EQ(Run(42, kConstantsFailureBoundMs), 0);
  std::vector<int> zeners;
  for (int z = 290; z <= 480; z += 10) zeners.push_back(z);
  const std::vector<std::string> commands = sim.Commands();
  EXPECT_EQ(ConstantsZeners(commands), zeners);
  EXPECT_EQ(out, std::string(20, '.'));
  // Nothing of the later steps reaches the unit.
  for (const std::string& c : commands) EXPECT_TRUE(c.empty() || c[0] != 'J') << c;
  EXPECT_EQ(Count("v!"), 0);
  EXPECT_EQ(Mismatch(Messages(), {{"Test begins....\n", Times::kOnce},
                                  {"Error setting constants!\n", Times::kOnce}}),
            "");
}

TEST_F(ProductionTestRunTest, SerialNumberOutsideFourDigitsIsRefusedBeforeTouchingTheUnit) {
  Begin(kQuickUnit);
  EXPECT_EQ(Run(10000, kWholeTestBoundMs), 0);
  EXPECT_TRUE(sim.Commands().empty());
  EXPECT_EQ(out, "");
}

enum class Request { kFile, kSighup };

struct ExitCase {
  const char* name;
  std::vector<std::string> unit;  // simulator options that keep a step waiting
  const char* waiting;            // a command of the waiting step ...
  int times;                      // ... received this often: the step is under way
  Request how;
  std::vector<std::string> never;  // commands of the steps after it
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitTest : public ProductionTestRunTest, public ::testing::WithParamInterface<ExitCase> {
 protected:
  void TearDown() override {
    signal(SIGHUP, SIG_DFL);
    ProductionTestRunTest::TearDown();
  }
};

TEST_P(ExitTest, ExitRequestEndsTheWaitingStepPromptly) {
  const ExitCase& c = GetParam();
  Begin(With(kQuickUnit, c.unit));
  if (c.how == Request::kSighup) {
    struct sigaction sa = {};
    sa.sa_handler = signalSaliendo;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGHUP, &sa, nullptr), 0);
  }
  std::atomic<bool> reached{false};
  std::atomic<size_t> commandsAtRequest{0};
  Clock::time_point requested;
  // Asks for the exit in any case, so that the test always ends.
  std::thread requester([&] {
    reached = sim.WaitForCommand(c.waiting, c.times, kWholeTestBoundMs);
    commandsAtRequest = sim.Commands().size();
    requested = Clock::now();
    if (c.how == Request::kFile) {
      plimtest::WriteFile(PlimPath(PATH_EXITNOW), "");
    } else {
      kill(getpid(), SIGHUP);
    }
  });
  EXPECT_EQ(Run(42, kWholeTestBoundMs + kWholeTestBoundMs), 0);
  const Clock::time_point ended = Clock::now();
  requester.join();

  ASSERT_TRUE(reached) << c.waiting;
  EXPECT_LT(std::chrono::duration<double>(ended - requested).count(), kPromptExitSeconds);
  EXPECT_LE(sim.Commands().size(), commandsAtRequest + kCommandsPerTurn);
  for (const std::string& n : c.never) EXPECT_EQ(Count(n), 0) << n;
  const std::vector<std::string> messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Production test interrupted: exit requested\n");
  EXPECT_EQ(CountMatching(messages, "Production test interrupted: exit requested\n"), 1);
  EXPECT_EQ(saliendo, c.how == Request::kFile ? 1 : SIGHUP);
}

// A still anemometer keeps the sensor step waiting; a plate held at one
// temperature keeps the heater step warming.
const std::vector<std::string> kStillAnemometer = {"--set", "wind=0"};
const std::vector<std::string> kPlateThatNeverWarms = {"--set", "platetemp=10"};

const ExitCase kExits[] = {
    {"SensorStepByExitFile", kStillAnemometer, "v!", 2, Request::kFile, {"P1023!"}},
    {"SensorStepBySighup", kStillAnemometer, "v!", 2, Request::kSighup, {"P1023!"}},
    {"HeaterStepByExitFile", kPlateThatNeverWarms, "P1023!", 3, Request::kFile, {"P0000!", "G!", "H!"}},
};

INSTANTIATE_TEST_SUITE_P(Sim, ExitTest, ::testing::ValuesIn(kExits),
                         [](const ::testing::TestParamInfo<ExitCase>& i) { return std::string(i.param.name); });

}  // namespace
