/*
 * Drives a stack of fixed-size elements through growth, search, removal and misuse. Tests push
 * entries whose payloads are letters and compare what is left as a short string, so a wrong shift
 * or a lost element shows up as a wrong letter. The first three tests release their stacks with
 * SendBStackToOuterSpace; the misuse cases run in a child process, because a rejected call aborts
 * instead of returning.
 */
#include "source/b_stackb.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>

#include "tests/source/b_test_util.h"

using btest::FatalReport;

namespace {

// No padding: elements compare over their whole size.
struct Entry {
  long key;
  long payload;
};

// Reads from bottom to top without popping, so a test can look at the stack between two steps.
std::string Contents(BStack *s) {
  std::string out;
  for (int i = 0; i < BStackTop(s); ++i)
    out += static_cast<char>(static_cast<Entry *>(GiveMeTheBPointerToElement(s, i))->payload);
  return out;
}

TEST(BasicStackTest, PushesPopsAndGrowsByItsStep) {
  struct Case {
    // A push onto a full stack adds growBy to the capacity: 2/3 with six pushes goes 2, 5, 8, and
    // 0/4 has to grow on the very first push.
    int initial, growBy, pushes, capacity;
  } cases[] = {{2, 3, 2, 2}, {2, 3, 3, 5}, {2, 3, 6, 8}, {0, 4, 1, 4}, {0, 4, 5, 8}};
  for (const Case &c : cases) {
    BStack s = NewBStackOf(sizeof(Entry), c.initial, c.growBy);
    for (int i = 0; i < c.pushes; ++i) {
      Entry e = {i, 'a' + i};
      PushBStack(&s, &e);
    }
    EXPECT_EQ(c.capacity, s.capacity) << c.initial << "/" << c.growBy << "/" << c.pushes;
    EXPECT_EQ(c.pushes, BStackTop(&s));
    std::string popped;
    Entry e;
    while (BStackTop(&s) > 0) {
      int left = PopBStack(&s, &e);
      EXPECT_EQ(left, BStackTop(&s));
      popped += static_cast<char>(e.payload);
    }
    // Pops yield the newest letter first, so the reversed text must equal the first c.pushes
    // letters.
    EXPECT_EQ(std::string("abcdef", c.pushes), std::string(popped.rbegin(), popped.rend()));
    SendBStackToOuterSpace(&s);
    EXPECT_EQ(nullptr, s.items);
    EXPECT_EQ(0, s.capacity);
  }
}

TEST(BasicStackTest, TakesTheNewestMatchingKey) {
  BStack s = NewBStackOf(sizeof(Entry), 4, 4);
  for (Entry e : {Entry{1, 'a'}, Entry{2, 'b'}, Entry{1, 'c'}, Entry{3, 'd'}}) PushBStack(&s, &e);
  Entry key = {1, 0};
  // The comparison covers the leading sizeof key.key bytes, but the whole element is copied into
  // key, which turns the payload from 0 into 'c'. The element also leaves the stack, so the next
  // call with key 1 gets 'a'.
  TakeBPointer(&s, &key, sizeof key.key);
  EXPECT_EQ('c', key.payload);
  EXPECT_EQ("abd", Contents(&s));
  key = {1, 0};
  TakeBPointer(&s, &key, sizeof key.key);
  EXPECT_EQ('a', key.payload);
  key = {7, 'z'};
  TakeBPointer(&s, &key, sizeof key.key);  // absent: nothing changes
  EXPECT_EQ('z', key.payload);
  EXPECT_EQ("bd", Contents(&s));
  SendBStackToOuterSpace(&s);
}

TEST(BasicStackTest, RemovesByValueAndByPosition) {
  BStack s = NewBStackOf(sizeof(Entry), 8, 8);
  for (Entry e : {Entry{1, 'a'}, Entry{2, 'b'}, Entry{3, 'c'}, Entry{2, 'b'}, Entry{5, 'e'}}) PushBStack(&s, &e);
  Entry two = {2, 'b'};
  RemoveBStack(&s, &two);  // the lowest equal one
  EXPECT_EQ("acbe", Contents(&s));
  EXPECT_EQ(2, static_cast<Entry *>(GiveMeTheBPointerToElement(&s, 2))->key);
  // The result is the number of elements left: four become three.
  EXPECT_EQ(3, RemoveBElement(&s, 1));
  EXPECT_EQ("abe", Contents(&s));
  EXPECT_EQ(2, RemoveBElement(&s, 2));  // the top: nothing moves
  EXPECT_EQ("ab", Contents(&s));
  Entry absent = {9, 'z'};
  RemoveBStack(&s, &absent);
  EXPECT_EQ("ab", Contents(&s));
  SendBStackToOuterSpace(&s);
}

TEST(BasicStackDeathTest, MisuseIsReported) {
  struct Case {
    const char *name;
    std::function<void()> act;
    const char *message;
    const char *error;
  } cases[] = {
      {"pop empty", [] { BStack s = NewBStackOf(4, 2, 2); int v; PopBStack(&s, &v); }, "PopBStack hace \xA1Puf!", "Stack: l\xA1mite inferior excedido"},
      {"full without growth", [] { BStack s = NewBStackOf(4, 1, 0); int v = 1; PushBStack(&s, &v); PushBStack(&s, &v); }, "Mala pos en BStoreAt", "Mala posici\xA2n"},
      {"read past capacity", [] { BStack s = NewBStackOf(4, 2, 2); int v; BStackAt(&s, 2, &v); }, "Mala pos en BStackAt", "Mala posici\xA2n"},
      {"pointer past count", [] { BStack s = NewBStackOf(4, 2, 2); GiveMeTheBPointerToElement(&s, 0); }, " No existe elemento GiveMeTheBPointerTo...", "Mala posici\xA2n"},
      {"negative position", [] { BStack s = NewBStackOf(4, 2, 2); int v = 1; PushBStack(&s, &v); RemoveBElement(&s, -1); }, "Non existabuit element in removeBElement", "Error desconocido"},
      {"key too long", [] { BStack s = NewBStackOf(4, 2, 2); long key = 0; TakeBPointer(&s, &key, 8); }, "TakeBPointer: size is greater than size of element.", "Error desconocido"},
  };
  for (const Case &c : cases) {
    // The line number is matched as any digits, so moving code within the stack source does not
    // break these cases.
    EXPECT_EXIT(c.act(), ::testing::KilledBySignal(SIGABRT), FatalReport(c.message, "source/b_stackb", "[0-9]+", c.error))
        << c.name;
  }
}

}  // namespace
