/*
 * Checks a byte buffer that works as a queue: bytes are added at the end and removed from a start
 * position that moves. The tests follow its size, start and length through growth and removal, and
 * the reports made for bad calls. The fixture presets the answer to assertions so that a report
 * does not wait for input, and compares the number of live heap blocks before and after, so a
 * buffer left undestroyed fails its test. What gets traced depends on the global word debBuffer,
 * which the fixture puts back.
 */
#include "source/b_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "source/b_debug.h"
#include "source/b_mem.h"
#include "tests/source/b_test_util.h"

namespace {

// Reads through B_BufAt, whose offsets count from the current start, so the result is the queue's
// content wherever it lies in the storage.
std::string Held(tagB_Buf *buf) {
  std::string out;
  for (unsigned i = 0; i < buf->uLen; ++i) out += static_cast<char>(B_BufAt(buf, i));
  return out;
}

class ByteBufferTest : public ::testing::Test {
 protected:
  ByteBufferTest() { DebugDoDefaultFor(DEBUG_ASSERT, 1); }
  // Answer 0 brings back the prompt, and 138 is the word with parameter traces off. Both are
  // process-wide, so a change would otherwise leak into later tests. The block count comes last,
  // after the test body has freed its buffers.
  ~ByteBufferTest() override {
    DebugDoDefaultFor(DEBUG_ASSERT, 0);
    debBuffer = 138;
    EXPECT_EQ(live, B_mem_live_blocks());
  }
  // Runs f with the terminal output captured; returns the debug log.
  template <typename F>
  std::string Logged(F f) {
    // Declared before f runs so that the reports land in this directory's log; the log is read
    // while the directory still exists.
    btest::InScratchDir dir;
    ::testing::internal::CaptureStderr();
    f();
    ::testing::internal::GetCapturedStderr();
    return dir.Log();
  }
  // Initialised before the constructor body and the test, so it is the baseline for the check in
  // the destructor.
  int live = B_mem_live_blocks();
};

TEST_F(ByteBufferTest, GrowsBeyondItsNeedByTwenty) {
  tagB_Buf *buf = B_BufCons(nullptr, 0);
  ASSERT_NE(nullptr, buf);
  EXPECT_EQ(100u, buf->size);
  EXPECT_EQ(1, buf->ownRecord);
  std::string bytes(120, 'q');
  // 120 bytes do not fit in the initial 100, so the storage grows to the need plus 20, which is
  // 140.
  EXPECT_EQ(B_BUFFER_OK, B_BufAdd(buf, bytes.data(), 120));
  EXPECT_EQ(140u, buf->size);
  EXPECT_EQ(120u, buf->uLen);
  EXPECT_EQ(B_BUFFER_OK, B_BufGrowTo(buf, 130));  // fits: unchanged
  EXPECT_EQ(140u, buf->size);
  EXPECT_EQ(B_BUFFER_OK, B_BufAdd(buf, "x", 0));
  EXPECT_EQ(120u, buf->uLen);
  B_BufDest(buf);
}

TEST_F(ByteBufferTest, QueueWithAMovingStart) {
  tagB_Buf own;
  // With a record from the caller, B_BufCons returns that same record and sets ownRecord to 0;
  // just the data is allocated.
  ASSERT_EQ(&own, B_BufCons(&own, 12));
  EXPECT_EQ(0, own.ownRecord);
  struct Step {
    const char *add;  // null: remove
    unsigned remove;
    const char *held;
    unsigned start, size;
  } steps[] = {
      {"abcde", 0, "abcde", 0, 12},
      {nullptr, 3, "de", 3, 12},
      {"f", 0, "def", 0, 12},         // fewer held than the start: moved to the front
      {"ghijk", 0, "defghijk", 0, 12},
      {nullptr, 3, "ghijk", 3, 12},
      {"lm", 0, "ghijklm", 3, 12},    // appended after them, the start kept
      {"nopqr", 0, "ghijklmnopqr", 3, 35},  // room for 12 from start 3, plus 20
      {nullptr, 12, "", 0, 35},       // emptied: the start returns to 0
  };
  // The steps build on one another. For "f", the 2 bytes held are fewer than start 3, so they move
  // to the front. For "lm", 5 are held and 3 + 5 + 2 = 10 fits in 12, so nothing moves. "nopqr"
  // needs 3 + 12 = 15, and 20 more makes 35.
  for (const Step &st : steps) {
    if (st.add) {
      EXPECT_EQ(B_BUFFER_OK, B_BufAdd(&own, st.add, static_cast<unsigned>(strlen(st.add))));
    } else {
      EXPECT_EQ(st.remove, B_BufRemove(&own, nullptr, st.remove));
    }
    SCOPED_TRACE(st.held);
    EXPECT_EQ(st.held, Held(&own));
    EXPECT_EQ(st.start, own.start);
    EXPECT_EQ(st.size, own.size);
  }
  char out[4] = {};
  // Of 0x166 just 0x66 is stored, which is 'f'.
  EXPECT_EQ(B_BUFFER_OK, B_BufAddByte(&own, 0x166));  // the low byte
  B_BufAdd(&own, "gh", 2);
  EXPECT_EQ(2u, B_BufRemove(&own, out, 2));
  EXPECT_STREQ("fg", out);
  // A flush forgets the content but keeps the storage, so the size stays at 35.
  B_BufFlush(&own);
  EXPECT_EQ(0u, own.uLen);
  EXPECT_EQ(0u, own.start);
  EXPECT_EQ(35u, own.size);
  B_BufDest(&own);
  EXPECT_EQ(nullptr, own.data);
}

TEST_F(ByteBufferTest, OutOfRangeRequestsAreAssertedAndBounded) {
  tagB_Buf *buf = B_BufCons(nullptr, 4);
  B_BufAdd(buf, "wxyz", 4);
  std::string log = Logged([&] {
    char out[10] = {};
    EXPECT_EQ(0, B_BufAt(buf, 4));
    // After the report the request is cut to the 4 bytes held. The preset answer lets the call go
    // on to this point instead of stopping at the prompt.
    EXPECT_EQ(4u, B_BufRemove(buf, out, 10));
    EXPECT_STREQ("wxyz", out);
  });
  EXPECT_NE(std::string::npos, log.find("MESSAGE   : Incorrect byte requested!\nCONDITION : uOffset < pbuf->uLen\nFILE      : source/b_buffer\n"));
  EXPECT_NE(std::string::npos, log.find("MESSAGE   : Not enough bytes in the buffer!\nCONDITION : uHowMany <= pbuf->uLen\n"));
  EXPECT_EQ(0u, buf->uLen);
  EXPECT_EQ(0u, buf->start);
  B_BufDest(buf);
}

TEST_F(ByteBufferTest, ChecksArgumentAndConsistency) {
  // Claims three bytes with no storage behind them, which the consistency check must catch.
  tagB_Buf broken = {nullptr, 0, 3, 0, 0};
  std::string log = Logged([&] {
    B_BufFlush(nullptr);
    B_BufFlush(&broken);
  });
  EXPECT_NE(std::string::npos, log.find("MESSAGE   : Null!\nCONDITION : pbuf != NULL\n"));
  EXPECT_NE(std::string::npos, log.find("MESSAGE   : Internal inconsistency!\nCONDITION : B_BufTestInternal( pbuf ) >= 0\n"));

  struct Case {
    tagB_Buf buf;
    int result;
  } cases[] = {
      {{nullptr, 0, 0, 0, 0}, 0},
      {{nullptr, 1, 0, 0, 0}, -2},
      {{nullptr, 0, 0, 1, 0}, -2},
      {{reinterpret_cast<unsigned char *>(&broken), 10, 4, 6, 0}, 0},
      {{reinterpret_cast<unsigned char *>(&broken), 10, 5, 6, 0}, -2},
      {{reinterpret_cast<unsigned char *>(&broken), 0xFFFFFFFF, 0xFFFFFFFF, 1, 0}, -2},
  };
  // Start and length together may reach the size but not pass it: 4 + 6 fits in 10, 5 + 6 does
  // not. In the last case 0xFFFFFFFF + 1 wraps to 0 in 32 bits, so a plain sum would look valid.
  // The address of broken serves here merely as a non-null pointer.
  for (const Case &c : cases) EXPECT_EQ(c.result, B_BufTestInternal(&c.buf));
}

TEST_F(ByteBufferTest, ParameterTracesFollowTheWord) {
  struct Case {
    int word;
    bool traced;
  } cases[] = {{138, false}, {10, true}, {0, false}};
  for (const Case &c : cases) {
    debBuffer = c.word;
    // Declared outside the lambda because the expected trace contains the buffer's address. After
    // B_BufDest the pointer is just printed, not followed.
    tagB_Buf *buf = nullptr;
    std::string log = Logged([&] {
      buf = B_BufCons(nullptr, 0);
      B_BufFlush(buf);
      B_BufDest(buf);
    });
    char entry[64];
    snprintf(entry, sizeof entry, ") - B_BufFlush( %p )\n", static_cast<void *>(buf));
    EXPECT_EQ(c.traced, log.find(entry) != std::string::npos) << c.word;
    EXPECT_EQ(c.traced, log.find(") - B_BufCons( (nil), 0 )\n") != std::string::npos);
    EXPECT_EQ(c.traced, log.find(") - B_BufFlush() Ret( void )\n") != std::string::npos);
    EXPECT_EQ(c.traced, log.find(" - source/b_buffer(") != std::string::npos);
  }
}

TEST_F(ByteBufferTest, RecyclingPoolDestroysWhatWasStored) {
  InitB_Buffer();
  EXPECT_EQ(0, nBufRecycleLen);
  ppbufRecycle[0] = B_BufCons(nullptr, 0);
  // Slot 1 gets no buffer, so the cleanup has to get past a gap to reach slot 2.
  ppbufRecycle[2] = B_BufCons(nullptr, 0);
  nBufRecycleLen = 3;
  // Each buffer takes two blocks, the record and its data, so two buffers add four.
  EXPECT_EQ(live + 4, B_mem_live_blocks());
  KillB_Buffer();
  EXPECT_EQ(live, B_mem_live_blocks());
  EXPECT_EQ(nullptr, ppbufRecycle[0]);
  EXPECT_EQ(pchBuffer, B_Buffer());
  EXPECT_EQ(2048u, sizeof pchBuffer);
}

}  // namespace
