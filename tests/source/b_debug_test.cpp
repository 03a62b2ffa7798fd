/*
 * Checks the debug kit: how a text of words becomes a level word, how that word filters asserts,
 * warnings and traces, and what each report writes to the terminal and to the log. Reports go to a
 * log in a scratch directory, with each entry marked by the process id. An assert or warning
 * either takes a preset answer or asks on standard input, and the answer decides between returning
 * and ending the process. Cases that may end the process or replace its input run as death tests,
 * in a child process.
 */
#include "source/b_debug.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "source/b_mem.h"
#include "tests/source/b_test_util.h"
#include "tests/support/planted.h"

// The check macros put this text in the FILE line of their reports, where the macro test looks for
// it.
#define B_DEBUG_SOURCE "tests/b_debug"

using btest::InScratchDir;
using btest::Quote;

namespace {

std::string Pid() { return std::to_string(static_cast<long>(getpid())); }

class DebugKitTest : public ::testing::Test {
 protected:
  // The answers and the log naming are process-wide. Setting them to 0 brings back the prompt and
  // the single debug.log for the next test.
  ~DebugKitTest() override {
    DebugDoDefaultFor(DEBUG_ASSERT, 0);
    DebugDoDefaultFor(DEBUG_WARN, 0);
    DebugDoSetMultipleLogFiles(0);
  }
  InScratchDir dir;
};
using DebugKitDeathTest = DebugKitTest;

// ALL sets the level 10, and a negated kind sets a bit that silences it: 10 + 64 = 74 for TRACE,
// 10 + 128 = 138 for PARAMS. A plain kind clears its bit, so WARN TRACE takes 0x20 and 0x40 from
// 0x1F0 and leaves 0x190. "!ALL" clears bits instead, which turns 0 into ~10, or -11.
TEST(DebugLevelStrTest, AppliesWordsInOrder) {
  struct Case {
    int word;
    const char *text;
    int expected;
  } cases[] = {
      {0, "ALL", 10},
      {0, "ALL !TRACE", 74},
      {0, "ALL !PARAMS", 138},
      {0, "!ALL", -11},
      {0, "NONE ASSERT", 0},
      {7, "   ", 7},
      {7, nullptr, 7},
      {7, "", 7},
      {26, "!!ASSERT", 10},          // a double negation cancels out
      {10, "!  PARAMS", 138},        // spaces may follow the negation
      {10, "!BOGUS PARAMS", 138},    // an unknown word passes the negation on
      {0, "ALLX", 10},               // a name matches as a prefix
      {0, "all", 0},                 // names are case-sensitive
      {10, "!TOFILE", 266},
      {0x1F0, "WARN TRACE", 0x190},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.expected, DebugDoLevelStr(c.word, c.text)) << (c.text ? c.text : "(null)");
  }
}

TEST_F(DebugKitTest, AssertionWritesBlockToLogAndReportToTerminal) {
  // Any preset here other than 2 is returned to the caller without reading input. Two different
  // values, 1 and 3, show that each kind uses its own. The prompt's text is printed even so.
  DebugDoDefaultFor(DEBUG_ASSERT, 1);
  DebugDoDefaultFor(DEBUG_WARN, 3);
  // The two forms differ on purpose: the log has MESSAGE before CONDITION and pads the line to
  // five digits, the terminal has them the other way round and unpadded. A null text prints as
  // "?".
  struct Case {
    int kind;
    const char *message;
    const char *condition;
    int expected;
    const char *log;
    const char *terminal;
  } cases[] = {
      {DEBUG_ASSERT, "Null!", "pDir != NULL", 1,
       "ASSERTION FAILED\nMESSAGE   : Null!\nCONDITION : pDir != NULL\nFILE      : source/b_ini\nLINE      : 00042\n\n",
       "ASSERTION FAILED\nCONDITION : pDir != NULL\nMESSAGE   : Null!\nFILE      : source/b_ini\nLINE      : 42\n\n(C)ontinue\n(A)bort\n"},
      {DEBUG_WARN, nullptr, nullptr, 3,
       "WARNING\nMESSAGE   : ?\nCONDITION : ?\nFILE      : source/b_ini\nLINE      : 00042\n\n",
       "WARNING\nCONDITION : ?\nMESSAGE   : ?\nFILE      : source/b_ini\nLINE      : 42\n\n(C)ontinue\n(A)bort\n"},
  };
  std::string expectedLog;
  for (const Case &c : cases) {
    ::testing::internal::CaptureStderr();
    int answer = c.kind == DEBUG_ASSERT ? DebugDoAssert("source/b_ini", 42, c.message, c.condition)
                                        : DebugDoWarn("source/b_ini", 42, c.message, c.condition);
    EXPECT_EQ(c.terminal, ::testing::internal::GetCapturedStderr());
    EXPECT_EQ(c.expected, answer);
    // Reports are appended, so the log must hold both blocks in order, each with the process id in
    // front.
    expectedLog += Pid() + " - " + c.log;
  }
  EXPECT_EQ(expectedLog, dir.Log());
}

TEST_F(DebugKitTest, TracesWriteLineFormToLog) {
  ::testing::internal::CaptureStderr();
  DebugDoTrace("source/b_buffer", 7, "B_BufFlush( 0x1 )");
  DebugDoParams("source/b_str", 8, "B_FreeString( [x] )");
  // This variant leaves the terminal alone. The two calls above write to both places, but the
  // source name and line reach just the log.
  DebugDoTraceToFile("source/b_dstr", 9, "to file only");
  EXPECT_EQ("[" + Pid() + "]: - B_BufFlush( 0x1 )\n[" + Pid() + "]: - B_FreeString( [x] )\n",
            ::testing::internal::GetCapturedStderr());
  EXPECT_EQ(Pid() + " - source/b_buffer(7) - B_BufFlush( 0x1 )\n" + Pid() +
                " - source/b_str(8) - B_FreeString( [x] )\n" + Pid() +
                " - source/b_dstr(9) - to file only\n",
            dir.Log());
}

TEST_F(DebugKitTest, MultipleLogFlagNamesTheLogByProcessId) {
  // The setter returns the previous value, which is why the first call gives 0 and the second 1.
  EXPECT_EQ(0, DebugDoSetMultipleLogFiles(1));
  DebugDoTraceToFile("f", 1, "m");
  EXPECT_EQ(1, DebugDoSetMultipleLogFiles(0));
  EXPECT_EQ(Pid() + " - f(1) - m\n", plimtest::ReadFile(dir / ("debug." + Pid() + ".log")));
  EXPECT_FALSE(plimtest::FileExists(dir / "debug.log"));
}

TEST_F(DebugKitTest, CheckMacrosTestTheWordBeforeReporting) {
  DebugDoDefaultFor(DEBUG_ASSERT, 1);
  DebugDoDefaultFor(DEBUG_WARN, 1);
  struct Case {
    int word;
    bool asserts, warns, traces, params;
  } cases[] = {
      {0, false, false, false, false},   {1, false, false, false, false},
      {2, true, false, false, false},    {6, true, true, false, false},
      {10, true, true, true, true},      {10 | 0x10, false, true, true, true},
      {10 | 0x20, true, false, true, true}, {138, true, true, true, false},
      {74, true, true, false, true},
  };
  // The level part opens the kinds step by step: 2 allows asserts, 6 adds warnings, 10 adds both
  // traces. A silencing bit then takes out one kind and leaves the rest: 0x10 asserts, 0x20
  // warnings, 0x40 traces, 0x80 parameters.
  for (const Case &c : cases) {
    // A new directory per case keeps the log of one word from satisfying the checks of the next.
    InScratchDir here;
    // The name appears in the expected log, because the macro prints the condition's source text,
    // "never == 1".
    int never = 0;
    ::testing::internal::CaptureStderr();
    B_ASSERT(c.word, never == 1, "a");
    B_WARN(c.word, never == 1, "w");
    B_TRACE(c.word, "t%d", 1);
    B_PARAMS(c.word, "p%d", 2);
    B_ASSERT(c.word, never == 0, "holds");  // a true condition reports nothing
    ::testing::internal::GetCapturedStderr();
    std::string log = here.Log();
    SCOPED_TRACE(c.word);
    EXPECT_EQ(c.asserts, log.find("ASSERTION FAILED\nMESSAGE   : a\nCONDITION : never == 1\nFILE      : tests/b_debug") != std::string::npos);
    EXPECT_EQ(c.warns, log.find("WARNING\nMESSAGE   : w\nCONDITION : never == 1") != std::string::npos);
    EXPECT_EQ(c.traces, log.find(") - t1\n") != std::string::npos);
    EXPECT_EQ(c.params, log.find(") - p2\n") != std::string::npos);
    EXPECT_EQ(std::string::npos, log.find("holds"));
  }
}

TEST(DebugPrintfTest, CutsAtTheBufferAndReturnsIt) {
  std::string big(3000, 'x');
  // A null buffer selects a shared one, which the next such call overwrites: the same pointer
  // reads differently after the second call. The 3000 characters are cut to leave room for the
  // terminator.
  char *shared = DebugPrintf(nullptr, "%s", big.c_str());
  EXPECT_EQ(DEBUG_BUFFER_LEN - 1u, strlen(shared));
  EXPECT_EQ(shared, DebugPrintf(nullptr, "B_BufAt( %p, %ld )", static_cast<void *>(nullptr), 5L));
  EXPECT_STREQ("B_BufAt( (nil), 5 )", shared);
  // The function receives no size, so a caller's buffer has to be DEBUG_BUFFER_LEN bytes long.
  char own[DEBUG_BUFFER_LEN];
  EXPECT_EQ(own, DebugPrintf(own, "%s-%d", "a", 3));
  EXPECT_STREQ("a-3", own);
}

// The prompt reads its answer from standard input, here a file.
void AssertWithInput(const std::string &path, const std::string &input) {
  plimtest::WriteFile(path, input);
  if (!freopen(path.c_str(), "r", stdin)) exit(9);
  DebugDoAssert("source/b_ini", 3, "Null!", "x != NULL");
  exit(7);  // continued
}

TEST_F(DebugKitDeathTest, PromptWaitsForContinueOrAbort) {
  struct Case {
    const char *input;
    int status;  // 7 continued, 1 aborted
  } cases[] = {
      {"c", 7}, {"C\n", 7}, {"xyz\nqc", 7}, {"a", 1}, {"A", 1}, {"b!a c", 1},
      {"", 7},    // end of input continues
      {"zzz", 7}, // skipped characters, then end of input
      {"\xA0", 1},  // á maps to A
  };
  // Characters that are no answer are skipped until the first c or a in either case: "xyz\nqc"
  // continues, and "b!a c" aborts at the a although a c follows.
  for (const Case &c : cases) {
    EXPECT_EXIT(AssertWithInput(dir / "answer", c.input), ::testing::ExitedWithCode(c.status),
                Quote("CONDITION : x != NULL\nMESSAGE   : Null!\n") + ".*" + Quote("(C)ontinue\n(A)bort\n"))
        << "input " << c.input;
  }
  // The block reached the log before each prompt, the aborted ones included.
  std::string log = dir.Log();
  size_t blocks = 0;
  for (size_t at = log.find("ASSERTION FAILED"); at != std::string::npos; at = log.find("ASSERTION FAILED", at + 1))
    ++blocks;
  // The children write to the same log on disk, so the parent finds one block per case even though
  // each child has exited.
  EXPECT_EQ(sizeof cases / sizeof cases[0], blocks);
}

TEST_F(DebugKitDeathTest, PresetAnswersDoNotReadInput) {
  struct Case {
    int kind, preset, status;
  } cases[] = {
      {DEBUG_ASSERT, 2, 1}, {DEBUG_ASSERT, 1, 7}, {DEBUG_ASSERT, 5, 7},
      {DEBUG_WARN, 2, 1},   {DEBUG_WARN, 1, 7},
  };
  for (const Case &c : cases) {
    // The input holds an 'a', which would abort if it were read. After a preset that continues,
    // getchar still finds it and the child exits with 7; status 8 would mean that the prompt
    // consumed it. Preset 2 aborts with 1. The other kind gets answer 1, so using the wrong kind's
    // preset would turn an expected abort into a 7.
    EXPECT_EXIT(
        {
          plimtest::WriteFile(dir / "input", "a");
          if (!freopen((dir / "input").c_str(), "r", stdin)) exit(9);
          DebugDoDefaultFor(c.kind, c.preset);
          DebugDoDefaultFor(c.kind == DEBUG_ASSERT ? DEBUG_WARN : DEBUG_ASSERT, 1);
          if (c.kind == DEBUG_ASSERT) {
            DebugDoAssert("f", 1, "m", "c");
          } else {
            DebugDoWarn("f", 1, "m", "c");
          }
          exit(getchar() == 'a' ? 7 : 8);  // the input is still unread
        },
        ::testing::ExitedWithCode(c.status), "")
        << "kind " << c.kind << " preset " << c.preset;
  }
}

TEST_F(DebugKitTest, UnfreedMallocsListsLiveBlocksInTheLog) {
  // A block has 8 bytes in front of the pointer the caller gets. The list shows the whole block,
  // so 5 bytes appear as size 13 and the address is 8 lower than the returned one.
  void *block = B_malloc_tagged(5, 321, "tests/tag");
  DebugDoUnfreedMallocs();
  char line[128];
  snprintf(line, sizeof line, "Address(%p)\tSize(13)\tSource(tests/tag[321])\n",
           static_cast<void *>(static_cast<char *>(block) - 8));
  std::string log = dir.Log();
  EXPECT_EQ(0u, log.find("\n\n** MALLOCS SIN FREEAR **\n\n"));
  EXPECT_NE(std::string::npos, log.find(line));
  B_free(block);
}

// A FIFO planted as the log would hold every report in its open: the
// report goes to the terminal alone, as for a log that cannot be opened.
TEST_F(DebugKitTest, LogThatIsNoRegularFileIsSkipped) {
  // Opening a FIFO for writing waits until some reader opens it, so a missing check would block
  // the test instead of failing it.
  plimtest::HangGuard guard;
  for (plimtest::Planted p : {plimtest::Planted::kFifo, plimtest::Planted::kDirectory,
                              plimtest::Planted::kLinkToDevice}) {
    ASSERT_TRUE(plimtest::Plant(p, dir / "debug.log"));
    ::testing::internal::CaptureStderr();
    DebugDoTrace("source/b_buffer", 7, "B_BufFlush( 0x1 )");
    DebugDoUnfreedMallocs();
    // The trace still reaches the terminal, while the block list, which goes just to the log,
    // leaves nothing there.
    EXPECT_EQ("[" + Pid() + "]: - B_BufFlush( 0x1 )\n", ::testing::internal::GetCapturedStderr())
        << plimtest::PlantedName(p);
    // The planted item may be a directory, which needs -r. For a link, rm removes the link and not
    // the device it points to.
    std::string rm = "rm -rf '" + (dir / "debug.log") + "'";
    ASSERT_EQ(0, system(rm.c_str()));
  }
}

TEST_F(DebugKitTest, UnfreedMallocsListsOnlyLiveBlocksOldestFirst) {
  void *older = B_malloc_tagged(5, 1, "tests/older");
  void *gone = B_malloc_tagged(5, 2, "tests/gone");
  void *newer = B_malloc_tagged(5, 3, "tests/newer");
  // Freeing the middle one of three blocks must take its entry out of the list while its
  // neighbours stay, in the order they were allocated.
  B_free(gone);
  DebugDoUnfreedMallocs();
  std::string log = dir.Log();
  EXPECT_EQ(std::string::npos, log.find("tests/gone")) << log;
  EXPECT_EQ(std::string::npos, log.find("(released)")) << log;
  EXPECT_LT(log.find("tests/older[1]"), log.find("tests/newer[3]"));
  B_free(older);
  B_free(newer);
}

}  // namespace
