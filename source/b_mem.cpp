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

void Track(unsigned char *sys, size_t n, int line, const char *file) {
  Mem_ctrl_struct rec = {sys + kSizeWord, static_cast<long>(n + 8), line, file};
  PushBStack(&mem_stack, &rec);
  Count(rec.size);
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
  rec->address = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(block) - 8);
  int before = BStackTop(&mem_stack);
  TakeBPointer(&mem_stack, rec, sizeof rec->address);
  return BStackTop(&mem_stack) != before;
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
    PushBStack(&mem_stack, &rec);
    Count(rec.size);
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
  return 0;
}

int B_test_all_pointers(void) {
  for (int i = 0; i < BStackTop(&mem_stack); ++i) {
    const Mem_ctrl_struct &rec =
        *static_cast<const Mem_ctrl_struct *>(GiveMeTheBPointerToElement(&mem_stack, i));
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

void B_init_test(void) { punt_mall = BStackTop(&mem_stack); }

void B_do_test(void) {
  if (BStackTop(&mem_stack) != punt_mall)
    Report("Error en asignacion de B_mem", __LINE__, kSource, B_ERR_INCONSISTENT);
}

void B_printf_mallocs(void) {
  for (int i = 0; i < BStackTop(&mem_stack); ++i) {
    const Mem_ctrl_struct &rec =
        *static_cast<const Mem_ctrl_struct *>(GiveMeTheBPointerToElement(&mem_stack, i));
    fprintf(stderr, "B_malloc num(%i): %p, %li, %s line %i:\n\t", i, rec.address, rec.size,
            rec.file ? rec.file : "?", rec.line);
    if (rec.address) fwrite(LeadOf(rec), 1, kSizeWord + rec.size + B_MEM_SIGN_LEN, stderr);
    fputs("\n\n", stderr);
  }
  fflush(stderr);
}

void B_close_memory_manager(void) {
  fputs("\nCerrando el gestor de memoria ....", stdout);
  if (BStackTop(&mem_stack) > 0) {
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
}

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
int B_mem_live_blocks(void) { return BStackTop(&mem_stack); }
