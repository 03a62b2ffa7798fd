// plim-data status against the real daemon and the unit simulator: safe on a
// clear night, unsafe in rain, waiting out DelayAfterUnsafe once it is dry,
// safe again, stale once the daemon is stopped, unknown without a record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "tests/publish/daemon_fixture.h"
#include "tests/support/outside_readers.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

// Short, so the wait after the shower ends within the test.
constexpr int kDelayAfterUnsafe = 8;
// Enough cycles for the smoothed readings to follow a change, on a loaded
// machine; and the age at which a stopped daemon's record counts as stale.
constexpr int kStateBoundMs = 40000;
constexpr int kStaleAfter = 2;

struct Status {
  int exit = -1;
  std::string line;
};

Status RunStatus(const std::string& args = "") {
  Status s;
  s.exit = plimtest::Run(plimtest::LaunchCommand(plimtest::BuiltProgram("plim-data")) + " status " + args +
                             " 2>&1",
                         &s.line);
  return s;
}

// Until the status line matches `pattern`; the last one seen.
Status WaitForStatus(const std::string& pattern, const std::string& args = "") {
  Status last;
  const std::regex re(pattern);
  plimtest::WaitUntil(
      [&] {
        last = RunStatus(args);
        return std::regex_match(last.line, re);
      },
      kStateBoundMs);
  return last;
}

TEST(PlimDataStatusTest, EachStateOfARainShowerAndAStoppedDaemon) {
  setenv("TZ", "UTC", 1);
  plimtest::ScratchRoot root;
  pubtest::InstallHome(root);
  std::string conf = plimtest::ReadFile(root.home("conf/VUXTVLPlim.conf"));
  conf = std::regex_replace(conf, std::regex("\nDelayAfterUnsafe=[^\n]*"),
                            "\nDelayAfterUnsafe=" + std::to_string(kDelayAfterUnsafe));
  plimtest::WriteFile(root.home("conf/VUXTVLPlim.conf"), conf);
  plimtest::SimSession sim;
  ASSERT_TRUE(sim.Start({})) << sim.stderrText();
  plimtest::PlimDaemon daemon{root};
  ASSERT_TRUE(daemon.Start(sim.link()));

  const std::string kUpdated = "; updated [0-9]+ s ago\n";
  Status s = WaitForStatus("SAFE - clear, dry, calm, dark.*" + kUpdated);
  EXPECT_EQ(0, s.exit) << s.line;

  ASSERT_TRUE(sim.Control("set rainfreq 800"));
  s = WaitForStatus("UNSAFE since [0-9]{2}:[0-9]{2}:[0-9]{2} - rain; safe again no sooner than "
                    "[0-9]{2}:[0-9]{2}:[0-9]{2} \\(DelayAfterUnsafe " +
                    std::to_string(kDelayAfterUnsafe) + " s\\)" + kUpdated);
  EXPECT_EQ(2, s.exit) << s.line;

  ASSERT_TRUE(sim.Control("unset rainfreq"));
  s = WaitForStatus("UNSAFE since .* - waiting after an unsafe spell, [0-9] s left; safe again no sooner than .*" +
                    kUpdated);
  EXPECT_EQ(2, s.exit) << s.line;
  std::smatch left;
  ASSERT_TRUE(std::regex_search(s.line, left, std::regex("spell, ([0-9]) s left")));
  EXPECT_LE(std::stoi(left[1]), kDelayAfterUnsafe);

  s = WaitForStatus("SAFE - .*" + kUpdated);
  EXPECT_EQ(0, s.exit) << s.line;

  ASSERT_TRUE(daemon.Stop());
  s = WaitForStatus("STALE - record [0-9]+ s old; is plim running\\?\n", "--max-age " + std::to_string(kStaleAfter));
  EXPECT_EQ(3, s.exit) << s.line;

  unlink(root.home("tvldata").c_str());
  s = RunStatus();
  EXPECT_EQ(3, s.exit) << s.line;
  EXPECT_EQ(0u, s.line.find("UNKNOWN - ")) << s.line;
}

}  // namespace
