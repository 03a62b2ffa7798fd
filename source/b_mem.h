// Tagged memory manager: blocks framed by signatures, tracked with the source
// place of their request, checked on release and resize.
#ifndef PLIM_SOURCE_B_MEM_H
#define PLIM_SOURCE_B_MEM_H

#include <cstddef>

#include "source/b_stackb.h"

// A block of n user bytes, inside its system block:
//   lead signature "KZR\0" at offset 0, padding, size word (n + 8) at
//   B_MEM_HEAD - 8, user bytes at B_MEM_HEAD, trail signature right after.
// The user bytes keep the system allocator's alignment.
#define B_MEM_SIGN "KZR"
#define B_MEM_SIGN_LEN 4
#define B_MEM_HEAD ((sizeof(long) + B_MEM_SIGN_LEN + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t))
#define B_MEM_OVERHEAD (B_MEM_HEAD + B_MEM_SIGN_LEN)

// Tracking record. While tracked, address is the block's size word (the
// caller's pointer minus 8) and the trail signature lies at address + size.
struct Mem_ctrl_struct {
  void *address;
  long size;  // n + 8
  int line;
  const char *file;  // not copied: a literal
};

// The live blocks, oldest first, among the records of released blocks marked
// free (their file is "(released)"): those are dropped when they come to
// outnumber the live ones, and at once by B_mem_pack.
extern BStack mem_stack;
extern int punt_mall;     // live blocks saved by B_init_test

void *B_malloc_tagged(size_t n, int line, const char *file);
void *B_calloc_tagged(size_t n, int line, const char *file);
void *B_null_malloc_tagged(size_t n, int line, const char *file);
void *B_null_calloc_tagged(size_t n, int line, const char *file);
void *B_realloc(void *block, size_t n);
void *B_null_realloc(void *block, size_t n);
char *B_strdup_tagged(const char *text, int line, const char *file);
char *B_null_strdup_tagged(const char *text, int line, const char *file);
char *B_strndup(const char *text, int width);
char *B_null_strndup(const char *text, int width);
void B_free(void *block);

int B_free_all(void);
int B_test_all_pointers(void);  // 0, or 1 (lead damaged) / 2 (trail damaged)
void B_init_test(void);
void B_do_test(void);
void B_printf_mallocs(void);
void B_close_memory_manager(void);
// Leaves exactly the live blocks in mem_stack, oldest first, for code that
// walks it itself.
void B_mem_pack(void);

// For a record whose address is the block's lead signature.
void B_sign_it(Mem_ctrl_struct *record);
int B_test_for_the_sign(Mem_ctrl_struct *record);  // 1 lead, 2 trail, 0 intact

long coreleft(void);

// The manager's counters.
unsigned long B_mem_total_allocated(void);
unsigned long B_mem_current_allocated(void);
unsigned long B_mem_max_allocated(void);
int B_mem_live_blocks(void);

#define B_malloc(n) B_malloc_tagged((n), __LINE__, __FILE__)
#define B_calloc(n) B_calloc_tagged((n), __LINE__, __FILE__)
#define B_null_malloc(n) B_null_malloc_tagged((n), __LINE__, __FILE__)
#define B_null_calloc(n) B_null_calloc_tagged((n), __LINE__, __FILE__)
#define B_strdup(s) B_strdup_tagged((s), __LINE__, __FILE__)
#define B_null_strdup(s) B_null_strdup_tagged((s), __LINE__, __FILE__)

#endif
