// The command exchange: answer framing, the command queue, and the error
// points of SerialReceive and CycleBot against a scripted unit on a pty.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "link/exit_request.h"
#include "link/paths.h"
#include "link/serial.h"
#include "source/b_mem.h"
#include "source/b_stack.h"
#include "station/tvl.h"
#include "tests/station/exchange_fixture.h"
#include "tests/station/pty_unit.h"
#include "tests/support/counting.h"
#include "tests/support/scratch.h"

namespace {

using plimtest::CountOf;
using ptyunit::Block;
using ptyunit::Burst;
using ptyunit::EndBlock;
using ptyunit::OneBurst;
using ptyunit::Reply;

// Builds the string byte by byte, because one made from a plain literal would end at its first
// 0x00. Values above 0x7F, such as 0xD0, keep their bits when narrowed to char.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// Electrical constants as the unit sends them: zener 289 is 01 21, a "!".
const std::string kConstantsAnswer =
    "!M" + Bytes({0x01, 0x21, 0x07, 0xD0, 0x02, 0x30, 0x0D, 0x7A, 0x00, 0x0A, 0x00, 0x0A, 0x00});
// Auto-shutdown: delay 120 s, switch "1", heater 0 %; zero bytes inside.
const std::string kAutoShutdownAnswer =
    "!m" + Bytes({0x00, 0x78, '1', 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}) + EndBlock();

// The controller has an empty port name and is never connected: these tests call its framing and
// queue functions directly. The scratch root is declared before the controller and so is destroyed
// after it, which keeps the log's directory in place for as long as the object that writes there.
class FramingTest : public ::testing::Test {
 protected:
  void SetUp() override { tvl = std::make_unique<Tavrel>("", 3); }
  std::string DebugLog() const { return plimtest::ReadFile(PlimPath(PATH_DEBUGLOG)); }

  plimtest::ScratchRoot root;
  std::unique_ptr<Tavrel> tvl;
};

// A block is 15 bytes, so the sky block plus the end block makes 30. The end block must close
// exactly at the count: 29 and 31 bytes both give 0. The K, V and M answers are complete at 15
// bytes with no end block, while the m answer still needs one.
TEST_F(FramingTest, AnswerIsCompleteByTheBytesReceived) {
  struct Case {
    const char* what;
    std::string bytes;
    int received;  // -1: all of them
    int expected;
  };
  const std::string sky = Block('1', "        1234");
  const Case cases[] = {
      {"nothing yet", "", -1, 0},
      {"a block without its end", sky, -1, 0},
      {"a block and the end block", sky + EndBlock(), -1, 1},
      {"the end block alone", EndBlock(), -1, 1},
      {"the end block still arriving", sky + EndBlock().substr(0, 8), -1, 0},
      {"bytes behind the end block", sky + EndBlock() + "x", -1, 0},
      {"the end block lies beyond the count", sky + EndBlock(), 29, 0},
      {"one block counted of two", sky + EndBlock(), 15, 0},
      {"serial number, no end block", "!K" + std::string(13, '7'), -1, 1},
      {"serial number still arriving", "!K77777", -1, 0},
      {"firmware version, no end block", Block('V', "        5.88"), -1, 1},
      {"constants holding 0x21 and 0x00", kConstantsAnswer, -1, 1},
      {"constants still arriving", kConstantsAnswer.substr(0, 10), -1, 0},
      {"auto-shutdown with zero bytes and end block", kAutoShutdownAnswer, -1, 1},
      {"auto-shutdown without its end block", kAutoShutdownAnswer.substr(0, 15), -1, 0},
      {"no block start at all", std::string(20, 'x'), -1, 0},
      {"a pause right after the next block's start", sky + "!", -1, 0},
      {"text ending in the block start", std::string(14, 'x') + "!", -1, 0},
      {"a later block that is not the end", sky + Block('w', "   12"), -1, 0},
  };
  for (const Case& c : cases) {
    // The count travels beside the pointer because some answers hold zero bytes, where strlen
    // would stop short. A count below the size stands for a partial receive: the later bytes are
    // in memory but must not influence the result.
    int n = c.received >= 0 ? c.received : static_cast<int>(c.bytes.size());
    EXPECT_EQ(tvl->IsCommandComplete(c.bytes.data(), n), c.expected) << c.what;
  }
}

TEST_F(FramingTest, PacketMustStartWithBlockStart) {
  struct Case {
    std::string block;
    int expected;
    const char* logged;
  };
  const Case cases[] = {
      {Block('w', "  5"), 1, "PacketIsOk: Command 'w' (119) is OK\n"},
      {"x1" + std::string(13, ' '), 0, "PacketIsOk: Packet does not start with !\n"},
  };
  for (const Case& c : cases) {
    // Each case starts without a log, so the line found must come from this call.
    remove(PlimPath(PATH_DEBUGLOG));
    EXPECT_EQ(tvl->PacketIsOk(c.block.data()), c.expected) << c.block;
    EXPECT_NE(DebugLog().find(c.logged), std::string::npos) << DebugLog();
  }
}

// The first character of a pair is the command letter, the second the kind of block that has to
// open its answer. The table is indexed from 'A', so "S1" checks that entry 18 holds '1'.
TEST(ExpectingTableTest, NamesTheFirstAnswerBlockOfEachCommand) {
  const char* const pairs[] = {"AN", "BV", "C6", "DE", "ER", "F?", "GX", "HY", "J!", "KK", "L!", "MM",
                               "PQ", "QQ", "S1", "T2", "Vw", "dd", "hh", "l!", "mm", "pp", "qq", "tt",
                               "vv", "z!"};
  int defined = 0;
  for (const char* p : pairs) {
    EXPECT_EQ(expecting[p[0] - 'A'], p[1]) << p[0];
    ++defined;
  }
  // The pairs name distinct letters, none answered by a space. If spaces and pairs together fill
  // the table, every entry outside the list is a space; a command added to the table but not to
  // the list breaks the sum.
  int spaces = 0;
  for (char c : expecting) spaces += c == ' ';
  EXPECT_EQ(spaces + defined, static_cast<int>(sizeof expecting));
  EXPECT_EQ(std::string(endOfCommand), "\x11            0");
}

class QueueTest : public FramingTest {
 protected:
  // Index 0 is the oldest entry. The length is passed in so that zero bytes can be compared too;
  // it must not exceed what was queued. The pointer still belongs to the queue and is not freed
  // here.
  std::string QueuedAt(long i, size_t n) {
    char* copy = nullptr;
    StackAt(&tvl->cmdQueue, i, &copy);
    return std::string(copy, n);
  }
};

TEST_F(QueueTest, TextCommandIsCopiedWithItsTerminator) {
  char command[] = "P0512!";
  tvl->AddToQueue(command);
  strcpy(command, "XXXXX");  // the producer's buffer is gone: the queue owns a copy
  ASSERT_EQ(StackTop(&tvl->cmdQueue), 1);
  // Seven bytes are six of text and the terminator; comparing only six would not notice a missing
  // zero.
  EXPECT_EQ(QueuedAt(0, 7), std::string("P0512!\0", 7));
}

// Byte 1 is zero, so a copy made as text would end after the kind letter, and the 0x21 in byte 5
// would end a copy that stops at the first '!'. Both kinds have to be copied by their fixed size.
TEST_F(QueueTest, BinaryBlockIsCopiedWholeZeroBytesIncluded) {
  for (char kind : {'L', 'l'}) {
    char block[kBinaryCommandCopy] = {};
    block[0] = kind;
    block[1] = 0x00;
    block[2] = 0x78;
    block[5] = 0x21;
    block[13] = '!';
    tvl->AddToQueue(block);
    // The 'L' block is still queued when 'l' is added, so the newest entry is the one below the
    // top.
    EXPECT_EQ(QueuedAt(StackTop(&tvl->cmdQueue) - 1, kBinaryCommandCopy),
              std::string(block, kBinaryCommandCopy))
        << kind;
  }
}

TEST_F(QueueTest, QueueGrowsAndKeepsOrderAndDestructionReleasesEveryCopy) {
  // Counted while the fixture's own controller is alive, so its blocks are in both counts and
  // cancel out.
  int before = B_mem_live_blocks();
  {
    // The inner scope destroys this controller before the second count. Nothing was sent, so the
    // destructor has all 25 copies to free.
    Tavrel other("", 0);
    for (int i = 0; i < 25; ++i) other.AddToQueue(("P" + std::to_string(1000 + i) + "!").c_str());
    ASSERT_EQ(StackTop(&other.cmdQueue), 25);
    for (long i = 0; i < 25; ++i) {
      char* copy = nullptr;
      StackAt(&other.cmdQueue, i, &copy);
      EXPECT_STREQ(copy, ("P" + std::to_string(1000 + i) + "!").c_str());
    }
  }
  EXPECT_EQ(B_mem_live_blocks(), before);
}

class ExchangeTest : public exchangetest::UnitFixture {
 protected:
  // A receive wait for tests that only need the unit to be silent.
  static constexpr int kShortWaitMs = 400;
  void TearDown() override {
    // The wait is set through a free function and not on the controller, so a short wait would
    // carry over into the next test if it were not reset here.
    SerSetReceiveWaitMs(0);
    UnitFixture::TearDown();
  }
};

// Sends `command` and collects its answer as the exchange does.
int SendAndReceive(Tavrel& t, const char* command, char* buffer) {
  // The length comes from strlen, so this helper is for text commands; a binary block would be cut
  // at its first zero byte.
  SerSend(command, static_cast<int>(strlen(command)));
  return t.SerialReceive(buffer, kAnswerBufferLen);
}

TEST_F(ExchangeTest, AnswerIsCollectedWholeWhateverItsBursts) {
  struct Case {
    const char* what;
    int gapMs;
    int receiveCalls;
  };
  // The link reads on while bytes keep coming within 50 ms.
  const Case cases[] = {{"one burst", 0, 1}, {"bursts 20 ms apart", 20, 1}, {"bursts 80 ms apart", 80, 2}};
  const std::string first = Block('1', "        1234");
  for (const Case& c : cases) {
    unit->SetResponder([&](const std::string&) {
      if (c.gapMs == 0) return OneBurst(first + EndBlock());
      return Reply{Burst{0, first}, Burst{c.gapMs, EndBlock()}};
    });
    ClearTraceLog();
    // A starting value of 3 shows a wrongly cleared count as well as a wrongly added point.
    tvl->sharedData.commErrors = 3;
    char answer[kAnswerBufferLen];
    EXPECT_EQ(SendAndReceive(*tvl, "S!", answer), 30) << c.what;
    EXPECT_EQ(std::string(answer, 30), first + EndBlock()) << c.what;
    EXPECT_EQ(CountOf(TraceLog(), "SerReceive: ["), c.receiveCalls) << c.what;
    // Completeness alone proves nothing about the contents: the points stay.
    EXPECT_EQ(tvl->sharedData.commErrors, 3) << c.what;
  }
}

TEST_F(ExchangeTest, BinaryBlockGoesOutAsItsFourteenBytes) {
  char block[kBinaryCommandCopy] = {};
  block[0] = 'l';
  block[1] = 0x00;
  block[2] = 0x78;
  block[3] = '1';
  block[4] = 0x00;
  block[13] = '!';
  tvl->AddToQueue(block);
  tvl->AddToQueue("S!");
  // One call works off both commands in order. The fixture's default responder answers each with
  // the end block alone, which completes the exchange.
  tvl->CycleBot();
  std::vector<std::string> sent = unit->Commands();
  ASSERT_EQ(sent.size(), 2u);
  // Byte 1 is zero, so a length taken with strlen would send the kind letter alone. The unit must
  // see all 14 bytes, and the next command must follow as a separate one.
  EXPECT_EQ(sent[0], std::string(block, kBinaryCommandLen));
  EXPECT_EQ(sent[1], "S!");
}

// The constants carry 0x21, the block start character, among their data and have no end block; the
// auto-shutdown answer carries zero bytes ahead of its end block. Framing misled by either would
// sit out a wait, which the time limit catches.
TEST_F(ExchangeTest, AnswersHoldingZeroBytesOrABangAreAcceptedAtOnce) {
  struct Case {
    const char* command;
    std::string answer;
  };
  const Case cases[] = {{"m!", kAutoShutdownAnswer}, {"M!", kConstantsAnswer}};
  for (const Case& c : cases) {
    unit->SetResponder([&](const std::string&) { return OneBurst(c.answer); });
    tvl->sharedData.commErrors = 4;
    tvl->AddToQueue(c.command);
    // Far less than one 6-second wait.
    EXPECT_LT(Timed([&] { tvl->CycleBot(); }), 2.0) << c.command;
    EXPECT_EQ(tvl->sharedData.commErrors, 0) << c.command;
  }
  // Both values come from the last case, high byte first: 0x01 0x21 is 289 and 0x07 0xD0 is 2000.
  // Decoding that stopped at the 0x21 would get neither.
  EXPECT_EQ(tvl->zenerVoltPC, 289);
  EXPECT_EQ(tvl->ldrMaxRes, 2000);
}

// Points are charged at two stages. Fifteen 'x' and an end block pass the framing, and the decoder
// then rejects them for one point, 5 to 6. With 150 bytes the receive itself fails for two points,
// 5 to 7.
TEST_F(ExchangeTest, ErrorPointsFollowWhatTheDecoderAccepts) {
  struct Case {
    const char* what;
    std::string answer;
    int before;
    int after;
  };
  const Case cases[] = {
      {"a good answer clears the points", Block('1', "        1234") + EndBlock(), 5, 0},
      {"complete garbage costs a point", std::string(15, 'x') + EndBlock(), 5, 6},
      {"an answer of the wrong length costs a point", "x" + EndBlock(), 5, 6},
      {"babble past the buffer costs what silence costs", std::string(150, 'x'), 5, 7},
  };
  for (const Case& c : cases) {
    unit->SetResponder([&](const std::string&) { return OneBurst(c.answer); });
    tvl->sharedData.commErrors = c.before;
    // Zeroed so that a nonzero value afterwards can only come from this cycle having accepted its
    // answer.
    tvl->sharedData.lastUpdate = 0;
    tvl->AddToQueue("S!");
    tvl->CycleBot();
    EXPECT_EQ(tvl->sharedData.commErrors, c.after) << c.what;
    EXPECT_EQ(tvl->sharedData.lastUpdate != 0, c.after == 0) << c.what;
    EXPECT_EQ(StackTop(&tvl->cmdQueue), 0) << c.what;  // never sent again
  }
}

TEST_F(ExchangeTest, SilentUnitCostsTwoWaitsAndTwoPoints) {
  SerSetReceiveWaitMs(kShortWaitMs);
  unit->SetResponder([](const std::string&) { return ptyunit::Silence(); });
  ClearTraceLog();
  tvl->sharedData.commErrors = 1;
  tvl->AddToQueue("S!");
  double seconds = Timed([&] { tvl->CycleBot(); });
  // Two waits of 400 ms make at least 0.8 s. There is no upper limit, since a busy machine can
  // only stretch the time.
  EXPECT_GE(seconds, 2 * kShortWaitMs / 1000.0);
  EXPECT_EQ(tvl->sharedData.commErrors, 3);
  EXPECT_EQ(CountOf(TraceLog(), "SerReceive timeout"), 2);
}

// The late burst comes after 600 ms, when the first 400 ms wait has run out and the second is
// still open: one timeout is logged, and an end block arriving then still completes the answer. A
// failed receive costs two points with two timeouts, one or none; the silent flag tells a unit
// that stopped from one that sent too much.
TEST_F(ExchangeTest, AnswerWithoutItsEndCostsTwoPointsAndSaysWhetherTheUnitFellSilent) {
  SerSetReceiveWaitMs(kShortWaitMs);
  // Longer than one wait: the retry is spent on it.
  const int pastAWait = kShortWaitMs + kShortWaitMs / 2;
  const std::string sky = Block('1', "        1234");
  struct Case {
    const char* what;
    Reply reply;
    int result;  // -1 failed, else the bytes of the answer
    bool silent;
    int timeouts;
  };
  const Case cases[] = {
      {"nothing at all", ptyunit::Silence(), -1, true, 2},
      {"cut short, then nothing", OneBurst(sky.substr(0, 8)), -1, true, 2},
      {"a block, then nothing", OneBurst(sky), -1, true, 2},
      {"babble past the buffer at once", OneBurst(std::string(150, 'x')), -1, false, 0},
      {"babble past the buffer after a spent wait",
       Reply{Burst{0, std::string(60, 'x')}, Burst{pastAWait, std::string(60, 'y')}}, -1, false, 1},
      {"the rest after a spent wait", Reply{Burst{0, sky}, Burst{pastAWait, EndBlock()}}, 30, false, 1},
  };
  for (const Case& c : cases) {
    unit->SetResponder([&](const std::string&) { return c.reply; });
    ClearTraceLog();
    tvl->sharedData.commErrors = 3;
    char answer[kAnswerBufferLen];
    SerSend("S!", 2);
    // Starts as the opposite of the expected value, so the check fails if SerialReceive leaves the
    // flag unwritten.
    bool silent = !c.silent;
    EXPECT_EQ(tvl->SerialReceive(answer, kAnswerBufferLen, &silent), c.result) << c.what;
    EXPECT_EQ(silent, c.silent) << c.what;
    EXPECT_EQ(tvl->sharedData.commErrors, c.result < 0 ? 5 : 3) << c.what;
    EXPECT_EQ(CountOf(TraceLog(), "SerReceive timeout"), c.timeouts) << c.what;
  }
}

TEST_F(ExchangeTest, ExitRequestSendsNothingAndKeepsTheQueue) {
  tvl->AddToQueue("S!");
  tvl->AddToQueue("T!");
  saliendo = SIGHUP;
  tvl->CycleBot();
  // The flag is global. It is cleared before the checks so that neither TearDown nor a later test
  // runs with an exit pending.
  saliendo = 0;
  EXPECT_TRUE(unit->Commands().empty());
  EXPECT_EQ(StackTop(&tvl->cmdQueue), 2);
}

}  // namespace
