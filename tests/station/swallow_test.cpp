// The frame walk of an answer and the values taken from every block.
#include <climits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "station/tvl.h"
#include "tests/station/decode_fixture.h"

namespace {

using decodetest::Block;
using decodetest::DecodeTest;
using decodetest::EndBlock;

// An answer is a row of 15-byte blocks, and the results tell three outcomes apart: 0 for a walk
// that finished, -1 for a bad length or a bad block, -2 for no bytes. A length that is no multiple
// of 15, such as 29 or 16, is refused before any block is applied, so the sky window still reports
// the unknown value.
TEST_F(DecodeTest, FrameWalkAppliesBlocksUpToTheEndBlock) {
  const std::string sky = Block('1', "-1234");
  std::string badSecond = sky + EndBlock();
  // Byte 15 is the '!' that opens the second block. The first block has been applied by the time
  // the walk meets it, so the result is -1 while the sky value stays at -1234: nothing is rolled
  // back.
  badSecond[15] = '#';
  std::string badFirst = sky;
  badFirst[0] = ' ';
  struct Case {
    const char* name;
    std::string answer;
    int result;
    int sky;
  } cases[] = {
      {"sky then end", sky + EndBlock(), 0, -1234},
      {"sky without end", sky, 0, -1234},
      {"29 bytes", (sky + EndBlock()).substr(0, 29), -1, kUnknownSky},
      {"16 bytes", sky + "!", -1, kUnknownSky},
      {"no bytes", "", -2, kUnknownSky},
      {"blocks after the end are never decoded", sky + EndBlock() + Block('1', "500"), 0, -1234},
      {"a bad block after a good one", badSecond, -1, -1234},
      {"a bad first block", badFirst, -1, kUnknownSky},
      {"an unknown code is skipped", Block('Z', "77") + Block('?', "1") + sky + EndBlock(), 0, -1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the unknown value, otherwise a reading left by the case before could
    // pass for one decoded here.
    tvl->sharedData.skyTemp.ResetTo(kUnknownSky);
    EXPECT_EQ(c.result, Feed("S!", c.answer));
    EXPECT_EQ(c.sky, tvl->sharedData.skyTemp.Get());
  }
}

TEST_F(DecodeTest, SkySampleIsLessTheInfraredOffset) {
  tvl->sharedData.IROffset = 200;
  ASSERT_EQ(0, Feed("S!", Block('1', "-1234") + EndBlock()));
  EXPECT_EQ(-1434, tvl->sharedData.skyTemp.Get());
  // Saturated, never wrapped: a huge reading less a negative offset.
  tvl->sharedData.IROffset = INT_MIN;
  ASSERT_EQ(0, Feed("S!", Block('1', "2147483647") + EndBlock()));
  // Looks at the newest sample itself, because Get() would smooth it with the -1434 still held in
  // the window. INT_MAX less INT_MIN does not fit an int, so the stored value has to stop at
  // INT_MAX.
  EXPECT_EQ(INT_MAX, tvl->sharedData.skyTemp.values[tvl->sharedData.skyTemp.last]);
}

// Reading stops at the first byte that cannot continue a decimal number, so "1e5" gives 1 and
// "0x1F" gives 0. The twelve nines fill the whole field and leave no padding around the number. In
// the last row the literal is split so that the zero byte and "34" are not read as one octal
// escape, and the length 5 keeps the bytes after the zero.
TEST_F(DecodeTest, ValueFieldIsReadAsSaturatedDecimal) {
  struct Case {
    std::string field;
    int value;
  } cases[] = {
      {"512", 512},
      {"-7", -7},
      {"+42", 42},
      {"12abc", 12},
      {"1e5", 1},
      {"abc", 0},
      {"", 0},
      {"0x1F", 0},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
      {"999999999999", INT_MAX},
      {std::string("12\0" "34", 5), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // A marker no case expects, so a field that decodes to 0 can be told from one that was never
    // stored.
    tvl->sharedData.rainHeaterDuty = -12345;
    ASSERT_EQ(0, Feed("Q!", Block('Q', c.field) + EndBlock()));
    EXPECT_EQ(c.value, tvl->sharedData.rainHeaterDuty);
  }
}

TEST_F(DecodeTest, LongValueStartsAtTheSubCodeByte) {
  struct Case {
    std::string bytes2to14;
    int serial;
  } cases[] = {
      {"         4242", 4242},
      {"4242         ", 4242},
      {"1234567890123", INT_MAX},
      {"-123456789012", INT_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes2to14);
    // The block is built by hand because the number takes all 13 bytes after the code. Were byte 2
    // skipped as a sub-code, "4242" at the left edge would read as 242 and "-123456789012" would
    // lose its sign.
    ASSERT_EQ(0, Feed("K!", "!K" + c.bytes2to14));
    EXPECT_EQ(c.serial, tvl->serialNum);
  }
}

TEST_F(DecodeTest, LogShowsEachBlockAndTheEndOfAnExpectedEmptyAnswer) {
  ASSERT_EQ(0, Feed("S!", Block('1', "-1234") + EndBlock()));
  std::string log = DebugLog();
  // The raw -1234 is in hundredths, hence -12.34 in the braces. The literal is broken before "C"
  // because a hex escape would otherwise take that letter as one more digit.
  EXPECT_NE(std::string::npos, log.find("@ PacketIsOk: Command '1' (49) is OK\n"
                                        "@ Sky temp: [       -1234] ->{-12.340000\xEF\xBF\xBD"
                                        "C}\n"))
      << log;
  EXPECT_EQ(std::string::npos, log.find("Handshake ok")) << "S! expects a sky block first";

  ClearDebugLog();
  ASSERT_EQ(0, Feed("z!", EndBlock()));
  EXPECT_NE(std::string::npos, DebugLog().find("@ Handshake ok\n"));

  ClearDebugLog();
  tvl->SetDebugLevel(2);
  ASSERT_EQ(0, Feed("z!", EndBlock()));
  EXPECT_EQ(std::string::npos, DebugLog().find("Handshake ok")) << "a level-3 message";
  tvl->SetDebugLevel(3);

  ClearDebugLog();
  std::string unknown = Block('Z', "77");
  ASSERT_EQ(0, Feed("F!", unknown + EndBlock()));
  // The bracketed text runs on through the end block and does not stop after the 15 bytes of the
  // unknown one.
  EXPECT_NE(std::string::npos, DebugLog().find("@ Unknown! [" + unknown + EndBlock() + "]\n")) << DebugLog();

  ClearDebugLog();
  std::string bad = Block('1', "5");
  bad[0] = '#';
  ASSERT_EQ(-1, Feed("S!", bad));
  EXPECT_NE(std::string::npos,
            DebugLog().find("@ PacketIsOk: Packet does not start with !\n@ Packet discarded!\n"))
      << DebugLog();
}

// Answers the line could deliver: any length, any bytes, every code with
// fields that are not numbers, are far beyond int range, or hold zero bytes.
TEST_F(DecodeTest, SurvivesHostileAnswers) {
  const std::vector<std::string> fields = {
      "nan", "inf", "-inf", "1e999", "-1e999", "1e308", "-1e308", "99999999999999", "-99999999999999",
      "65535", "100", "0", "-1", "2147483647", "-2147483648", "0x7fffffff", std::string("\0\0\0\0", 4),
      "1.7976931348623157e308", ".", "5.", "+", "-", "1022", "16212",
  };
  const std::string codes = "12345678EKMNQRVXYdhmpqtvw\x11?!Z";
  const char* commands[] = {"A!", "B!", "C!", "D!", "E!", "F!", "H!", "K!", "M!", "Q!", "S!", "T!",
                            "V!", "h!", "p!", "q!", "t!", "v!", "z!", "\x7f!", "", "{!", "@!"};
  // The seed is fixed, so every run feeds the same sequence and a failure can be repeated.
  std::mt19937 rng(20240531);
  // Gives 0 to n - 1; n must not be zero, which is why the resize below adds 20 to a size that may
  // be 0.
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  sharedDataType& s = tvl->sharedData;
  for (int i = 0; i < 20000; ++i) {
    if (i == 600) tvl->SetDebugLevel(0);  // logging is exercised; the rest runs faster
    if (i % 500 == 0) {
      // Parameters a configuration could hold, extremes included.
      const int extremes[] = {0, 1, -1, INT_MAX, INT_MIN, 200, 9000};
      s.IROffset = extremes[pick(7)];
      s.AmbOffset = extremes[pick(7)];
      s.Altitude = extremes[pick(7)];
      s.AmbSource = static_cast<int>(pick(5));
      s.AnemoModel = 1 + static_cast<int>(pick(2));
      s.TSL237Error = extremes[pick(7)];
      tvl->zenerVoltPC = extremes[pick(7)];
      tvl->ldrPullUp = extremes[pick(7)];
      tvl->rainPullUp = extremes[pick(7)];
      tvl->rainResAt25 = extremes[pick(7)];
      tvl->rainBeta = extremes[pick(7)];
    }
    std::string answer;
    int blocks = static_cast<int>(pick(8));
    for (int k = 0; k < blocks; ++k) {
      if (pick(4) == 0) {
        std::string raw(15, '\0');
        for (char& c : raw) c = static_cast<char>(rng());
        // Half of the random blocks get a valid first byte, so that they are not all refused for
        // their opening alone.
        if (pick(2)) raw[0] = '!';
        answer += raw;
      } else {
        char sub = pick(2) ? 'h' : static_cast<char>('0' + pick(6));
        answer += Block(codes[pick(codes.size())], fields[pick(fields.size())], sub);
      }
    }
    // About a third of the answers are cut short or padded with '!' to a length from 0 to 19 bytes
    // beyond their own, which mostly breaks the 15-byte grid.
    if (pick(3) == 0) answer.resize(pick(answer.size() + 20), '!');
    int r = tvl->Swallow(commands[pick(sizeof commands / sizeof *commands)], answer.data(),
                         static_cast<int>(answer.size()));
    ASSERT_TRUE(r == 0 || r == -1 || r == -2) << r;
    // The smoothed values must stay finite even after fields such as "nan" or "1e999", since one
    // stored NaN or infinity would spoil the mean of its window.
    ASSERT_TRUE(std::isfinite(s.absPressure.Get()));
    ASSERT_TRUE(std::isfinite(s.relPressure.Get()));
    ASSERT_TRUE(std::isfinite(getLightSensorSValue(&s)));
    tvl->AdjustSkyTempPC();
  }
}

}  // namespace
