// Answers about the unit: identity, constants and their file, switch, error
// counters, auto-shutdown settings, debug text.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "link/paths.h"
#include "tests/station/decode_fixture.h"

namespace {

using decodetest::Block;
using decodetest::DecodeTest;
using decodetest::EndBlock;
using decodetest::Ending;
using decodetest::RawBlock;

// Feeds answers about the unit itself and checks the controller fields, the constants file and the
// log lines they produce. What is decoded depends on the block letter inside the answer, not on
// the command passed to Feed, which is why the identification test can send the same command
// throughout. The cases of a table share one controller, so each answer has to overwrite what the
// one before it left.
const std::string kDefaultConstants =
    RawBlock('M', {0x01, 0x18, 0x07, 0xD0, 0x02, 0x30, 0x0D, 0x7A, 0x00, 0x0A, 0x00, 0x0A});

// Six two-byte words, high byte first, fill the six fields. The first, second and fourth are kept
// as they are: 0x01 0x18 is 280. The third, fifth and sixth are divided by ten as integers: 0x02
// 0x30 is 560 and gives 56, and a word of 9 gives 0. Bytes over 127 must be taken as unsigned, or
// 0xFF 0xFF would not come out as 65535.
TEST_F(DecodeTest, ConstantsComeFromBigEndianWords) {
  struct Case {
    const char* name;
    std::string block;
    int zener, ldrMax, ldrPull, beta, resAt25, rainPull;
  } cases[] = {
      {"the defaults", kDefaultConstants, 280, 2000, 56, 3450, 1, 1},
      {"high bytes over 127",
       RawBlock('M', {0xFF, 0xFF, 0x80, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x27, 0x10, 0x00, 0x09, 0x21}),
       65535, 32768, 6553, 1, 1000, 0},
      {"all zero", RawBlock('M', {}), 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The constants answer is complete without an end block.
    ASSERT_EQ(0, Feed("M!", c.block));
    EXPECT_EQ(c.zener, tvl->zenerVoltPC);
    EXPECT_EQ(c.ldrMax, tvl->ldrMaxRes);
    EXPECT_EQ(c.ldrPull, tvl->ldrPullUp);
    EXPECT_EQ(c.beta, tvl->rainBeta);
    EXPECT_EQ(c.resAt25, tvl->rainResAt25);
    EXPECT_EQ(c.rainPull, tvl->rainPullUp);
  }
  // The log gathers the lines of the whole loop, so the line of the first case can still be found
  // after the last one.
  EXPECT_NE(std::string::npos, DebugLog().find("@ Electrical constants [280] [2000] [56] [3450] [1] [1]\n"));
}

TEST_F(DecodeTest, ConstantsFileIsRewrittenAtEveryConstantsAnswer) {
  const std::string path = PlimPath(PATH_CONSTANTS);
  // The old content is longer than the new text, so a rewrite that did not truncate would leave a
  // tail of x characters and fail the line count or the comparison.
  plimtest::WriteFile(path, std::string(500, 'x'));
  tvl->serialNum = 1234;
  // The version in the file comes from these fields, which an earlier answer normally fills; the
  // constants answer does not carry it.
  tvl->fwMajor = 5, tvl->fwMinor1 = 8, tvl->fwMinor2 = 8;
  ASSERT_EQ(0, Feed("M!", kDefaultConstants));
  std::string text = plimtest::ReadFile(path);
  std::vector<std::string> lines;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  ASSERT_EQ(8u, lines.size()) << text;
  EXPECT_EQ('\n', text.back());
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} at [0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << lines[0];
  const std::vector<std::string> rest = {
      "Serial 1234 FWV: 5.88",
      "Zener voltage pc  : 280",
      "LDR max res       : 2000",
      "    pull-up res   : 56",
      "Rain beta         : 3450",
      "     resist at 25\xEF\xBF\xBD: 1",
      "     pull-up res  : 1",
  };
  // The first line is a timestamp and can only be matched by its form; the other seven are
  // compared exactly.
  EXPECT_EQ(rest, std::vector<std::string>(lines.begin() + 1, lines.end()));
}

TEST_F(DecodeTest, ConstantsFileIsNotWrittenThroughALink) {
  const std::string path = PlimPath(PATH_CONSTANTS);
  const std::string victim = root / "victim";
  plimtest::WriteFile(victim, "keep");
  // The constants path now leads to another file. The write has to be refused there, yet the
  // answer still counts as decoded and its values still reach the controller.
  ASSERT_EQ(0, symlink(victim.c_str(), path.c_str()));
  ASSERT_EQ(0, Feed("M!", kDefaultConstants)) << "a file that cannot be written is skipped";
  EXPECT_EQ("keep", plimtest::ReadFile(victim));
  EXPECT_EQ(280, tvl->zenerVoltPC);
}

// The number before the point is the major version and the two characters after it are separate
// digits. A second character that is missing or not a digit counts as 0. The full version is major
// * 100 + minor1 * 10 + minor2, so 12.3 becomes 1200 + 30 + 0 = 1230.
TEST_F(DecodeTest, FirmwareVersionDigits) {
  struct Case {
    const char* field;
    int major, minor1, minor2, full;
  } cases[] = {
      {"5.88", 5, 8, 8, 588},
      {"5.8x", 5, 8, 0, 580},
      {"5.70", 5, 7, 0, 570},
      {"4", 4, 0, 0, 400},
      {"12.3", 12, 3, 0, 1230},
      {"5.", 5, -48, 0, 20},  // the character behind the point is the end of the text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    ASSERT_EQ(0, Feed("B!", Block('V', c.field)));
    EXPECT_EQ(c.major, tvl->fwMajor);
    EXPECT_EQ(c.minor1, tvl->fwMinor1);
    EXPECT_EQ(c.minor2, tvl->fwMinor2);
    EXPECT_EQ(c.full, tvl->GetFullFirmwareVersion());
  }
  // A point in the last byte of the field: nothing past the field is read.
  std::string lastByte = "!V 12345678901.";
  ASSERT_EQ(15u, lastByte.size());
  ASSERT_EQ(0, Feed("B!", lastByte));
  // The eleven digits before the point exceed the range of int, and the major version stops at the
  // largest int instead of wrapping.
  EXPECT_EQ(INT_MAX, tvl->fwMajor);
  EXPECT_EQ(-48, tvl->fwMinor1);
  EXPECT_EQ(0, tvl->fwMinor2);
  EXPECT_NE(std::string::npos, DebugLog().find("@ FW Version: [        5.8x] ->{5.80}\n")) << DebugLog();
}

TEST_F(DecodeTest, IdentificationRoundBringsInitCountToFive) {
  struct Step {
    std::string answer;
    int initCount;
  } steps[] = {
      {Ending(Block('N', "TVL")), 1},
      {Block('V', "5.88"), 2},
      {"!K         4242", 3},
      {kDefaultConstants, 4},
      {Ending(Block('Y', "")), 5},
      {Ending(Block('Y', "")), 5},  // a closed switch counts only during identification
      {Ending(Block('N', "TVL")), 1},  // a new internal name starts it again
  };
  // Each expected count depends on the steps before it, so the order of the table matters: name,
  // version, serial number, constants and closed switch bring the count from 0 to 5.
  tvl->initCount = 0;
  for (const Step& st : steps) {
    ASSERT_EQ(0, Feed("A!", st.answer));
    EXPECT_EQ(st.initCount, tvl->initCount) << st.answer;
  }
  EXPECT_EQ(4242, tvl->serialNum);
  EXPECT_NE(std::string::npos, DebugLog().find("@ Serial number: [         4242] ->{4242}\n")) << DebugLog();
  EXPECT_NE(std::string::npos, DebugLog().find("@ Internal name: [         TVL]\n")) << DebugLog();
}

TEST_F(DecodeTest, SwitchStateFollowsTheUnit) {
  sharedDataType& s = tvl->sharedData;
  ASSERT_EQ(0, Feed("G!", Ending(Block('X', ""))));
  EXPECT_EQ(swOpen, s.switchStatus);
  ASSERT_EQ(0, Feed("H!", Ending(Block('Y', ""))));
  EXPECT_EQ(swClosed, s.switchStatus);
  // The text runs on into the following log line, so this also shows that nothing else is logged
  // between the switch message and the packet message.
  EXPECT_NE(std::string::npos, DebugLog().find("@ Switch is open\n@ PacketIsOk"));
  EXPECT_NE(std::string::npos, DebugLog().find("@ Switch is closed\n"));
}

// Sub-codes 1 to 4 select errors[0] to errors[3]. Codes 5 and 0 lie just outside, and their values
// 99 and 55 must reach none of the four counters. The order is mixed so that a decoder counting
// blocks instead of reading the sub-code would fail.
TEST_F(DecodeTest, ErrorCountersBySubCode) {
  std::string answer = Block('E', "11", '1') + Block('E', "22", '2') + Block('E', "99", '5') +
                       Block('E', "33", '3') + Block('E', "44", '4') + Block('E', "55", '0');
  ASSERT_EQ(0, Feed("D!", Ending(answer)));
  EXPECT_EQ(11, tvl->errors[0]);
  EXPECT_EQ(22, tvl->errors[1]);
  EXPECT_EQ(33, tvl->errors[2]);
  EXPECT_EQ(44, tvl->errors[3]);
  std::string log = DebugLog();
  EXPECT_NE(std::string::npos, log.find("@ Errors [11] [22] [33] [44]\n")) << log;
  // First and last occurrence agree only if the line was written once; the expectation before this
  // one rules out that it is absent.
  EXPECT_EQ(log.find("Errors ["), log.rfind("Errors [")) << "only the fourth counter logs";
}

// The first two bytes are a big-endian number, 0x01 0x2C being 300. The third is a character that
// selects Open, Close or Nochange, and the fourth is an unsigned percentage, so 255 must not print
// as -1.
TEST_F(DecodeTest, AutoShutdownSettingsAreLogged) {
  struct Case {
    std::string block;
    const char* line;
  } cases[] = {
      {RawBlock('m', {0x01, 0x2C, '0', 50}), "@ AutoShutdown [300] [Open] [50%]\n"},
      {RawBlock('m', {0x00, 0x05, '1', 0}), "@ AutoShutdown [5] [Close] [0%]\n"},
      {RawBlock('m', {0xFF, 0xFF, '2', 255}), "@ AutoShutdown [65535] [Nochange] [255%]\n"},
  };
  for (const Case& c : cases) {
    ClearDebugLog();
    ASSERT_EQ(0, Feed("m!", Ending(c.block)));
    EXPECT_NE(std::string::npos, DebugLog().find(c.line)) << DebugLog();
  }
}

TEST_F(DecodeTest, UnitDebugTextGoesToOutputAndLog) {
  // The humidity printed after the text comes from the record, not from the answer, so it is set
  // beforehand.
  tvl->sharedData.relHum.ResetTo(63);
  testing::internal::CaptureStdout();
  // The percent signs must come out unchanged. Were the unit's text used as a format string, %s
  // and %n would go looking for arguments that do not exist.
  ASSERT_EQ(0, Feed("d!", Ending(Block('d', "hello%s%n"))));
  std::string out = testing::internal::GetCapturedStdout();
  std::regex line("Debug! [0-9]{4} [0-9]{2} [0-9]{2} [0-9:]{8}: \\[   hello%s%n\\] - humedad: 63\n");
  EXPECT_TRUE(std::regex_match(out, line)) << out;
  EXPECT_NE(std::string::npos, DebugLog().find("@ Debug! @ [   hello%s%n] - humedad: 63\n")) << DebugLog();
}

}  // namespace
