// Tagged memory manager.
#include "source/b_mem.h"

#include <malloc.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "source/b_err.h"

BStack mem_stack = {nullptr, 0, 0, 0, 0};
int punt_mall = 0;

namespace {

const char kSource[] = "source/b_mem";
const size_t kHead = B_MEM_HEAD;            // user bytes from the system block
const size_t kSizeWord = kHead - 8;         // the size word from the system block
const size_t kOverhead = B_MEM_OVERHEAD;    // system bytes beyond the n requested
const int kTrackInitial = 640;              // tracking records at first use
const int kTrackGrowBy = 32;                // tracking records added when full
const size_t kBellRequest = 0xFEFEFEFEul;   // a request that rings the bell

static_assert(B_MEM_HEAD >= 8 + B_MEM_SIGN_LEN, "room for the lead signature and size word");
static_assert(B_MEM_HEAD % alignof(std::max_align_t) == 0, "user bytes keep the alignment");

int initialized = 0;
unsigned long uTotalAllocated = 0;
unsigned long uCurrentAllocated = 0;
unsigned long uMaxAllocated = 0;

void Report(const char *message, int line, const char *file, int error) {
  issue_extended_error(message, line, file, B_MOD_BASIC, error);
}

void EnsureTracking() {
  if (initialized) return;
  mem_stack = NewBStackOf(sizeof(Mem_ctrl_struct), kTrackInitial, kTrackGrowBy);
  initialized = 1;
}

unsigned char *LeadOf(const Mem_ctrl_struct &rec) {
  return static_cast<unsigned char *>(rec.address) - kSizeWord;
}
unsigned char *TrailOf(const Mem_ctrl_struct &rec) {
  return static_cast<unsigned char *>(rec.address) + rec.size;
}
bool Intact(const unsigned char *sign) { return memcmp(sign, B_MEM_SIGN, B_MEM_SIGN_LEN) == 0; }

// Signatures and size word of a system block holding n user bytes; the
// padding is zeroed so listings show no stale bytes.
void Frame(unsigned char *sys, size_t n) {
  memset(sys, 0, kSizeWord);
  memcpy(sys, B_MEM_SIGN, B_MEM_SIGN_LEN);
  uint64_t size = static_cast<uint64_t>(n) + 8;
  memcpy(sys + kSizeWord, &size, sizeof size);
  memcpy(sys + kHead + n, B_MEM_SIGN, B_MEM_SIGN_LEN);
}

void Count(long size) {
  uTotalAllocated += static_cast<unsigned long>(size);
  uCurrentAllocated += static_cast<unsigned long>(size);
  if (uMaxAllocated < uCurrentAllocated) uMaxAllocated = uCurrentAllocated;
}

void Uncount(long size, bool total) {
  if (total) uTotalAllocated -= static_cast<unsigned long>(size);
  uCurrentAllocated -= static_cast<unsigned long>(size);
}

// ---- Where each record sits ----
//
// Releasing a block must not cost a search of every live block, nor moving
// every newer record down a place: a configuration of a few megabytes made
// of such releases took minutes. So a released block's record stays where it
// is, marked free, until free records outnumber the live ones and the list
// is packed again (oldest first, as before); and an index keyed on the
// block's address gives its record's slot. The index holds slots only and
// compares the address against the list itself, so a pointer is matched
// against the records alone and nothing is read from a block until it is
// known to be ours (a released one may be unmapped already).

const char kFreeSlot[] = "(released)";  // the file of a record marked free
const int kPackSlack = 640;              // free records tolerated beyond the live ones
const size_t kIndexInitial = 1024;       // index entries at first use (a power of two)
const int kNoSlot = -1;                  // an empty index entry

int liveBlocks = 0;
int *slotIndex = nullptr;   // from the system allocator; kIndexInitial << k entries
size_t indexSize = 0;
size_t indexUsed = 0;
bool indexLost = false;     // the index could not grow: records are searched

// Read in place: every allocation and release looks at a few records. The
// callers keep the slot within the list.
Mem_ctrl_struct *Record(int slot) { return static_cast<Mem_ctrl_struct *>(mem_stack.items) + slot; }
bool IsFree(const Mem_ctrl_struct &rec) { return rec.file == kFreeSlot; }

size_t Home(const void *address) {
  uint64_t h = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)) >> 4) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(h >> 32) & (indexSize - 1);
}

// The index entry holding the slot of `address`'s record, or indexSize.
size_t IndexFind(const void *address) {
  for (size_t i = Home(address);; i = (i + 1) & (indexSize - 1)) {
    if (slotIndex[i] == kNoSlot) return indexSize;
    if (Record(slotIndex[i])->address == address) return i;
  }
}

void IndexPut(int slot) {
  size_t i = Home(Record(slot)->address);
  while (slotIndex[i] != kNoSlot) i = (i + 1) & (indexSize - 1);
  slotIndex[i] = slot;
  ++indexUsed;
}

// Linear probing keeps a key findable only without gaps on its way from its
// home: later entries of the run move back into the hole.
void IndexErase(size_t hole) {
  size_t mask = indexSize - 1;
  for (size_t next = (hole + 1) & mask; slotIndex[next] != kNoSlot; next = (next + 1) & mask) {
    size_t home = Home(Record(slotIndex[next])->address);
    bool stays = hole < next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    slotIndex[hole] = slotIndex[next];
    hole = next;
  }
  slotIndex[hole] = kNoSlot;
  --indexUsed;
}

void DropIndex() {
  free(slotIndex);
  slotIndex = nullptr;
  indexSize = 0;
  indexUsed = 0;
}

// Makes the index anew, at least twice the live blocks large. Without the
// memory for it the records are searched instead, as they always were.
void RebuildIndex(size_t atLeast) {
  if (indexLost) return;
  size_t size = kIndexInitial;
  while (size < 2 * atLeast) size *= 2;
  DropIndex();
  slotIndex = static_cast<int *>(malloc(size * sizeof *slotIndex));
  if (!slotIndex) {
    indexLost = true;
    return;
  }
  indexSize = size;
  for (size_t i = 0; i < size; ++i) slotIndex[i] = kNoSlot;
  for (int slot = 0; slot < BStackTop(&mem_stack); ++slot) {
    if (!IsFree(*Record(slot))) IndexPut(slot);
  }
}

// The list back to exactly the live blocks, oldest first.
void Pack() {
  if (BStackTop(&mem_stack) == liveBlocks) return;
  int to = 0;
  for (int from = 0; from < BStackTop(&mem_stack); ++from) {
    if (IsFree(*Record(from))) continue;
    if (to != from) *Record(to) = *Record(from);
    ++to;
  }
  mem_stack.count = to;
  RebuildIndex(static_cast<size_t>(to));
}

void Track(unsigned char *sys, size_t n, int line, const char *file) {
  Mem_ctrl_struct rec = {sys + kSizeWord, static_cast<long>(n + 8), line, file};
  int before = BStackTop(&mem_stack);
  PushBStack(&mem_stack, &rec);
  Count(rec.size);
  if (BStackTop(&mem_stack) == before) return;  // the list could not grow (reported)
  ++liveBlocks;
  if (indexLost) return;
  if (2 * (indexUsed + 1) > indexSize) {
    RebuildIndex(indexUsed + 1);
  } else {
    IndexPut(before);
  }
}

// The slot of the live record of `address`, or -1; *entry gets its index
// entry.
int SlotOf(const void *address, size_t *entry) {
  *entry = indexSize;
  if (!indexLost) {
    if (indexSize == 0) return -1;
    size_t i = IndexFind(address);
    *entry = i;
    return i == indexSize ? -1 : slotIndex[i];
  }
  for (int slot = BStackTop(&mem_stack) - 1; slot >= 0; --slot) {
    const Mem_ctrl_struct &rec = *Record(slot);
    if (!IsFree(rec) && rec.address == address) return slot;
  }
  return -1;
}

// Marks the record free; free records at the top go at once, so the newest
// live block stays on top. `entry` is its index entry (indexSize without an
// index).
void Untrack(int slot, size_t entry) {
  if (!indexLost) IndexErase(entry);
  *Record(slot) = Mem_ctrl_struct{nullptr, 0, 0, kFreeSlot};
  --liveBlocks;
  while (BStackTop(&mem_stack) > 0 && IsFree(*Record(BStackTop(&mem_stack) - 1))) --mem_stack.count;
  if (BStackTop(&mem_stack) - liveBlocks > liveBlocks + kPackSlack) Pack();
}

void *SystemAlloc(size_t n) { return n > SIZE_MAX - kOverhead ? nullptr : malloc(n + kOverhead); }

void *Allocate(size_t n, int line, const char *file, bool nullFamily) {
  EnsureTracking();
  if (n == kBellRequest) {
    fputc(7, stdout);
  } else if (n == 0) {
    Report(nullFamily ? "B_null_malloc 0 bytes pedidos. De que vais?"
                      : "B_malloc 0 bytes pedidos. De que vais?",
           __LINE__, kSource, B_ERR_BAD_SIZE);
  }
  unsigned char *sys = static_cast<unsigned char *>(SystemAlloc(n));
  if (!sys) {
    if (nullFamily) return nullptr;
    char message[96];
    snprintf(message, sizeof message, "B_malloc overflow: me han pedido %lu bytes.",
             static_cast<unsigned long>(n) + 8);
    Report(message, line, file, B_ERR_NOMEM_MALLOC);
    return nullptr;
  }
  Frame(sys, n);
  Track(sys, n, line, file);
  return sys + kHead;
}

// Takes the block's record out of the tracking list, keyed on the address of
// its size word. Only the pointer's value is used: nothing is read from a
// block until it is known to be ours.
bool Find(void *block, Mem_ctrl_struct *rec) {
  if (!initialized) return false;
  size_t entry;
  int slot = SlotOf(reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(block) - 8), &entry);
  if (slot < 0) return false;
  *rec = *Record(slot);
  Untrack(slot, entry);
  return true;
}

void CheckSigns(const Mem_ctrl_struct &rec, const char *overrun, const char *underrun, int error) {
  bool leadOk = Intact(LeadOf(rec));
  bool trailOk = Intact(TrailOf(rec));
  if (!trailOk) {
    Report(leadOk ? overrun : underrun, rec.line, rec.file, error);
  } else if (!leadOk) {
    Report(underrun, rec.line, rec.file, error);
  }
}

void *Resize(void *block, size_t n, bool nullFamily) {
  if (!block) {
    Report("B_realloc necesita un masaje.", __LINE__, kSource, B_ERR_REALLOC_BADPTR);
    return nullptr;
  }
  if (n == 0) {
    Report(nullFamily ? "B_null_realloc 0 bytes pedidos. De que vais?"
                      : "B_realloc 0 bytes pedidos. De que vais?",
           __LINE__, kSource, B_ERR_BAD_SIZE);
  }
  Mem_ctrl_struct rec;
  if (!Find(block, &rec)) {
    Report("B_realloc one not B_malloced? ", __LINE__, kSource, B_ERR_REALLOC_BADPTR);
    return nullptr;
  }
  Uncount(rec.size, true);
  CheckSigns(rec, "B_realloc: Pointer overrun!", "B_realloc: Pointer underrun!",
             B_ERR_REALLOC_BADPTR);
  unsigned char *sys = n > SIZE_MAX - kOverhead
                           ? nullptr
                           : static_cast<unsigned char *>(realloc(LeadOf(rec), n + kOverhead));
  if (!sys) {
    // The old block is still valid: it stays tracked and counted.
    Track(LeadOf(rec), static_cast<size_t>(rec.size) - 8, rec.line, rec.file);
    if (!nullFamily) Report("Que podemos agregar...", rec.line, rec.file, B_ERR_NOMEM_REALLOC);
    return nullptr;
  }
  Frame(sys, n);
  Track(sys, n, rec.line, rec.file);
  return sys + kHead;
}

char *Duplicate(const char *text, int line, const char *file, bool nullFamily) {
  if (!text) return nullptr;
  size_t bytes = strlen(text) + 1;
  char *copy = static_cast<char *>(Allocate(bytes, line, file, nullFamily));
  if (copy) memcpy(copy, text, bytes);
  return copy;
}

char *DuplicateWide(const char *text, int width, int line, bool nullFamily) {
  if (!text) return nullptr;
  size_t length = strlen(text);
  size_t bytes = length + 1;
  if (width > 0 && static_cast<size_t>(width) > bytes) bytes = static_cast<size_t>(width);
  char *copy = static_cast<char *>(Allocate(bytes, line, kSource, nullFamily));
  if (!copy) return nullptr;
  memset(copy, ' ', bytes);
  memcpy(copy, text, length + 1);
  copy[bytes - 1] = '\0';
  return copy;
}

}  // namespace

void *B_malloc_tagged(size_t n, int line, const char *file) { return Allocate(n, line, file, false); }

void *B_calloc_tagged(size_t n, int line, const char *file) {
  void *block = Allocate(n, line, file, false);
  if (block && n) memset(block, 0, n);
  return block;
}

void *B_null_malloc_tagged(size_t n, int line, const char *file) {
  return Allocate(n, line, file, true);
}

void *B_null_calloc_tagged(size_t n, int line, const char *file) {
  void *block = Allocate(n, line, file, true);
  if (block && n) memset(block, 0, n);
  return block;
}

void *B_realloc(void *block, size_t n) { return Resize(block, n, false); }

void *B_null_realloc(void *block, size_t n) { return Resize(block, n, true); }

char *B_strdup_tagged(const char *text, int line, const char *file) {
  return Duplicate(text, line, file, false);
}

char *B_null_strdup_tagged(const char *text, int line, const char *file) {
  return Duplicate(text, line, file, true);
}

char *B_strndup(const char *text, int width) { return DuplicateWide(text, width, __LINE__, false); }

char *B_null_strndup(const char *text, int width) {
  return DuplicateWide(text, width, __LINE__, true);
}

void B_free(void *block) {
  if (!block) {
    Report("B_free no tira.", __LINE__, kSource, B_ERR_FREE_BADPTR);
    return;
  }
  Mem_ctrl_struct rec;
  if (!Find(block, &rec)) {
    Report("B_free one not B_malloced? ", __LINE__, kSource, B_ERR_FREE_BADPTR);
    return;
  }
  Uncount(rec.size, false);
  CheckSigns(rec, "B_free: Pointer overrun!", "B_free: Pointer underrun!", B_ERR_FREE_BADPTR);
  free(LeadOf(rec));
}

int B_free_all(void) {
  Pack();
  Mem_ctrl_struct rec;
  while (BStackTop(&mem_stack) > 0) {
    PopBStack(&mem_stack, &rec);
    if (!rec.address) {
      Report("B_free_all NULLing?", __LINE__, kSource, B_ERR_FREE_BADPTR);
      continue;
    }
    CheckSigns(rec, "B_free_all: Pointer overrun!", "B_free_all: Pointer underrun!",
               B_ERR_FREE_BADPTR);
    free(LeadOf(rec));
  }
  liveBlocks = 0;
  if (!indexLost) RebuildIndex(0);
  return 0;
}

int B_test_all_pointers(void) {
  Pack();
  for (int i = 0; i < BStackTop(&mem_stack); ++i) {
    const Mem_ctrl_struct &rec = *Record(i);
    if (!rec.address) {
      Report("B_test_all_pointers: Pointer Nulled...", __LINE__, kSource, B_ERR_UNKNOWN);
      continue;
    }
    bool leadOk = Intact(LeadOf(rec));
    if (!leadOk || !Intact(TrailOf(rec))) {
      Report("B_test_all_pointers: ?????Run...", rec.line, rec.file, B_ERR_UNKNOWN);
      return leadOk ? 2 : 1;
    }
  }
  return 0;
}

void B_init_test(void) { punt_mall = liveBlocks; }

void B_do_test(void) {
  if (liveBlocks != punt_mall)
    Report("Error en asignacion de B_mem", __LINE__, kSource, B_ERR_INCONSISTENT);
}

void B_printf_mallocs(void) {
  Pack();
  for (int i = 0; i < BStackTop(&mem_stack); ++i) {
    const Mem_ctrl_struct &rec = *Record(i);
    fprintf(stderr, "B_malloc num(%i): %p, %li, %s line %i:\n\t", i, rec.address, rec.size,
            rec.file ? rec.file : "?", rec.line);
    if (rec.address) fwrite(LeadOf(rec), 1, kSizeWord + rec.size + B_MEM_SIGN_LEN, stderr);
    fputs("\n\n", stderr);
  }
  fflush(stderr);
}

void B_close_memory_manager(void) {
  fputs("\nCerrando el gestor de memoria ....", stdout);
  if (liveBlocks > 0) {
    fputs("\nQuedan B_mallocs sin liberar:\n", stdout);
    fputs("\a\a\a", stdout);
    fflush(stdout);
    B_printf_mallocs();
  } else {
    fputs(" OK.\n", stdout);
  }
  fflush(stdout);
  B_free_all();
  SendBStackToOuterSpace(&mem_stack);
  DropIndex();
  indexLost = false;
}

void B_mem_pack(void) { Pack(); }

void B_sign_it(Mem_ctrl_struct *record) {
  unsigned char *lead = static_cast<unsigned char *>(record->address);
  memcpy(lead, B_MEM_SIGN, B_MEM_SIGN_LEN);
  memcpy(lead + kSizeWord + record->size, B_MEM_SIGN, B_MEM_SIGN_LEN);
}

int B_test_for_the_sign(Mem_ctrl_struct *record) {
  const unsigned char *lead = static_cast<const unsigned char *>(record->address);
  if (!Intact(lead)) return 1;
  if (!Intact(lead + kSizeWord + record->size)) return 2;
  return 0;
}

long coreleft(void) {
  struct mallinfo2 info = mallinfo2();
  size_t free = info.fordblks + info.fsmblks;
  return free > static_cast<size_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(free);
}

unsigned long B_mem_total_allocated(void) { return uTotalAllocated; }
unsigned long B_mem_current_allocated(void) { return uCurrentAllocated; }
unsigned long B_mem_max_allocated(void) { return uMaxAllocated; }
int B_mem_live_blocks(void) { return liveBlocks; }
