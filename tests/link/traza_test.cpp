#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/paths.h"
#include "link/traza.h"
#include "tests/link/trace_lines.h"
#include "tests/support/scratch.h"

namespace {

using linktest::kErr;
using linktest::TraceBodies;

TEST(TrazaTest, EveryShapeWritesItsOwnLineFormat) {
  plimtest::ScratchRoot root;
  struct Case {
    std::function<void()> write;
    std::string body;
  };
  const std::vector<Case> cases = {
      {[] { traza("Opened"); }, "Opened"},
      {[] { traza("SerSend: ", "S!"); }, "SerSend:  [S!]"},
      {[] { traza("m", "t", 1); }, "m [t] [1]"},
      {[] { traza("m", "t", 1, -2); }, "m [t] [1] [-2]"},
      {[] { traza("m", "t", 1, 2, 3); }, "m [t] [1] [2] [3]"},
      {[] { traza("m", 7); }, "m [7]"},
      {[] { traza("m", 7, 8); }, "m [7] [8]"},
      {[] { traza("m", 7, 8, 9); }, "m [7] [8] [9]"},
      {[] { traza("m", 7, 8, 9, -10); }, "m [7] [8] [9] [-10]"},
      {[] { errtraza("Reabriendo puerto"); }, kErr + "Reabriendo puerto"},
      {[] { errtraza("Wrong serial / file", "/x"); }, kErr + "Wrong serial / file [/x]"},
      {[] { errtraza("m", "t", 1); }, kErr + "m [t] [1]"},
      {[] { errtraza("m", "t", 1, 2); }, kErr + "m [t] [1] [2]"},
      {[] { errtraza("m", "t", 1, 2, 3); }, kErr + "m [t] [1] [2] [3]"},
      {[] { errtraza("Error opening serial", 2); }, kErr + "Error opening serial [2]"},
      {[] { errtraza("m", 6, 3); }, kErr + "m [6] [3]"},
      {[] { errtraza("m", 1, 2, 3); }, kErr + "m [1] [2] [3]"},
      {[] { errtraza("m", 1, 2, 3, 4); }, kErr + "m [1] [2] [3] [4]"},
      {[] { traza_printf("SerReceive: [%s] %d bytes", "!1 a", 4); }, "SerReceive: [!1 a] 4 bytes"},
      // Text is data, never a format: a '%' and high bytes come out unchanged.
      {[] { traza("m", "%d%s\x01\xfe"); }, "m [%d%s\x01\xfe]"},
      {[] { traza_printf("%s", std::string(500, 'a').c_str()); }, std::string(383, 'a')},
  };
  for (const Case& c : cases) c.write();

  std::vector<std::string> bodies = TraceBodies();
  ASSERT_EQ(bodies.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(bodies[i], cases[i].body) << "case " << i;
}

time_t FixedTime() { return 1620051721; }  // 2021-05-03 14:22:01 UTC
// Far enough back that the year takes 11 characters and no calendar text fits.
time_t AncientTime() { return -40000000000000000LL; }

TEST(TrazaTest, TimeStampIsTheLocalTimeInItsFixedForm) {
  plimtest::ScratchRoot root;
  setenv("TZ", "UTC", 1);
  tzset();
  PlimSetClockForTest(FixedTime, nullptr);
  EXPECT_STREQ(AsciiDateTime(), "2021 05 03 14:22:01");
  traza("Opened");
  EXPECT_EQ(plimtest::ReadFile(PlimPath(PATH_TRACELOG)), "2021 05 03 14:22:01:Opened\n");

  // A clock gone wild still gives a line, with a placeholder for the time.
  PlimSetClockForTest(AncientTime, nullptr);
  traza("Opened");
  PlimSetClockForTest(nullptr, nullptr);
  EXPECT_EQ(plimtest::ReadFile(PlimPath(PATH_TRACELOG)),
            "2021 05 03 14:22:01:Opened\n?:Opened\n");
}

TEST(TrazaTest, SwitchedOffWritesNothing) {
  plimtest::ScratchRoot root;
  DeactivateLog();
  traza("one");
  errtraza("two", 2);
  traza_printf("three %d", 3);
  EXPECT_FALSE(plimtest::FileExists(PlimPath(PATH_TRACELOG)));
  ActivateLog();
  traza("four");
  EXPECT_EQ(TraceBodies(), std::vector<std::string>{"four"});
}

TEST(TrazaTest, AppendsAndCreatesTheLogAnewAfterItWasDeleted) {
  plimtest::ScratchRoot root;
  plimtest::WriteFile(PlimPath(PATH_TRACELOG), "2020 01 01 00:00:00:earlier\n");
  traza("first");
  EXPECT_EQ(TraceBodies(), (std::vector<std::string>{"earlier", "first"}));
  ASSERT_EQ(unlink(PlimPath(PATH_TRACELOG)), 0);
  traza("second");
  EXPECT_EQ(TraceBodies(), std::vector<std::string>{"second"});
}

TEST(TrazaTest, SymlinkPlantedAtTheLogPathIsNotFollowed) {
  plimtest::ScratchRoot root;
  std::string victim = root / "victim";
  plimtest::WriteFile(victim, "precious");
  ASSERT_EQ(symlink(victim.c_str(), PlimPath(PATH_TRACELOG)), 0);
  traza("planted");
  errtraza("planted", "x");
  traza_printf("planted %d", 1);
  EXPECT_EQ(plimtest::ReadFile(victim), "precious");
}

}  // namespace
