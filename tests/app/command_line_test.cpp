// The plim program's command line as an installer types it: which command
// lines are refused (usage text, status 105, nothing built or sent), what a
// unit that cannot be reached gives, and a PLIM_ROOT that is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/commands.h"
#include "link/exit_status.h"
#include "link/paths.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::ProgramResult;
using plimtest::RunPlim;
using plimtest::ScratchRoot;

// A serial device that does not exist: every Connect fails at once.
const char kNoSuchPort[] = "s=/nonexistent/plim-test-port";

// Splits text at its newlines and drops them. A final newline adds no entry, but an empty line
// does: "a\n\n" gives "a" and "". The usage comparison depends on this, as kUsage ends with an
// empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) lines.push_back(line);
  return lines;
}

// The usage text, line by line; line 2 is a banner of free wording.
const std::vector<std::string> kUsage = {
    "VUXTavrel Plim",
    "",  // the banner
    "Usage:",
    "plim command [params] [d=debuglevel]",
    "",
    "command:",
    "run -> starts the VUX TVL monitoring cycle",
    "set-auto-shutdown delay switch heater-percent -> defines the auto shutdown parameters",
    "\t\t\t\t\tswitch can be: 0 - open, 1 - closed, 2 - no change",
    "get-auto-shutdown -> retrieves the auto shutdown parameters",
    "check-config [file] -> checks the configuration file (default: the installed one), prints its problems "
    "and the values in force; writes nothing",
    "anemo -> wind sensor test loop, until an exit is requested",
    "test serial -> production test of a new unit, which is given the serial number",
    "--help, --version -> this text, or the version, on standard output",
    "d=NN -> optional param, specifies debug level from 0 (def) no output, to 3 (max)",
    "s=serial -> optional param, specifies the serial port or device (COMx for Windows, /dev/tty... "
    "for Linux",
    "\t\t\t Can also be a file in the zelvar.log format for analysis.",
    "",
};

// Whether `out` ends with the usage text (what main printed before it, the
// d= and s= confirmations, comes first).
::testing::AssertionResult EndsWithUsage(const std::string& out) {
  // The test for an empty string has to come first, because back() may not be called on one.
  if (out.empty() || out.back() != '\n') return ::testing::AssertionFailure() << "no final newline";
  std::vector<std::string> lines = Lines(out);
  // Without this test the unsigned subtraction below would wrap round for a short output, and the
  // loop would read far outside the vector.
  if (lines.size() < kUsage.size()) return ::testing::AssertionFailure() << "too short:\n" << out;
  // The comparison is aligned at the end. With 20 lines of output and the 18 of kUsage it starts
  // at index 2, so two confirmation lines before the usage are passed over.
  const size_t start = lines.size() - kUsage.size();
  for (size_t i = 0; i < kUsage.size(); ++i) {
    const std::string& got = lines[start + i];
    // Index 1 is the banner, which only has to be there; the other lines must match to the letter.
    if (i == 1 ? got.empty() : got != kUsage[i]) {
      return ::testing::AssertionFailure() << "usage line " << i + 1 << " is [" << got << "]";
    }
  }
  return ::testing::AssertionSuccess();
}

// Where a case names a port, that port does not exist, so a line accepted by mistake would end
// with status 1 and a trace log instead of 105 and none. 65536, 256 and 10000 each lie one above
// the largest value that the connection test below expects to be accepted.
TEST(CommandLineTest, RefusedCommandLinesPrintUsageAndBuildNothing) {
  struct Case {
    const char* why;
    std::vector<std::string> args;
  } cases[] = {
      {"no arguments", {}},
      {"a level as the command word", {"d=3", "run"}},
      {"a port as the command word", {kNoSuchPort, "get-auto-shutdown"}},
      {"unknown word", {"status", kNoSuchPort}},
      {"words are case-sensitive", {"Run", kNoSuchPort}},
      {"anemo is not a prefix", {"anemometer", kNoSuchPort}},
      {"set-auto-shutdown with two values", {"set-auto-shutdown", "300", "2"}},
      {"test without a serial", {"test"}},
      {"delay past two bytes", {"set-auto-shutdown", "65536", "2", "50", kNoSuchPort}},
      {"negative delay", {"set-auto-shutdown", "-1", "2", "50", kNoSuchPort}},
      {"delay with a unit", {"set-auto-shutdown", "30s", "2", "50", kNoSuchPort}},
      {"empty delay", {"set-auto-shutdown", "", "2", "50", kNoSuchPort}},
      {"delay with blanks", {"set-auto-shutdown", " 30", "2", "50", kNoSuchPort}},
      {"delay beyond any integer", {"set-auto-shutdown", "99999999999999999999", "2", "50", kNoSuchPort}},
      {"switch setting 3", {"set-auto-shutdown", "300", "3", "50", kNoSuchPort}},
      {"switch setting negative", {"set-auto-shutdown", "300", "-1", "50", kNoSuchPort}},
      {"switch setting as a word", {"set-auto-shutdown", "300", "open", "50", kNoSuchPort}},
      {"heater percent past one byte", {"set-auto-shutdown", "300", "2", "256", kNoSuchPort}},
      {"heater percent fractional", {"set-auto-shutdown", "300", "2", "5.5", kNoSuchPort}},
      {"serial past four digits", {"test", "10000", kNoSuchPort}},
      {"negative serial", {"test", "-1", kNoSuchPort}},
      {"serial with letters", {"test", "12ab", kNoSuchPort}},
      {"serial as hex", {"test", "0x12", kNoSuchPort}},
      {"an option in the serial's place", {"test", "d=3", kNoSuchPort}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case has a root of its own, so a file left by one cannot be taken for the work of
    // another.
    ScratchRoot root;
    const ProgramResult r = RunPlim(root, c.args);
    EXPECT_EQ(105, r.status) << r.out << r.err;
    EXPECT_TRUE(EndsWithUsage(r.out));
    // No controller was built: it would have started the trace log.
    EXPECT_FALSE(plimtest::FileExists(root.tmp("zelvar.log")));
    EXPECT_FALSE(plimtest::FileExists(root.tmp("plimpid")));
  }
}

// A slip in the service's options must stop the start, not run the daemon on
// the default port or level: refused with the usage, the argument named.
TEST(CommandLineTest, RunRefusesWhatItDoesNotKnowAndNamesIt) {
  struct Case {
    std::vector<std::string> args;
    const char* named;  // on standard error
  } cases[] = {
      {{"run", "-s", "/dev/ttyUSB0"}, "plim run: unknown argument '-s' (a port is given as s=PORT)\n"},
      {{"run", kNoSuchPort, "x=1"}, "plim run: unknown argument 'x=1'\n"},
      {{"run", "d=9", kNoSuchPort}, "plim run: the debug level in 'd=9' is not a whole number from 0 to 3\n"},
      {{"run", "d=-1"}, "plim run: the debug level in 'd=-1' is not a whole number from 0 to 3\n"},
      {{"run", "d=two"}, "plim run: the debug level in 'd=two' is not a whole number from 0 to 3\n"},
      {{"run", "s="}, "plim run: 's=' names no serial port\n"},
      {{"run", "/dev/ttyUSB0"}, "plim run: unknown argument '/dev/ttyUSB0'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    ScratchRoot root;
    const ProgramResult r = RunPlim(root, c.args);
    EXPECT_EQ(kMisuseStatus, r.status) << r.out << r.err;
    // Standard error is compared as a whole, so only the first bad argument may be named: in `run
    // -s /dev/ttyUSB0` both words are unknown, but the message is about '-s' alone.
    EXPECT_EQ(c.named, r.err);
    EXPECT_TRUE(EndsWithUsage(r.out));
    // In the case with x=1 a valid s= comes first and still must not be confirmed, so the
    // arguments have to be checked through to the end before one of them takes effect.
    EXPECT_EQ(r.out.find("Serial port will be"), std::string::npos) << "refused before anything is taken";
    EXPECT_FALSE(plimtest::FileExists(root.tmp("zelvar.log")));
    EXPECT_FALSE(plimtest::FileExists(root.tmp("plimpid")));
  }
}

TEST(CommandLineTest, HelpAndVersionGoToStandardOutputWithStatusZero) {
  ScratchRoot root;
  ProgramResult r = RunPlim(root, {"--help"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_TRUE(EndsWithUsage(r.out));
  // EndsWithUsage passes over leading lines; the equal line count makes sure that there are none.
  EXPECT_EQ(Lines(r.out).size(), kUsage.size()) << r.out;

  r = RunPlim(root, {"--version"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  // regex_match has to cover the whole output, so "plim 1.2.3\n" passes, but a further line or a
  // suffix after the third number does not.
  EXPECT_TRUE(std::regex_match(r.out, std::regex("plim [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
  EXPECT_FALSE(plimtest::FileExists(root.tmp("zelvar.log")));
}

// Getting as far as the connection shows that the values were accepted: both ends of the ranges (0
// and 65535, 0 and 255, 0 and 9999), a plus sign and leading zeros, with 0042 printed as 42. A
// surplus word after the serial number is let through here, whereas `run` refuses what it does not
// know.
TEST(CommandLineTest, UnitThatCannotBeConnectedGivesStatusOne) {
  struct Case {
    std::vector<std::string> args;
    const char* out;  // printed before the connection failed
  } cases[] = {
      {{"get-auto-shutdown", kNoSuchPort}, ""},
      {{"set-auto-shutdown", "65535", "0", "255", kNoSuchPort}, "1\n"},
      {{"set-auto-shutdown", "0", "2", "0", kNoSuchPort}, "1\n"},
      {{"set-auto-shutdown", "+300", "1", "50", kNoSuchPort, "d=0"}, "1\n"},
      {{"test", "9999", kNoSuchPort}, "Probando..., serial [9999]\n"},
      {{"test", "0", kNoSuchPort}, "Probando..., serial [0]\n"},
      {{"test", "0042", kNoSuchPort, "extra"}, "Probando..., serial [42]\n"},
      {{"anemo", kNoSuchPort}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ScratchRoot root;
    const ProgramResult r = RunPlim(root, c.args);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Error Connect()\n")) << r.err;
    // Every case names the port, so this line always comes first. For the case ending in d=0 the
    // level follows, then the command's own output: port line, level line, "1".
    std::string expected = "Serial port will be [/nonexistent/plim-test-port]\n";
    if (c.args.back() == "d=0") expected += "Setting debug level to [0]\n";
    EXPECT_EQ(expected + c.out, r.out);
    EXPECT_NE(std::string::npos, plimtest::ReadFile(root.tmp("zelvar.log")).find("Trying serial port"));
  }
}

TEST(CommandLineTest, WithoutAPortTheInstalledPortBelowTheRootIsTried) {
  ScratchRoot root;
  const ProgramResult r = RunPlim(root, {"get-auto-shutdown"});
  EXPECT_EQ(1, r.status);
  // The port confirmation belongs to an s= argument, so nothing is printed when the port is the
  // installed one.
  EXPECT_EQ("", r.out);
  // The root stands in front of the device name, so even on a board that has this serial port the
  // test does not open it.
  EXPECT_NE(std::string::npos, plimtest::ReadFile(root.tmp("zelvar.log"))
                                   .find("Trying serial port [" + root.path() + "/dev/ttyAMA0]"));
}

TEST(CommandLineTest, ProgrammingCommandsLogAtLevelTwoWhateverTheLevelGiven) {
  for (const char* command : {"get-auto-shutdown", "set-auto-shutdown"}) {
    SCOPED_TRACE(command);
    ScratchRoot root;
    std::vector<std::string> args = {command};
    // The three values must follow the command word directly, so they are added before the
    // options.
    if (std::string(command) == "set-auto-shutdown") args.insert(args.end(), {"300", "2", "50"});
    args.insert(args.end(), {"d=0", kNoSuchPort});
    const ProgramResult r = RunPlim(root, args);
    EXPECT_EQ(1, r.status);
    // The confirmation repeats the level that was typed, 0, even though the command goes on to log
    // at level 2.
    EXPECT_NE(std::string::npos, r.out.find("Setting debug level to [0]\n"));
    // The constructor's own level-2 line shows the level it was given.
    EXPECT_NE(std::string::npos, plimtest::ReadFile(root.tmp("debug.log")).find("Calling constructor"));
  }
  // Without the forced level, d=0 keeps the debug log to level 0: here the
  // missing configuration alone.
  ScratchRoot root;
  EXPECT_EQ(1, RunPlim(root, {"anemo", "d=0", kNoSuchPort}).status);
  const std::string log = plimtest::ReadFile(root.tmp("debug.log"));
  // Exactly one line is allowed: the constructor's level-2 line would make it two, and the check
  // after this one tells which line it is.
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n')) << log;
  EXPECT_NE(std::string::npos, log.find(": cannot be read (No such file or directory)")) << log;
}

// plim with `rootValue` as PLIM_ROOT; exit status and standard error.
ProgramResult RunWithRoot(const std::string& rootValue, const std::vector<std::string>& args,
                          const plimtest::ScratchDir& dir) {
  ProgramResult res;
  const std::string out = dir / "out", err = dir / "err";
  std::vector<std::string> store = plimtest::LaunchWords(plimtest::BuiltProgram("plim"));
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `store`, which therefore must be complete before this
  // loop and stay unchanged until execve; a later insert could move the strings.
  for (std::string& a : store) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const std::string env = "PLIM_ROOT=" + rootValue;
  // This is the child's entire environment: nothing of the test's own is passed on. execve does
  // not search PATH either, so the first word must be a usable path.
  char* envp[] = {const_cast<char*>(env.c_str()), nullptr};
  // Output goes to files and not to pipes, so the parent can simply wait for the end and read
  // afterwards, without a full pipe holding up the child.
  const pid_t pid = fork();
  if (pid == 0) {
    const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child works inside `dir`, so a relative name used by a shell command, as in `touch
    // pwned`, would end up where the test looks for it. Status 127 marks a failed set-up and
    // cannot be mistaken for the expected 105.
    if (fo < 0 || fe < 0 || dup2(fo, 1) < 0 || dup2(fe, 2) < 0 || chdir(dir.path().c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp);
    // Reached only when execve fails. _exit ends the copied test process without flushing its
    // inherited stdio buffers or running its exit handlers.
    _exit(127);
  }
  int st = 0;
  // The status is set only after a normal exit; if fork fails or a signal ends the child, it keeps
  // its initial value.
  if (pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) res.status = WEXITSTATUS(st);
  res.out = plimtest::ReadFile(out);
  res.err = plimtest::ReadFile(err);
  return res;
}

TEST(CommandLineTest, RootThatCouldChangeAShellCommandIsRefusedFirst) {
  plimtest::ScratchDir dir;
  struct Case {
    std::string root;
    std::vector<std::string> args;
  } cases[] = {
      {dir.path() + "/a b", {"run", "d=2", kNoSuchPort}},
      {dir.path() + "/x;touch pwned", {"get-auto-shutdown", "d=2"}},
      {dir.path() + "/$(id)", {}},
      {dir.path() + "/`id`", {"test", "12"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    const ProgramResult r = RunWithRoot(c.root, c.args, dir);
    EXPECT_EQ(105, r.status);
    EXPECT_EQ(std::string(PlimBadRootMessage()) + "\n", r.err);
    // The empty command line would otherwise print the usage here, and the others would confirm
    // their d= or s= options or start their command.
    EXPECT_EQ("", r.out) << "refused before the arguments were read";
  }
  // One look after the loop is enough, because all cases share this directory.
  EXPECT_FALSE(plimtest::FileExists(dir / "pwned"));
}

TEST(ArgumentCheckTest, NumbersAreWholeDecimalsWithinTheirRange) {
  struct Case {
    const char* text;
    // Both bounds belong to the range: 0 and 9999 pass for 0 to 9999, while -1 and 10000 do not.
    long lo, hi;
    int ok;
    int value;
  } cases[] = {
      {"0", 0, 9999, 0, 0},        {"9999", 0, 9999, 0, 9999}, {"10000", 0, 9999, -1, 0},
      {"-1", 0, 9999, -1, 0},      {"+7", 0, 9, 0, 7},         {"007", 0, 9, 0, 7},
      {"", 0, 9, -1, 0},           {" 7", 0, 9, -1, 0},        {"7 ", 0, 9, -1, 0},
      {"7x", 0, 9, -1, 0},         {"x7", 0, 9, -1, 0},        {"-", 0, 9, -1, 0},
      {"1e3", 0, 65535, -1, 0},    {"65535", 0, 65535, 0, 65535},
      {"9223372036854775808", 0, 65535, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The start value lies outside all ranges of the table, so finding it again proves that a
    // refused text left the result untouched.
    int value = -12345;
    // The last text of the table is one more than a signed 64-bit integer can hold, so a
    // conversion that overflows must count as refused and not be cut to the nearest limit.
    EXPECT_EQ(c.ok, ParseDecimalInRange(c.text, c.lo, c.hi, &value));
    EXPECT_EQ(c.ok == 0 ? c.value : -12345, value);
  }
  // A null text is refused like a malformed one, and a null result pointer does no harm on that
  // path.
  EXPECT_EQ(-1, ParseDecimalInRange(nullptr, 0, 9, nullptr));
  EXPECT_EQ(0, CheckAutoShutdownArgs("65535", "2", "255"));
  EXPECT_EQ(-1, CheckAutoShutdownArgs("65535", "2", "-0x1"));
  int serial = 0;
  EXPECT_EQ(0, CheckSerialArg("42", &serial));
  EXPECT_EQ(42, serial);
}

TEST(ArgumentCheckTest, SetAutoShutdownWithRefusedValuesBuildsNoController) {
  ScratchRoot root;
  // Called inside the test process and not through the command line, so the function has to check
  // its values itself; 7 is outside the switch settings 0 to 2. Its -2 also differs from the -1 of
  // the plain argument checks.
  EXPECT_EQ(-2, SetAutoShutdown("300", "7", "50"));
  EXPECT_FALSE(plimtest::FileExists(root.tmp("zelvar.log")));
}

}  // namespace
