// `plim check-config`: the operator's look at a configuration before the
// daemon reads it.
#include <gtest/gtest.h>

#include <string>

#include <csignal>

#include "link/paths.h"
#include "publish/confcheck.h"
#include "tests/support/counting.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::CountOf;
using plimtest::ProgramResult;
using plimtest::RunPlim;
using plimtest::ScratchRoot;

// Runs the built plim program on configurations written below a scratch root and checks its
// report, its exit status and the files it leaves behind. The packaged configuration serves as the
// good case, and a copy of it with three planted mistakes as the bad one, so both follow the
// shipped text. `check-config` is run as a program that reports and ends, while the daemon is run
// with a simulated unit and must bring up the problems by itself. For the daemon the order
// matters: the configuration is in place before the start, and the mended one is written before
// the signal.
std::string Shipped() { return plimtest::ReadFile(plimtest::SourcePath("packaging/VUXTVLPlim.conf")); }

// The file as an operator mistypes it: a key, a number, a section.
std::string Misspelled() {
  std::string text = Shipped();
  // The newlines around each pattern tie it to a whole line, so the same words inside a remark or
  // a longer key are not hit. The mistyped Dry value ends in two capital letters O, which is why
  // only its leading 32 can be read as a number.
  for (const auto& r : {std::pair<std::string, std::string>{"\nClear=-15\n", "\nCler=-15\n"},
                        {"\nDry=3200\n", "\nDry=32OO\n"},
                        {"\n[Heater]\n", "\n[Heatr]\n"}}) {
    size_t at = text.find(r.first);
    EXPECT_NE(at, std::string::npos) << r.first;
    // EXPECT_NE lets the function go on after a failure, and replace() at npos would throw, so a
    // pattern that is not found leaves the text as it is.
    if (at != std::string::npos) text.replace(at, r.first.size(), r.second);
  }
  return text;
}

TEST(CheckConfigTest, MistakesArePrintedWithTheValuesInForceAndStatusOne) {
  ScratchRoot root;
  const std::string path = root / "mine.conf";
  plimtest::WriteFile(path, Misspelled());
  const ProgramResult r = RunPlim(root, {"check-config", path});
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_EQ(0u, r.out.find("Checking " + path + "\n")) << r.out;
  // Three slips give four problems: Dry falls back to 32, which then lies below Wet=2800, and that
  // is reported as well. Clear=-15 and the [Heater] values must still be listed, although the file
  // now spells both names wrongly.
  for (const char* part : {": [Limits] Cler: unknown key, ignored (did you mean Clear?)\n",
                           ": [Limits] Dry=32OO: not a whole number; 32 is in force\n",
                           "is not above Wet=2800 (line ", ": the wet class is empty\n",
                           ": [Heatr]: unknown section, ignored with everything in it (did you mean [Heater]?)\n",
                           "\n4 problems found.\n", "\nValues in force:\n", "\n[Limits]\nClear=-15\n",
                           "\nDry=32\n", "\n[Heater]\ntempLow=0\n"})
    EXPECT_EQ(CountOf(r.out, part), 1) << part << "\n" << r.out;
  // The heading has a newline straight after the path, not a colon, so only the problem lines are
  // counted.
  EXPECT_EQ(CountOf(r.out, path + ":"), 4) << "every problem names the file";
  // Nothing written back (the daemon would have added the missing keys), no
  // daemon's file touched.
  EXPECT_EQ(plimtest::ReadFile(path), Misspelled());
  EXPECT_FALSE(plimtest::FileExists(root.tmp("debug.log")));
  EXPECT_FALSE(plimtest::FileExists(root.tmp("zelvar.log")));
  EXPECT_FALSE(plimtest::FileExists(root.home("vux_confcheck.txt")));
  EXPECT_FALSE(plimtest::FileExists(root.home("tvldata")));
}

TEST(CheckConfigTest, WithoutAFileTheConfigurationBelowTheRootIsChecked) {
  ScratchRoot root;
  plimtest::WriteFile(root.home("conf/VUXTVLPlim.conf"), Shipped());
  ProgramResult r = RunPlim(root, {"check-config"});
  EXPECT_EQ(0, r.status) << r.out;
  // The verdict has to follow the heading directly, so a problem line between the two would fail
  // the comparison.
  EXPECT_EQ(0u, r.out.find("Checking " + root.home("conf/VUXTVLPlim.conf") + "\nNo problems found.\n")) << r.out;

  // Options are no file; a second file is refused.
  r = RunPlim(root, {"check-config", "d=2"});
  EXPECT_EQ(0, r.status) << r.out;
  r = RunPlim(root, {"check-config", "a.conf", "b.conf"});
  EXPECT_EQ(105, r.status);
  EXPECT_EQ("plim check-config: one file at most, not also 'b.conf'\n", r.err);
}

TEST(CheckConfigTest, AFileThatCannotBeReadIsAProblem) {
  ScratchRoot root;
  const ProgramResult r = RunPlim(root, {"check-config"});
  EXPECT_EQ(1, r.status);
  // The whole output is compared: the count is in the singular, and no list of values in force
  // follows, unlike for a file that could be read.
  EXPECT_EQ("Checking " + root.home("conf/VUXTVLPlim.conf") + "\n" + root.home("conf/VUXTVLPlim.conf") +
                ": cannot be read (No such file or directory): no setting was taken from it\n1 problem found.\n",
            r.out);
  EXPECT_FALSE(plimtest::FileExists(root.home("conf/VUXTVLPlim.conf")));
}

// The running daemon against the simulated unit: the problems at its start,
// in the journal (standard error) and in the check file the status command
// and the dashboard read; after the operator mends the file, SIGUSR2 clears
// them.
TEST(CheckConfigTest, TheDaemonTellsItsProblemsAtStartAndAgainOnSigusr2) {
  ScratchRoot root;
  plimtest::SimSession sim;
  plimtest::PlimDaemon daemon{root};
  const std::string conf = root.home("conf/VUXTVLPlim.conf"), check = root.home("vux_confcheck.txt");
  plimtest::WriteFile(conf, Misspelled());
  ASSERT_TRUE(sim.Start()) << sim.stderrText();
  ASSERT_TRUE(daemon.Start(sim.link(), 0)) << daemon.stderrText();
  // The first poll shows that the daemon has its start behind it, so the check file and standard
  // error are looked at only from here on.
  ASSERT_TRUE(sim.WaitForCommand("S!"));
  ConfigCheckReport report;
  std::string why;
  ASSERT_EQ(0, ReadConfigCheck(check.c_str(), &report, &why)) << why;
  EXPECT_EQ(4, report.problemCount);
  std::string journal;
  for (const std::string& p : report.problems) {
    journal += p + "\n";
    EXPECT_EQ(1, CountOf(daemon.debugLog(), p + "\n")) << p << " at level 0";
  }
  // The expected text is put together from the check file's own list, so standard error must hold
  // the same problems in the same order and nothing else.
  EXPECT_EQ(journal, daemon.stderrText());
  EXPECT_EQ(1, CountOf(report.problems[0], "Cler: unknown key, ignored (did you mean Clear?)"));

  // The state is taken before the file is mended and the signal sent; taken later, it could
  // already be that of the new check file, and the wait would run out.
  const plimtest::FileState before = plimtest::StatFile(check);
  plimtest::WriteFile(conf, Shipped());
  ASSERT_TRUE(daemon.Signal(SIGUSR2));
  ASSERT_TRUE(plimtest::WaitForFileChange(check, before)) << "the check file is replaced at the re-read";
  ASSERT_EQ(0, ReadConfigCheck(check.c_str(), &report, &why)) << why;
  EXPECT_EQ(0, report.problemCount);
  EXPECT_EQ(journal, daemon.stderrText()) << "nothing more said";
  EXPECT_TRUE(daemon.Stop());
}

}  // namespace
