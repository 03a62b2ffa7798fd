// The simulator's answers as raw bytes on its pty: framing of every command,
// values that decode back to what was asked for, firmware and fitted
// sensors, and what programming leaves in the unit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/sim_session.h"

namespace {

using plimtest::RawLine;
using plimtest::SimSession;

// An answer cut into its 15-byte blocks; empty when it is not a whole
// number of blocks.
std::vector<std::string> Blocks(const std::string& answer) {
  // An empty result stands for silence as well as for a torn answer. Thirty bytes give two blocks,
  // cut at 0 and 15.
  std::vector<std::string> out;
  if (answer.size() % 15 != 0) return out;
  for (size_t at = 0; at < answer.size(); at += 15) out.push_back(answer.substr(at, 15));
  return out;
}

// The number starts after the "!", the code and a third byte, and strtol skips the blanks that pad
// it. For the "" of a block not found, substr throws, which fails the test.
long Value(const std::string& block) { return strtol(block.substr(3).c_str(), nullptr, 10); }
double Real(const std::string& block) { return strtod(block.substr(3).c_str(), nullptr); }

// The block of `code` in `answer`, or "".
std::string Find(const std::string& answer, char code) {
  // The first match wins: of the four E blocks of "D!", this gives the one numbered 1.
  for (const std::string& b : Blocks(answer)) {
    if (b[1] == code) return b;
  }
  return "";
}

class UnitSim : public ::testing::Test {
 protected:
  // The link exists only once the simulator runs, so the line is opened second. ASSERT needs a
  // function returning void, which rules out a constructor.
  void Begin(const std::vector<std::string>& options) {
    ASSERT_TRUE(sim.Start(options)) << sim.stderrText();
    ASSERT_TRUE(line.Open(sim.link()));
  }
  SimSession sim;
  RawLine line;
};

TEST_F(UnitSim, EveryCommandIsAnsweredInWholeBlocks) {
  // The rows run in order against one simulator and depend on each other: the first "F!" finds the
  // relay open (X), "H!" closes it, and the second "F!" reads Y.
  struct Case {
    std::string command;
    std::string codes;  // codes of the blocks before the end block
    bool endBlock;
  };
  const Case cases[] = {
      {"A!", "N", true},  {"B!", "V", false},     {"C!", "6458", true}, {"D!", "EEEE", true},
      {"E!", "R", true},  {"F!", "X", true},      {"G!", "X", true},    {"H!", "Y", true},
      {"F!", "Y", true},  {"K!", "K", false},     {"M!", "M", false},   {"m!", "m", true},
      {"P0100!", "Q", true}, {"Q!", "Q", true},   {"S!", "1", true},    {"T!", "2", true},
      {"V!", "w", true},  {"v!", "v", true},      {"h!", "h", true},    {"t!", "t", true},
      {"p!", "p", true},  {"q!", "q", true},      {"z!", "", true},     {"d!", "d", true},
  };
  // With this option "C!" gains its block 8; without it the answer has only 6, 4, 5 and the end
  // block.
  Begin({"--tsl"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string answer = line.Ask(c.command);
    const std::vector<std::string> blocks = Blocks(answer);
    // Catches silence and broken framing alike, and guards the blocks.back() below.
    ASSERT_FALSE(blocks.empty()) << answer.size() << " bytes";
    EXPECT_LE(answer.size(), 100u);
    std::string codes;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ('!', blocks[i][0]);
      const bool last = i + 1 == blocks.size();
      // The end block is left out of the codes and compared whole further down. "B!", "K!" and
      // "M!" have none, so there the last block counts too; "z!" is an end block alone.
      if (!(last && c.endBlock)) codes += blocks[i][1];
    }
    EXPECT_EQ(c.codes, codes);
    if (c.endBlock) {
      EXPECT_EQ(plimtest::EndBlock(), blocks.back());
    }
    if (c.command == "D!") {
      // The third byte numbers the four E blocks from '1' to '4'.
      for (int i = 0; i < 4; ++i) EXPECT_EQ('1' + i, blocks[i][2]);
    }
  }
  EXPECT_EQ("", line.ReadFor(200)) << "nothing after the answers";
  const std::vector<std::string> log = sim.Commands();
  // Equal sizes show that each command was logged once and nothing else came in, and keep cases[i]
  // within the table.
  ASSERT_EQ(sizeof cases / sizeof cases[0], log.size());
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(cases[i].command, log[i]);
}

// The daemon's formulas, written here a third time, read the raw values
// back into what the simulator was told to show.
TEST_F(UnitSim, RawValuesDecodeToThePhysicalValuesSet) {
  Begin({"--tsl", "--anemometer", "2", "--set", "sky=-12.34", "--set", "irtemp=7.5", "--set", "hum=55",
         "--set", "humtemp=3.25", "--set", "pres=1013.25", "--set", "prestemp=-4.2", "--set", "wind=20",
         "--set", "light=3000", "--set", "sqm=20.5", "--set", "ambient=10", "--set", "platetemp=17",
         "--set", "rainfreq=2750"});
  // The sky goes out in hundredths of a degree: -12.34 becomes -1234.
  EXPECT_EQ(-1234, Value(Find(line.Ask("S!"), '1')));
  EXPECT_EQ(750, Value(Find(line.Ask("T!"), '2')));
  EXPECT_EQ(2750, Value(Find(line.Ask("E!"), 'R')));
  // Pressure is sent in sixteenths: 1013.25 * 16 = 16212.
  EXPECT_EQ(16212, Value(Find(line.Ask("p!"), 'p')));
  EXPECT_EQ(-420, Value(Find(line.Ask("q!"), 'q')));

  const std::string h = Find(line.Ask("h!"), 'h');
  // An 'h' in the third byte marks the form scaled to 65536; the duty form carries something else
  // there.
  EXPECT_EQ('h', h[2]);
  // 55 % is sent as about (55 + 6) * 65536 / 125 = 31982. One count is worth 0.002 %, well inside
  // the tolerance.
  EXPECT_NEAR(55.0, Real(h) * 125 / 65536 - 6, 0.01);
  const std::string t = Find(line.Ask("t!"), 't');
  EXPECT_EQ('h', t[2]);
  // This formula gives hundredths of a degree, so 3.25 reads as 325.
  EXPECT_NEAR(325.0, Real(t) * 17572 / 65536 - 4685, 0.5);

  const long w = Value(Find(line.Ask("V!"), 'w'));
  // The cast cuts before the 3 is added: raw 21 gives 17.64, cut to 17, and so 20. No other whole
  // raw value does.
  EXPECT_EQ(20, static_cast<long>(w * 0.84) + 3) << "model 2 raw " << w;

  const std::string c = line.Ask("C!");
  const double ldrQ = 1023.0 / Value(Find(c, '4')) - 1;
  // Near full scale one ADC count changes the light by about 5 %. A raw 1004 decodes to about
  // 2959, within the 60 allowed.
  EXPECT_NEAR(3000.0, 56 / ldrQ, 3000 * 0.02) << "LDR within its ADC step";
  const double plateQ = 1023.0 / Value(Find(c, '5')) - 1;
  const double plateT = 1 / (std::log(1 / plateQ / 1) / 3450 + 1 / 298.15) - 273.15;
  // The cast drops the fraction, so a reading from 17.0 up to just below 18.0 passes.
  EXPECT_EQ(17, static_cast<int>(plateT)) << "whole degrees as the daemon cuts them: " << plateT;
  const double f = Value(Find(c, '8'));
  // The last two terms correct for the ambient temperature of 10 set above. A value of 20.5 needs
  // f near 584000.
  const double sqm = 19.6 - 2.5 * std::log10(250000 / f) - 0.042 + 0.00212 * 10;
  EXPECT_NEAR(20.5, sqm, 0.01);
}

TEST_F(UnitSim, DutyFormHumidityDecodes) {
  Begin({"--humidity", "duty", "--set", "hum=40", "--set", "humtemp=21"});
  const std::string h = Find(line.Ask("h!"), 'h');
  EXPECT_NE('h', h[2]);
  // Real, not Value: 40 % is sent as 36.8, and cutting that to 36 would decode to 39.
  EXPECT_NEAR(40.0, Real(h) * 125 / 100 - 6, 0.02);
  const std::string t = Find(line.Ask("t!"), 't');
  EXPECT_NEAR(2100.0, Real(t) * 175.72 - 4685, 1.0);
}

TEST_F(UnitSim, FirmwareAndFittedSensorsDecideWhatIsAnswered) {
  // An hValue of -1 asks for any reading but 65535, which is what a missing sensor gives; a pValue
  // of -1 leaves the value unchecked. `humidity` and `pressure` say whether the firmware knows the
  // command, not whether the sensor is fitted.
  struct Case {
    std::vector<std::string> options;
    std::string version;  // the value field of "B!", trimmed
    bool humidity, pressure;
    long hValue, pValue, windPresent;
    bool tslBlock;
  };
  const Case cases[] = {
      {{"--firmware", "5.59"}, "5.59", false, false, 0, 0, 1, false},
      {{"--firmware", "5.70"}, "5.70", true, false, -1, 0, 1, false},
      {{"--firmware", "5.82", "--no-pressure"}, "5.82", true, true, -1, 65535, 1, false},
      {{"--humidity", "none", "--no-anemometer", "--tsl"}, "5.88", true, true, 65535, -1, 0, true},
      {{"--humidity", "duty", "--set", "hum=20", "--fault", "fail hum"}, "5.88", true, true, 100, -1, 1, false},
  };
  for (const Case& c : cases) {
    // Every row needs at least two options for this label.
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    SimSession s;
    ASSERT_TRUE(s.Start(c.options)) << s.stderrText();
    RawLine l;
    ASSERT_TRUE(l.Open(s.link()));
    const std::string v = l.Ask("B!");
    ASSERT_EQ(15u, v.size());
    // The version stands at the right end of the block, so "5.59" is compared with the bytes from
    // 11 on.
    EXPECT_EQ(c.version, v.substr(15 - c.version.size())) << v;
    // Expected silence uses up its whole wait, so it gets a short one.
    const std::string h = l.Ask("h!", c.humidity ? plimtest::kAnswerTimeoutMs : 300);
    if (!c.humidity) {
      EXPECT_EQ("", h) << "a firmware without the command stays silent";
    } else if (c.hValue >= 0) {
      EXPECT_EQ(c.hValue, Value(Find(h, 'h')));
    } else {
      EXPECT_NE(65535, Value(Find(h, 'h')));
    }
    const std::string p = l.Ask("p!", c.pressure ? plimtest::kAnswerTimeoutMs : 300);
    if (!c.pressure) {
      EXPECT_EQ("", p);
    } else if (c.pValue >= 0) {
      EXPECT_EQ(c.pValue, Value(Find(p, 'p')));
      // Without the pressure sensor its temperature is missing too, with the same 65535.
      EXPECT_EQ(c.pValue, Value(Find(l.Ask("q!"), 'q')));
    }
    EXPECT_EQ(c.windPresent, Value(Find(l.Ask("v!"), 'v')));
    EXPECT_EQ(c.tslBlock, !Find(l.Ask("C!"), '8').empty());
  }
}

TEST_F(UnitSim, HoldsWhatItIsProgrammedWith) {
  Begin({"--supply", "480"});
  auto supply = [&] {
    const long zenerAdc = Value(Find(line.Ask("C!"), '6'));
    const std::string m = line.Ask("M!");
    // The high byte comes first. Where char is signed, a byte above 0x7F would turn negative
    // without the casts.
    const int zener = (static_cast<unsigned char>(m[2]) << 8) | static_cast<unsigned char>(m[3]);
    return zener * 1023 / zenerAdc;
  };
  EXPECT_EQ(480, supply()) << "a unit at 480 with the zener constant it came with";

  // Zener 289 is 01 21: a "!" inside the binary answer.
  const std::string L = std::string("L") + std::string("\x01\x21\x07\xD0\x02\x30\x0D\x7A\x00\x0A\x00\x0A", 12) + "!";
  EXPECT_EQ(plimtest::EndBlock(), line.Ask(L));
  const std::string m = line.Ask("M!");
  ASSERT_EQ(15u, m.size());
  EXPECT_EQ("!M", m.substr(0, 2));
  EXPECT_EQ(L.substr(1, 12), m.substr(2, 12)) << "stored as sent; the daemon divides three of them";
  // Only the constant has changed; the ADC still reads 596, so 289 * 1023 / 596 gives 496 where
  // 480 stood before.
  EXPECT_EQ(289 * 1023 / 596, supply()) << "the reading follows the programmed zener";
  EXPECT_GE(supply(), 490);

  EXPECT_EQ(plimtest::EndBlock(), line.Ask("J0042        !"));
  // The number follows the code directly, hence substr(2). Base 10 keeps leading zeros from being
  // read as octal.
  EXPECT_EQ(42, strtol(line.Ask("K!").substr(2).c_str(), nullptr, 10));

  struct Shutdown {
    int delay, sw, percent;
  };
  // A delay of 300 is sent as bytes 1 and 44. The second case puts a zero byte in the delay's high
  // half and another in the percentage.
  for (const Shutdown s : {Shutdown{300, 2, 50}, Shutdown{60, 1, 0}}) {
    std::string l = "l";
    l += static_cast<char>(s.delay / 256);
    l += static_cast<char>(s.delay % 256);
    l += static_cast<char>('0' + s.sw);
    l += static_cast<char>(s.percent);
    // Eight blanks bring the command to 14 bytes, as with "J" above.
    l += std::string(8, ' ') + "!";
    EXPECT_EQ(plimtest::EndBlock(), line.Ask(l));
    const std::string a = line.Ask("m!");
    ASSERT_EQ(30u, a.size()) << "a byte 0 in it does not end it";
    EXPECT_EQ("!m", a.substr(0, 2));
    EXPECT_EQ(s.delay, static_cast<unsigned char>(a[2]) * 256 + static_cast<unsigned char>(a[3]));
    EXPECT_EQ('0' + s.sw, a[4]);
    EXPECT_EQ(s.percent, static_cast<unsigned char>(a[5]));
  }
}

TEST_F(UnitSim, RelayFollowsOpenAndCloseAndIsLoggedOnChange) {
  Begin({});
  EXPECT_EQ('X', line.Ask("F!")[1]) << "open at power-up";
  EXPECT_EQ('Y', line.Ask("H!")[1]);
  // A second close changes nothing, so the log below holds a single "closed".
  EXPECT_EQ('Y', line.Ask("H!")[1]);
  EXPECT_EQ('Y', line.Ask("F!")[1]);
  EXPECT_EQ('X', line.Ask("G!")[1]);
  EXPECT_EQ('X', line.Ask("F!")[1]);
  std::vector<std::string> relay;
  for (const auto& l : sim.Log()) {
    if (l.kind == "relay") relay.push_back(l.text);
  }
  EXPECT_EQ((std::vector<std::string>{"closed", "open"}), relay);
}

TEST_F(UnitSim, LogsEveryCommandWithEscapedBytesAndTime) {
  Begin({});
  // Whole seconds only, so this may lie almost a second before the first log entry; the 5 s
  // tolerance below covers that.
  const double before = static_cast<double>(time(nullptr));
  line.Ask("J0007        !");
  // The length of 14 carries the two zero bytes along; \x31 is a printable "1" and appears as such
  // in the log.
  line.Ask(std::string("l\x00\x05\x31\x00        !", 14));
  line.Ask("XYZ!", 300);
  const std::string text = plimtest::ReadFile(sim.logPath());
  EXPECT_NE(std::string::npos, text.find(" cmd J0007\\x20\\x20\\x20\\x20\\x20\\x20\\x20\\x20!\n"));
  EXPECT_NE(std::string::npos, text.find(" cmd l\\x00\\x051\\x00\\x20"));
  const auto cmds = sim.Commands();
  ASSERT_EQ(3u, cmds.size());
  // Parsing the log gives back the exact bytes sent, zeros included.
  EXPECT_EQ(std::string("l\x00\x05\x31\x00        !", 14), cmds[1]);
  EXPECT_EQ("XYZ!", cmds[2]) << "unknown commands are logged, and not answered";
  for (const auto& l : sim.Log()) EXPECT_NEAR(before, l.time, 5.0);
}

}  // namespace
