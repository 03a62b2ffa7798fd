/*
 * Checks the generic array that serves as stack and queue. Elements are copied in and out by a
 * fixed byte size, and most tests use one-byte elements so that the content can be compared as
 * text. The arrays are blocks of the tagged memory manager, so some tests also look at their
 * tracking records and the live block count. Functions ending in _null return 0 on failure, while
 * the others report through the error system, normally ending the process.
 */
#include "source/b_stack.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

#include "source/b_err.h"
#include "source/b_mem.h"
#include "tests/source/b_test_util.h"

using btest::FatalReport;

namespace {

// Stacks of one-char elements read as text from the bottom up.
std::string Contents(Stack *s) {
  // Reads up to count, not capacity, so reserved but unused slots do not appear.
  std::string out;
  for (long i = 0; i < s->count; ++i) out += *static_cast<char *>(GiveMeThePointerToElement(s, i));
  return out;
}

void PushText(Stack *s, const char *text, void (*push)(Stack *, const void *)) {
  // Each push copies one byte from p, so the stack must have an element size of 1; the terminator
  // is not pushed.
  for (const char *p = text; *p; ++p) push(s, p);
}

// The tracking record of a block, or null.
const Mem_ctrl_struct *RecordOf(const void *block) {
  for (int i = 0; i < BStackTop(&mem_stack); ++i) {
    auto *rec = static_cast<const Mem_ctrl_struct *>(GiveMeTheBPointerToElement(&mem_stack, i));
    // Records point at the size word, 8 bytes before the pointer the caller holds.
    if (static_cast<const char *>(rec->address) + 8 == block) return rec;
  }
  return nullptr;
}

// Pushing and popping at the same end reverses the order, using opposite ends keeps it. The third
// push exceeds the capacity of 2, so growth is covered too, and each pop returns how many elements
// are left.
TEST(StackTest, ServesAsStackAndAsQueueInBothDirections) {
  struct Case {
    const char *name;
    void (*push)(Stack *, const void *);
    long (*pop)(Stack *, void *);
    const char *out;
  } cases[] = {
      {"LIFO", PushStack, PopStack, "CBA"},
      {"FIFO pushed at the bottom", PushStackFifo, PopStack, "ABC"},
      {"FIFO popped from the bottom", PushStack, PopStackFifo, "ABC"},
      {"both at the bottom", PushStackFifo, PopStackFifo, "CBA"},
  };
  for (const Case &c : cases) {
    Stack s = NewStackOf(1, 2, 2);
    PushText(&s, "ABC", c.push);
    std::string out;
    char e;
    for (long left = 2; left >= 0; --left) {
      EXPECT_EQ(left, c.pop(&s, &e)) << c.name;
      out += e;
    }
    EXPECT_EQ(c.out, out) << c.name;
    SendArrayToOuterSpace(&s);
  }
}

TEST(StackTest, CommandQueueOfPointersKeepsOrder) {
  Stack q = NewStackOf(8, 10, 10);
  const char *commands[] = {"S!", "T!", "C!", "E!"};
  // The element is the pointer itself, so its address is passed. The loop variable is a reference
  // and refers to the array entry, not to a copy.
  for (const char *&c : commands) PushStack(&q, &c);
  const char *out = nullptr;
  for (const char *expected : commands) {
    PopStackFifo(&q, &out);
    EXPECT_EQ(expected, out);
  }
  EXPECT_EQ(0, StackTop(&q));
  SendArrayToOuterSpace(&q);
}

// Positions count from the bottom. Inserting at 3, equal to the count, appends; inserting lower
// shifts the rest up. ABC fills all three slots, so every insertion has to grow by one. The result
// is the new count, which RemoveElement returns itself.
TEST(StackTest, InsertsAndRemovesInTheMiddle) {
  struct Case {
    const char *op;
    long pos;
    const char *after;
    long result;
  } cases[] = {
      {"insert", 1, "AXBC", 4}, {"insert", 3, "ABCX", 4}, {"insert", 0, "XABC", 4},
      {"remove", 1, "AC", 2},   {"remove", 2, "AB", 2},   {"remove", 0, "BC", 2},
  };
  for (const Case &c : cases) {
    Stack s = NewStackOf(1, 3, 0);  // no growth: an insertion must grow by itself
    s.growBy = 1;
    PushText(&s, "ABC", PushStack);
    long result;
    if (std::string(c.op) == "insert") {
      char x = 'X';
      InsertStack(&s, c.pos, &x);
      result = s.count;
    } else {
      result = RemoveElement(&s, c.pos);
    }
    EXPECT_EQ(c.after, Contents(&s)) << c.op << " " << c.pos;
    EXPECT_EQ(c.result, result);
    SendArrayToOuterSpace(&s);
  }
  Stack s = NewStackOf(1, 4, 4);
  PushText(&s, "ABAB", PushStack);
  char b = 'B', z = 'Z';
  // The search starts at the bottom, so the B at 1 is found before the one at 3, and RemoveStack
  // takes out that one only.
  EXPECT_EQ(1, AlreadyInStack(&s, &b));
  EXPECT_EQ(-1, AlreadyInStack(&s, &z));
  RemoveStack(&s, &b);
  EXPECT_EQ("AAB", Contents(&s));
  RemoveStack(&s, &z);
  EXPECT_EQ("AAB", Contents(&s));
  SendArrayToOuterSpace(&s);
}

TEST(StackTest, GrowsByItsStepAndKeepsItsTag) {
  // Both statements must stay on one line: NewStackOf tags the block with the line it is used on,
  // and the test expects that number after the growth.
  Stack s = NewStackOf(8, 10, 10); int line = __LINE__;
  for (long i = 0; i < 10; ++i) PushStack(&s, &i);
  EXPECT_EQ(10, s.capacity);
  long eleven = 10;
  PushStack(&s, &eleven);
  EXPECT_EQ(20, s.capacity);
  EXPECT_EQ(11, StackTop(&s));
  const Mem_ctrl_struct *rec = RecordOf(s.items);
  ASSERT_NE(nullptr, rec);
  EXPECT_EQ(line, rec->line);
  EXPECT_STREQ(__FILE__, rec->file);
  // Twenty slots of 8 bytes plus the 8-byte size word give 168.
  EXPECT_EQ(20 * 8 + 8, rec->size);
  long top;
  StackAt(&s, 10, &top);
  EXPECT_EQ(10, top);
  SendArrayToOuterSpace(&s);
  EXPECT_EQ(nullptr, s.items);
}

// With no elements, the first function releases the array and leaves a null pointer, while
// StackMinimize keeps one slot. The final release must therefore accept a stack without an array.
TEST(StackTest, ShrinksToItsContents) {
  struct Case {
    const char *text;
    void (*shrink)(Stack *);
    long capacity;
    bool array;
  } cases[] = {
      {"", WrapUpTheArrayInBeautifulPaper, 0, false},
      {"ABC", WrapUpTheArrayInBeautifulPaper, 3, true},
      {"", StackMinimize, 1, true},
      {"ABC", StackMinimize, 3, true},
  };
  for (const Case &c : cases) {
    int live = B_mem_live_blocks();
    Stack s = NewStackOf(1, 10, 10);
    PushText(&s, c.text, PushStack);
    c.shrink(&s);
    EXPECT_EQ(c.capacity, s.capacity) << c.text;
    EXPECT_EQ(c.array, s.items != nullptr);
    EXPECT_EQ(c.text, Contents(&s));
    SendArrayToOuterSpace(&s);
    EXPECT_EQ(live, B_mem_live_blocks());
  }
}

TEST(StackTest, NullFamilyReportsFailureByResult) {
  Stack empty = {};
  char a = 'A';
  EXPECT_EQ(0, PushStack_null(&empty, &a));
  EXPECT_EQ(0, InsertStack_null(&empty, 0, &a));
  EXPECT_EQ(0, empty.count);

  Stack s = New_null_StackOf(1, 1, 2);
  ASSERT_NE(nullptr, s.items);
  EXPECT_EQ(1, PushStack_null(&s, &a));
  // The stack is full with one element, so this push first grows it by 2 to a capacity of 3; the
  // new slot is counted but left for the caller to fill.
  EXPECT_EQ(1, PushStack_null(&s, nullptr));  // reserves the slot
  EXPECT_EQ(3, s.capacity);
  *static_cast<char *>(GiveMeThePointerToElement(&s, 1)) = 'B';
  EXPECT_EQ(1, PushStackFifo_null(&s, &a));
  EXPECT_EQ("AAB", Contents(&s));
  EXPECT_EQ(0, GrowBy_null(&s, 0));
  EXPECT_EQ(1, GrowBy_null(&s, 5));
  EXPECT_EQ(8, s.capacity);
  // Arrays made by the null variant carry the library's own file as tag, unlike those of
  // NewStackOf.
  EXPECT_STREQ("source/b_stack", RecordOf(s.items)->file);

  Stack fixed = New_null_StackOf(1, 1, 0);
  EXPECT_EQ(1, PushStack_null(&fixed, &a));
  EXPECT_EQ(0, PushStack_null(&fixed, &a));  // full, and no growth
  EXPECT_EQ(1, fixed.count);

  EXPECT_EQ(1, StackTopDecrement(&s));
  EXPECT_EQ(2, StackTop(&s));
  // Flushing resets the count only; the array and its capacity of 8 remain, and a decrement at
  // zero is refused with 0.
  StackFlush(&s);
  EXPECT_EQ(0, StackTopDecrement(&s));
  EXPECT_EQ(8, s.capacity);
  SendArrayToOuterSpace(&s);
  SendArrayToOuterSpace(&fixed);
}

// With para_debug set the growth report returns, so the push goes on with a full array. The store
// has to notice the bad position itself and report a second time, and the count must stay at 1.
TEST(StackTest, ReportThatReturnsWritesNothingOutsideTheArray) {
  Stack s = NewStackOf(1, 1, 0);
  char a = 'A';
  PushStack(&s, &a);
  para_debug = 1;
  ::testing::internal::CaptureStderr();
  PushStack(&s, &a);
  std::string err = ::testing::internal::GetCapturedStderr();
  para_debug = 0;
  size_t grow = err.find("Debug msg      : Trying to grow the ungrowable");
  size_t store = err.find("Debug msg      : bad pos storeat");
  EXPECT_NE(std::string::npos, grow);
  EXPECT_NE(std::string::npos, store);
  EXPECT_LT(grow, store);
  EXPECT_EQ(1, s.count);
  EXPECT_EQ(1, s.capacity);
  SendArrayToOuterSpace(&s);
}

// The bounds differ by function: StackAt accepts positions up to the capacity,
// GiveMeThePointerToElement only those below the count, and an insertion may go at most to the
// count itself. A zeroed stack that was never created fails in the store, not with the growth
// message. Places are those of the library, so the line is matched as any number.
TEST(StackDeathTest, MisuseIsReported) {
  struct Case {
    const char *name;
    std::function<void()> act;
    const char *message;
    const char *error;
  } cases[] = {
      {"pop empty", [] { Stack s = NewStackOf(1, 2, 2); char c; PopStack(&s, &c); }, "El Stack ha petado en PopStack.", "Stack: l\xA1mite inferior excedido"},
      {"fifo pop empty", [] { Stack s = NewStackOf(1, 2, 2); char c; PopStackFifo(&s, &c); }, "El Stack ha petado en PopStackFifo.", "Stack: l\xA1mite inferior excedido"},
      {"read past capacity", [] { Stack s = NewStackOf(1, 2, 2); char c; StackAt(&s, 2, &c); }, "bad pos stackat", "Mala posici\xA2n"},
      {"write before the bottom", [] { Stack s = NewStackOf(1, 2, 2); char c = 0; StoreAt(&s, -1, &c); }, "bad pos storeat", "Mala posici\xA2n"},
      {"pointer past count", [] { Stack s = NewStackOf(1, 2, 2); GiveMeThePointerToElement(&s, 0); }, " No existe elemento GiveMeThePointerTo...", "Mala posici\xA2n"},
      {"insert above count", [] { Stack s = NewStackOf(1, 2, 2); char c = 0; InsertStack(&s, 1, &c); }, "Te pasaste, Vada Orm No tan arriba (insertstack)", "Stack: l\xA1mite superior excedido"},
      {"remove past count", [] { Stack s = NewStackOf(1, 2, 2); RemoveElement(&s, 0); }, "Non existabuit element in removeElement", "Error desconocido"},
      {"null stack", [] { InitializeStackStruct(nullptr); }, "Passed (Stack*)NULL", "Datos err\xA2neos"},
      {"full without growth", [] { Stack s = NewStackOf(1, 1, 0); char c = 0; PushStack(&s, &c); PushStack(&s, &c); }, "Trying to grow the ungrowable", "Sin memoria"},
      {"queue never created", [] { Stack q = {}; char c = 0; PushStack(&q, &c); }, "bad pos storeat", "Mala posici\xA2n"},
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(c.act(), ::testing::KilledBySignal(SIGABRT), FatalReport(c.message, "source/b_stack", "[0-9]+", c.error))
        << c.name;
  }
}

}  // namespace
