/*
 * Checks the tagged memory manager: its block layout, counters, tracking list and fatal reports.
 * Each allocation is framed by signatures and pushed on mem_stack as a record with address, size,
 * line and file; releases and resizes look the pointer up there and verify the signatures before
 * acting. Misuse aborts the process, so it is exercised in death-test children. The counters and
 * the list are global and outlive a single test, which is why tests compare with values read at
 * their start or call B_free_all first.
 */
#include "source/b_mem.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "source/b_err.h"
#include "tests/source/b_test_util.h"

// Allocation failures are part of what is tested: under the address
// sanitizer an impossible request must give null as it does in production.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

using btest::FatalReport;
using btest::Quote;

namespace {

const int kTagLine = 321;
const char kTagFile[] = "tests/tag";
// On a 64-bit system this is 4611686018427387903; the out-of-memory report below names a number 8
// higher because the size word is counted in the request.
const size_t kImpossible = SIZE_MAX / 4;  // no allocator can give this

char *Alloc(size_t n) { return static_cast<char *>(B_malloc_tagged(n, kTagLine, kTagFile)); }

const Mem_ctrl_struct *Newest() {
  // The list must not be empty. New blocks and resized ones have their record at the top, so this
  // is the record of the last allocation or resize.
  return static_cast<const Mem_ctrl_struct *>(
      GiveMeTheBPointerToElement(&mem_stack, BStackTop(&mem_stack) - 1));
}

// For 10 user bytes the size word in front of them reads 18, as it counts itself but not the
// signatures. The record points at that word, hence p - 8, and the counters move by the same 18.
// The lead signature starts B_MEM_HEAD bytes before the user pointer and the trail signature
// directly after the last user byte.
TEST(TaggedMemoryTest, BlockFramesUserBytesAndCountsThem) {
  using Allocator = void *(*)(size_t, int, const char *);
  struct Case {
    const char *name;
    Allocator allocate;
    bool zeroed;
  } cases[] = {
      {"malloc", B_malloc_tagged, false},
      {"calloc", B_calloc_tagged, true},
      {"null_malloc", B_null_malloc_tagged, false},
      {"null_calloc", B_null_calloc_tagged, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unsigned long current = B_mem_current_allocated();
    unsigned long total = B_mem_total_allocated();
    int live = B_mem_live_blocks();
    unsigned char *p = static_cast<unsigned char *>(c.allocate(10, kTagLine, kTagFile));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t));
    uint64_t sizeWord;
    memcpy(&sizeWord, p - 8, sizeof sizeWord);
    EXPECT_EQ(18u, sizeWord);
    EXPECT_EQ(0, memcmp(p - B_MEM_HEAD, "KZR", 4));
    EXPECT_EQ(0, memcmp(p + 10, "KZR", 4));
    if (c.zeroed) {
      EXPECT_EQ(std::string(10, '\0'), std::string(reinterpret_cast<char *>(p), 10));
    }
    EXPECT_EQ(current + 18, B_mem_current_allocated());
    EXPECT_EQ(total + 18, B_mem_total_allocated());
    EXPECT_GE(B_mem_max_allocated(), B_mem_current_allocated());
    const Mem_ctrl_struct *rec = Newest();
    EXPECT_EQ(p - 8, rec->address);
    EXPECT_EQ(18, rec->size);
    EXPECT_EQ(kTagLine, rec->line);
    EXPECT_STREQ(kTagFile, rec->file);
    EXPECT_EQ(0, B_test_all_pointers());
    B_free(p);
    EXPECT_EQ(current, B_mem_current_allocated());
    EXPECT_EQ(live, B_mem_live_blocks());
  }
}

TEST(TaggedMemoryTest, ResizeKeepsContentAndFirstTag) {
  char *p = Alloc(4);
  memcpy(p, "abcd", 4);
  unsigned long total = B_mem_total_allocated();
  char *q = static_cast<char *>(B_realloc(p, 5000));
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(0, memcmp(q, "abcd", 4));
  // A resize replaces the old amount in the total instead of adding to it: 4 + 8 bytes go out,
  // 5000 + 8 come in.
  EXPECT_EQ(total - 12 + 5008, B_mem_total_allocated());
  EXPECT_EQ(kTagLine, Newest()->line);
  EXPECT_EQ(5008, Newest()->size);
  EXPECT_EQ(0, memcmp(q + 5000, "KZR", 4));
  q = static_cast<char *>(B_null_realloc(q, 3));
  EXPECT_EQ(0, memcmp(q, "abc", 3));
  EXPECT_STREQ(kTagFile, Newest()->file);
  B_free(q);
}

TEST(TaggedMemoryTest, NullFamilyGivesNullWhenTheSystemRefuses) {
  unsigned long current = B_mem_current_allocated();
  int live = B_mem_live_blocks();
  EXPECT_EQ(nullptr, B_null_malloc_tagged(kImpossible, kTagLine, kTagFile));
  // Adding any overhead to SIZE_MAX wraps round to a small number, so this request must be refused
  // and not served with a tiny block.
  EXPECT_EQ(nullptr, B_null_calloc_tagged(SIZE_MAX, kTagLine, kTagFile));
  EXPECT_EQ(live, B_mem_live_blocks());

  char *p = Alloc(6);
  memcpy(p, "kept!", 6);
  EXPECT_EQ(nullptr, B_null_realloc(p, kImpossible));
  // The old block is still valid, tracked and counted.
  EXPECT_STREQ("kept!", p);
  EXPECT_EQ(live + 1, B_mem_live_blocks());
  EXPECT_EQ(current + 14, B_mem_current_allocated());
  B_free(p);
  EXPECT_EQ(current, B_mem_current_allocated());
}

// The block takes the larger of the width and the text length plus one. With ab and width 6 the
// terminator follows the text directly, spaces fill the gap and the sixth byte is zero again;
// width 2 is too small and gives 3 bytes. The expected bytes are compared with an explicit length
// because they contain zeros.
TEST(TaggedMemoryTest, DuplicatesText) {
  struct Case {
    const char *text;
    int width;
    size_t bytes;
    const char *block;
  } cases[] = {
      {"ab", 6, 6, "ab\0  \0"},
      {"ab", 0, 3, "ab\0"},
      {"ab", 2, 3, "ab\0"},
      {"", 1, 1, "\0"},
  };
  for (const Case &c : cases) {
    char *copy = B_strndup(c.text, c.width);
    EXPECT_EQ(std::string(c.block, c.bytes), std::string(copy, c.bytes));
    EXPECT_EQ(static_cast<long>(c.bytes) + 8, Newest()->size);
    EXPECT_STREQ("source/b_mem", Newest()->file);
    B_free(copy);
  }
  char *dup = B_strdup_tagged("hola", kTagLine, kTagFile);
  EXPECT_STREQ("hola", dup);
  EXPECT_EQ(13, Newest()->size);
  B_free(dup);
  // A null text gives a null result here, without a report.
  EXPECT_EQ(nullptr, B_null_strdup_tagged(nullptr, kTagLine, kTagFile));
}

// One misuse with the report it must produce. The act runs in the child process, so the damage it
// does to the heap or the list does not reach the next case.
struct Misuse {
  const char *name;
  std::function<void()> act;
  const char *message;
  bool tagged;  // reported with the block's tag, else with "source/b_mem"
  const char *error;
};

void CheckMisuse(const Misuse &m) {
  std::string file = m.tagged ? kTagFile : "source/b_mem";
  // Reports made with the manager's own place carry a source line that changes with edits there,
  // so any number is accepted.
  std::string line = m.tagged ? std::to_string(kTagLine) : "[0-9]+";
  EXPECT_EXIT(m.act(), ::testing::KilledBySignal(SIGABRT), FatalReport(m.message, file, line, m.error))
      << m.name;
}

// Every corruption stays inside the block's own system allocation (the
// signatures), so only the manager notices it.
TEST(TaggedMemoryDeathTest, MisuseIsReportedWithTheBlocksPlace) {
  const char *freeBad = "Free: mal puntero";
  const char *reallocBad = "Realloc: mal puntero";
  // Static, so that a lambda without captures can name it; its address was never handed out by the
  // manager.
  static int foreign;
  // Where both signatures are damaged, the underrun is reported, so the lead is checked first. The
  // null functions are just as strict about damaged blocks and zero sizes as the others; they
  // differ only when the system refuses memory. Damage and refused requests name the block's tag,
  // while an unknown pointer has no record to take a tag from and is reported with the manager's
  // place.
  Misuse cases[] = {
      {"overrun", [] { char *p = Alloc(10); p[10] = 'x'; B_free(p); }, "B_free: Pointer overrun!", true, freeBad},
      {"underrun", [] { char *p = Alloc(10); p[-static_cast<long>(B_MEM_HEAD)] = 'x'; B_free(p); }, "B_free: Pointer underrun!", true, freeBad},
      {"both ends", [] { char *p = Alloc(3); p[3] = 0; p[-static_cast<long>(B_MEM_HEAD) + 1] = 0; B_free(p); }, "B_free: Pointer underrun!", true, freeBad},
      {"overrun after resize", [] { char *p = static_cast<char *>(B_realloc(Alloc(1), 40)); p[40] = 'x'; B_free(p); }, "B_free: Pointer overrun!", true, freeBad},
      {"resize overrun", [] { char *p = Alloc(8); p[9] = 'x'; B_realloc(p, 16); }, "B_realloc: Pointer overrun!", true, reallocBad},
      {"null resize underrun", [] { char *p = Alloc(8); p[-static_cast<long>(B_MEM_HEAD) + 2] = 'x'; B_null_realloc(p, 16); }, "B_realloc: Pointer underrun!", true, reallocBad},
      {"free all overrun", [] { Alloc(2)[2] = 'y'; B_free_all(); }, "B_free_all: Pointer overrun!", true, freeBad},
      {"double release", [] { char *p = Alloc(10); B_free(p); B_free(p); }, "B_free one not B_malloced? ", false, freeBad},
      // Given back to the system at once (mapped on its own): nothing may be read from it.
      {"double release of a large block", [] { char *p = Alloc(8 << 20); B_free(p); B_free(p); }, "B_free one not B_malloced? ", false, freeBad},
      {"double release among many", [] { char *keep[3000]; for (char *&k : keep) k = Alloc(5); for (char *k : keep) B_free(k); B_free(keep[1234]); }, "B_free one not B_malloced? ", false, freeBad},
      {"inside a block", [] { char *p = Alloc(64); B_free(p + 16); }, "B_free one not B_malloced? ", false, freeBad},
      {"never allocated", [] { B_free(new char[16]); }, "B_free one not B_malloced? ", false, freeBad},
      {"static object", [] { B_free(&foreign); }, "B_free one not B_malloced? ", false, freeBad},
      {"resize released", [] { char *p = Alloc(10); B_free(p); B_realloc(p, 20); }, "B_realloc one not B_malloced? ", false, reallocBad},
      {"null release", [] { B_free(nullptr); }, "B_free no tira.", false, freeBad},
      {"null resize", [] { B_realloc(nullptr, 4); }, "B_realloc necesita un masaje.", false, reallocBad},
      {"zero malloc", [] { B_malloc_tagged(0, kTagLine, kTagFile); }, "B_malloc 0 bytes pedidos. De que vais?", false, "Mal tama\xA4o"},
      {"zero null malloc", [] { B_null_malloc_tagged(0, kTagLine, kTagFile); }, "B_null_malloc 0 bytes pedidos. De que vais?", false, "Mal tama\xA4o"},
      {"zero resize", [] { B_realloc(Alloc(1), 0); }, "B_realloc 0 bytes pedidos. De que vais?", false, "Mal tama\xA4o"},
      {"zero null resize", [] { B_null_realloc(Alloc(1), 0); }, "B_null_realloc 0 bytes pedidos. De que vais?", false, "Mal tama\xA4o"},
      {"out of memory", [] { B_malloc_tagged(kImpossible, kTagLine, kTagFile); }, "B_malloc overflow: me han pedido 4611686018427387911 bytes.", true, "Sin memoria en malloc"},
      {"resize out of memory", [] { B_realloc(Alloc(1), kImpossible); }, "Que podemos agregar...", true, "Sin memoria en realloc"},
      {"count test", [] { B_init_test(); Alloc(1); B_do_test(); }, "Error en asignacion de B_mem", false, "Datos inconsistentes"},
  };
  for (const Misuse &m : cases) CheckMisuse(m);
}

// Both blocks are damaged and the first report aborts, so the tag it shows tells which block was
// visited first.
TEST(TaggedMemoryDeathTest, FreeAllReleasesNewestFirst) {
  EXPECT_EXIT(
      {
        static_cast<char *>(B_malloc_tagged(4, 1, "older"))[4] = 'x';
        char *newer = static_cast<char *>(B_malloc_tagged(4, 2, "newer"));
        newer[4] = 'x';
        B_free_all();
      },
      ::testing::KilledBySignal(SIGABRT), FatalReport("B_free_all: Pointer overrun!", "newer", "2", "Free: mal puntero"));
}

// The scan runs from the oldest record and stops at the first damaged one: the intact block before
// it is passed over, and the damaged block after it must not appear in the report. The return
// value tells the end, 1 for the lead and 2 for the trail, and leaves the child as its exit code.
TEST(TaggedMemoryDeathTest, VerificationFindsTheFirstDamagedBlock) {
  struct Case {
    long offset;  // from the user pointer of a 4-byte block
    int result;
  } cases[] = {
      {4, 2},                                     // trail signature
      {-static_cast<long>(B_MEM_HEAD), 1},        // lead signature
  };
  for (const Case &c : cases) {
    EXPECT_EXIT(
        {
          para_debug = 1;  // the report returns, so the result shows
          char *intact = Alloc(4);
          char *damaged = static_cast<char *>(B_malloc_tagged(4, 99, "damaged"));
          damaged[c.offset] = '!';
          char *later = Alloc(4);
          later[4] = '!';
          int result = B_test_all_pointers();
          (void)intact;
          exit(result);
        },
        ::testing::ExitedWithCode(c.result), FatalReport("B_test_all_pointers: ?????Run...", "damaged", "99", "Error desconocido"));
  }
}

// Releases in any order, among resizes: what stays tracked is exactly the
// live blocks, oldest first, each with its own tag, and the checks still see
// every one of them.
TEST(TaggedMemoryTest, ReleaseInAnyOrderKeepsTheLiveBlocksOldestFirst) {
  // Blocks left by earlier tests would add to the counts below, so the list is emptied first.
  B_free_all();
  const int n = 5000;
  std::vector<char *> blocks;
  for (int i = 0; i < n; ++i) blocks.push_back(static_cast<char *>(B_malloc_tagged(1 + i % 40, i, kTagFile)));
  std::vector<int> order(n);
  // 7919 shares no factor with 5000, so each index comes up exactly once, and the largest product,
  // about 39.6 million, fits in an int.
  for (int i = 0; i < n; ++i) order[i] = (i * 7919) % n;  // a fixed shuffle (7919 is prime)
  std::vector<bool> live(n, true);
  unsigned long current = B_mem_current_allocated();
  for (int k = 0; k < n; ++k) {
    int i = order[k];
    if (i % 5 == 0) continue;  // kept
    if (i % 5 == 1) {
      // Resized, then released: the record moved to the top meanwhile.
      blocks[i] = static_cast<char *>(B_realloc(blocks[i], 100));
      // Index 41 starts with 2 bytes: the resize adds 98 and the release takes 100 + 8, a net loss
      // of 10, which is what its allocation had added.
      current += 100 - (1 + i % 40);
    }
    B_free(blocks[i]);
    current -= (i % 5 == 1 ? 100 : 1 + i % 40) + 8;
    live[i] = false;
  }
  EXPECT_EQ(current, B_mem_current_allocated());
  EXPECT_EQ(n / 5, B_mem_live_blocks());
  EXPECT_EQ(0, B_test_all_pointers());
  // The number of live blocks is right before this call, but the slots of the list are compared
  // one by one only after packing, when they must hold live records and nothing else.
  B_mem_pack();
  ASSERT_EQ(n / 5, BStackTop(&mem_stack));
  int slot = 0;
  for (int i = 0; i < n; ++i) {
    // The slot advances for kept blocks only, so slot 0 belongs to index 0, slot 1 to index 5, and
    // so on; the line number serves as the block's identity.
    if (!live[i]) continue;
    auto *rec = static_cast<const Mem_ctrl_struct *>(GiveMeTheBPointerToElement(&mem_stack, slot++));
    ASSERT_EQ(blocks[i] - 8, rec->address) << i;
    EXPECT_EQ(i, rec->line);
    EXPECT_EQ(1 + i % 40 + 8, rec->size);
  }
  for (int i = 0; i < n; i += 5) B_free(blocks[i]);
  EXPECT_EQ(0, B_mem_live_blocks());
}

// B_free_all empties the list but does not lower the current amount, so that counter need not be
// zero when no block is live.
TEST(TaggedMemoryTest, FreeAllLeavesTheCounters) {
  Alloc(7);
  Alloc(9);
  unsigned long current = B_mem_current_allocated();
  EXPECT_EQ(0, B_free_all());
  EXPECT_EQ(0, B_mem_live_blocks());
  EXPECT_EQ(current, B_mem_current_allocated());
}

TEST(TaggedMemoryTest, SignaturesOfARecordAddressedAtTheLead) {
  unsigned char block[B_MEM_HEAD + 6 + B_MEM_SIGN_LEN] = {};
  // This record points at the lead signature itself, not at the size word as the tracked ones do.
  // The size of 14 stands for 6 user bytes plus 8.
  Mem_ctrl_struct rec = {block, 14, 0, "x"};
  B_sign_it(&rec);
  EXPECT_EQ(0, memcmp(block, "KZR", 4));
  EXPECT_EQ(0, memcmp(block + B_MEM_HEAD + 6, "KZR", 4));
  EXPECT_EQ(0, B_test_for_the_sign(&rec));
  // The fourth byte is the zero that ends the signature, so it is part of the comparison. Damaging
  // the lead as well changes the result to 1, since the lead is examined first.
  block[B_MEM_HEAD + 6 + 3] = 'x';
  EXPECT_EQ(2, B_test_for_the_sign(&rec));
  block[1] = 'x';
  EXPECT_EQ(1, B_test_for_the_sign(&rec));
}

TEST(TaggedMemoryTest, ListingAndClosingShowLiveBlocks) {
  B_free_all();
  char *p = Alloc(3);
  memcpy(p, "abc", 3);
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // Closing lists the remaining block on stderr and releases it, so p must not be freed
  // afterwards.
  B_close_memory_manager();
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("\nCerrando el gestor de memoria ....\nQuedan B_mallocs sin liberar:\n\a\a\a", out);
  char head[128];
  snprintf(head, sizeof head, "B_malloc num(0): %p, 11, tests/tag line 321:\n\t", static_cast<void *>(p - 8));
  ASSERT_EQ(0u, err.find(head));
  // The raw block: lead signature through trail signature, size word included.
  std::string raw = err.substr(strlen(head));
  ASSERT_EQ(B_MEM_HEAD + 3 + 4 + 2, raw.size());
  EXPECT_EQ(std::string("KZR\0", 4), raw.substr(0, 4));
  // The size word is 3 + 8 = 11, stored with its lowest byte first in the 8 bytes just before the
  // text.
  EXPECT_EQ(std::string("\x0b\0\0\0\0\0\0\0", 8), raw.substr(B_MEM_HEAD - 8, 8));
  EXPECT_EQ(std::string("abcKZR\0\n\n", 9), raw.substr(B_MEM_HEAD));
  EXPECT_EQ(0, B_mem_live_blocks());
  EXPECT_EQ(nullptr, mem_stack.items);

  // The tracking list grows again from nothing.
  p = Alloc(1);
  EXPECT_EQ(32, mem_stack.capacity);
  B_free(p);
  ::testing::internal::CaptureStdout();
  B_close_memory_manager();
  EXPECT_EQ("\nCerrando el gestor de memoria .... OK.\n", ::testing::internal::GetCapturedStdout());
}

}  // namespace
