// Stack: a growable array of fixed-size elements in a tagged block.
#include "source/b_stack.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "source/b_err.h"
#include "source/b_mem.h"

namespace {

// Implements a growable array that serves as stack, queue and indexed list. Pushes and inserts
// first grow a full array, then check that the slot exists, and only then raise the count and
// store. Inserts and removals inside the array shift the elements above the position through
// OpenAt and CloseAt. Growth takes two paths: the plain functions resize the block through Resize,
// while the _null ones go through Replace, which copies into a new block. Either can move the
// array, so element pointers must be fetched again afterwards.
const char kSource[] = "source/b_stack";

void Report(const char *message, int line, int error) {
  issue_extended_error(message, line, kSource, B_MOD_BASIC, error);
}

// Bytes of n elements; SIZE_MAX (a request the memory manager refuses) when
// it does not fit.
size_t Bytes(long n, unsigned elementSize) {
  size_t bytes;
  // The sign is tested before the cast, because a negative n cast to size_t would become a huge
  // count.
  if (n < 0 || __builtin_mul_overflow(static_cast<size_t>(n), static_cast<size_t>(elementSize), &bytes))
    return SIZE_MAX;
  return bytes;
}

unsigned char *Slot(const Stack *s, long i) {
  return static_cast<unsigned char *>(s->items) + static_cast<size_t>(i) * s->elementSize;
}

bool InArray(const Stack *s, long i) { return s->items && i >= 0 && i < s->capacity; }

// Elements [i, count) one place up (the count not yet raised).
void OpenAt(Stack *s, long i) {
  // With count 5 and i 2, elements 2 to 4 move to 3 to 5. The ranges overlap, hence memmove. Slot
  // count must exist already, so callers check it with InArray first.
  if (i < s->count) memmove(Slot(s, i + 1), Slot(s, i), Bytes(s->count - i, s->elementSize));
}

// Element i out: the elements above it one place down, the count lowered.
void CloseAt(Stack *s, long i) {
  // With count 5 and i 1, the three elements 2 to 4 move to 1 to 3. Removing the top moves
  // nothing.
  if (i < s->count - 1)
    memmove(Slot(s, i), Slot(s, i + 1), Bytes(s->count - 1 - i, s->elementSize));
  --s->count;
}

// Resizes an existing array to capacity elements through the plain family.
void Resize(Stack *s, long capacity) {
  if (capacity <= 0) {
    SendArrayToOuterSpace(s);
    return;
  }
  void *grown = B_realloc(s->items, Bytes(capacity, s->elementSize));
  // The fields still describe the old array after a failure, so a caller that needs a new slot has
  // to check for it, as PushStack does with InArray.
  if (!grown) return;
  s->items = grown;
  s->capacity = capacity;
  // A shrink drops elements from the top: count 8 resized to capacity 6 leaves count 6.
  if (s->count > capacity) s->count = capacity;
}

// Moves the array into a new block of capacity elements (_null family).
int Replace(Stack *s, long capacity, int line) {
  void *fresh = B_null_malloc_tagged(Bytes(capacity, s->elementSize), line, kSource);
  // Nothing in the stack has changed yet, so a failed request leaves the old array and its
  // elements usable.
  if (!fresh) return 0;
  long keep = s->count < capacity ? s->count : capacity;
  if (s->items) {
    if (keep > 0) memcpy(fresh, s->items, Bytes(keep, s->elementSize));
    B_free(s->items);
  }
  s->items = fresh;
  s->capacity = capacity;
  s->count = keep;
  return 1;
}

}  // namespace

Stack NewStackOfInternal(unsigned elementSize, unsigned initial, int growBy, int line, const char *file) {
  Stack s = {nullptr, 0, 0, elementSize, growBy};
  if (initial != 0) {
    s.items = B_malloc_tagged(Bytes(initial, elementSize), line, file);
    // Capacity stays 0 without a block, so the first PushStack sees a full array and tries to grow
    // it.
    if (s.items) s.capacity = initial;
  }
  return s;
}

Stack New_null_StackOfInternal(unsigned elementSize, unsigned initial, int growBy, int line,
                               const char *file) {
  Stack s = {nullptr, 0, 0, elementSize, growBy};
  if (initial != 0) {
    s.items = B_null_malloc_tagged(Bytes(initial, elementSize), line, file);
    s.capacity = initial;
  }
  return s;
}

// Wraps items without copying them. Resizing and releasing pass this pointer to the memory
// manager, so it must be a tagged block if the stack is to do either.
Stack MakeThisAStack(unsigned capacity, long count, int elementSize, int growBy, void *items) {
  Stack s = {items, static_cast<long>(capacity), count, static_cast<unsigned>(elementSize), growBy};
  return s;
}

void InitializeStackStruct(Stack *s) {
  if (!s) {
    Report("Passed (Stack*)NULL", __LINE__, B_ERR_BAD_DATA);
    return;
  }
  *s = Stack{nullptr, 0, 0, 0, 0};
}

// elementSize and growBy survive, so a later PushStack can start a new array.
void SendArrayToOuterSpace(Stack *s) {
  if (s->items) B_free(s->items);
  s->items = nullptr;
  s->capacity = 0;
  s->count = 0;
}

void WrapUpTheArrayInBeautifulPaper(Stack *s) {
  if (s->count == 0) {
    if (s->items) B_free(s->items);
    s->items = nullptr;
    s->capacity = 0;
  } else if (s->count < s->capacity && s->items) {
    Resize(s, s->count);
  }
}

void StackMinimize(Stack *s) {
  // One slot is the minimum, so an emptied stack keeps its array, which PushStack_null requires.
  // WrapUpTheArrayInBeautifulPaper releases it instead.
  if (s->count < s->capacity) Replace(s, s->count > 1 ? s->count : 1, __LINE__);
}

void GrowBy(Stack *s, int n) {
  if (s->items) {
    if (n == 0) Report("Trying to grow the ungrowable", __LINE__, B_ERR_NOMEM);
    // A negative n shrinks the array: capacity 10 and n -4 give 6. A result of zero or below
    // releases it in Resize.
    Resize(s, s->capacity + n);
  } else if (n > 0) {
    s->items = B_malloc_tagged(Bytes(n, s->elementSize), __LINE__, kSource);
    s->capacity = s->items ? n : 0;
    s->count = 0;
  }
}

int GrowBy_null(Stack *s, int n) {
  if (n == 0) return 0;
  if (s->items) {
    long capacity = s->capacity + n;
    // Unlike GrowBy, a shrink to zero or below is refused and the array stays.
    return capacity > 0 ? Replace(s, capacity, __LINE__) : 0;
  }
  if (n < 0) return 0;
  s->count = 0;
  return Replace(s, n, __LINE__);
}

void StackAt(Stack *s, long i, void *dst) {
  // The limit is the capacity, not the count, so slots above the top can be read too.
  if (!InArray(s, i)) {
    Report("bad pos stackat", __LINE__, B_ERR_BAD_POS);
    return;
  }
  if (dst) memcpy(dst, Slot(s, i), s->elementSize);
}

void StoreAt(Stack *s, long i, const void *src) {
  if (!InArray(s, i)) {
    Report("bad pos storeat", __LINE__, B_ERR_BAD_POS);
    return;
  }
  // A null source leaves the slot as it is (a reserved slot).
  if (src) memcpy(Slot(s, i), src, s->elementSize);
}

void *GiveMeThePointerToElement(Stack *s, long i) {
  // Stricter than StackAt: the element must be in use, not merely inside the array.
  if (i < 0 || i >= s->count || !InArray(s, i)) {
    Report(" No existe elemento GiveMeThePointerTo...", __LINE__, B_ERR_BAD_POS);
    return nullptr;
  }
  return Slot(s, i);
}

int StackTop(Stack *s) { return s->count > INT_MAX ? INT_MAX : static_cast<int>(s->count); }

void StackTopReset(Stack *s) { s->count = 0; }

void StackFlush(Stack *s) { s->count = 0; }

int StackTopDecrement(Stack *s) {
  if (s->count <= 0) return 0;
  --s->count;
  return 1;
}

int AlreadyInStack(Stack *s, const void *element) {
  // Elements are compared as raw bytes, padding included, and the lowest match wins. The INT_MAX
  // bound keeps the position within the return type.
  for (long i = 0; i < s->count && i <= INT_MAX; ++i) {
    if (memcmp(Slot(s, i), element, s->elementSize) == 0) return static_cast<int>(i);
  }
  return -1;
}

void PushStack(Stack *s, const void *src) {
  if (s->count == s->capacity) GrowBy(s, s->growBy);
  if (s->count == LONG_MAX) {
    Report("Te pasaste, Vada Rerado (pushstack)", __LINE__, B_ERR_STACK_OVER);
    return;
  }
  long slot = s->count;
  // The count rises only with a slot to store into.
  if (!InArray(s, slot)) {
    // The slot is outside the array here, so StoreAt stores nothing and is called for its report.
    StoreAt(s, slot, src);
    return;
  }
  ++s->count;
  StoreAt(s, slot, src);
}

int PushStack_null(Stack *s, const void *src) {
  if (!s->items) return 0;
  // A growBy of 0 makes the stack fixed in size: once full, each push returns 0 and changes
  // nothing.
  if (s->count == s->capacity && !GrowBy_null(s, s->growBy)) return 0;
  if (s->count == LONG_MAX) {
    Report("Te pasaste, Vada Rerado (pushstack_null)", __LINE__, B_ERR_STACK_OVER);
    return 0;
  }
  long slot = s->count++;
  StoreAt(s, slot, src);
  return 1;
}

long PopStack(Stack *s, void *dst) {
  if (s->count <= 0) {
    Report("El Stack ha petado en PopStack.", __LINE__, B_ERR_STACK_UNDER);
    return s->count;
  }
  StackAt(s, s->count - 1, dst);
  return --s->count;
}

// Inserting at the bottom moves every stored element up, so the cost rises with the count. Paired
// with PopStack this makes a queue, as does PushStack with PopStackFifo.
void PushStackFifo(Stack *s, const void *src) { InsertStack(s, 0, src); }

int PushStackFifo_null(Stack *s, const void *src) { return InsertStack_null(s, 0, src); }

long PopStackFifo(Stack *s, void *dst) {
  if (s->count <= 0) {
    Report("El Stack ha petado en PopStackFifo.", __LINE__, B_ERR_STACK_UNDER);
    return s->count;
  }
  // Tested before CloseAt, which would move memory and lower the count even without an array.
  if (s->capacity <= 0 || !s->items) {
    Report("bad pos stackat", __LINE__, B_ERR_BAD_POS);
    return s->count;
  }
  StackAt(s, 0, dst);
  CloseAt(s, 0);
  return s->count;
}

void InsertStack(Stack *s, long i, const void *src) {
  if (s->count == s->capacity) GrowBy(s, s->growBy);
  // A position equal to the count is valid and puts the element on top, as a push does.
  if (i > s->count) {
    Report("Te pasaste, Vada Orm No tan arriba (insertstack)", __LINE__, B_ERR_STACK_OVER);
    return;
  }
  if (s->count == LONG_MAX) {
    Report("Te pasaste, Vada Rerado (insertstack)", __LINE__, B_ERR_STACK_OVER);
    return;
  }
  // Nothing moves unless the position and the new top are inside the array.
  if (!InArray(s, i) || !InArray(s, s->count)) {
    // Passes on whichever position is outside the array, so StoreAt only reports it. A negative i
    // also ends here.
    StoreAt(s, InArray(s, i) ? s->count : i, src);
    return;
  }
  OpenAt(s, i);
  ++s->count;
  StoreAt(s, i, src);
}

int InsertStack_null(Stack *s, long i, const void *src) {
  if (!s->items) return 0;
  // Tested before growth, so a position that is too high does not enlarge the array.
  if (i > s->count) {
    Report("Te pasaste, Vada Orm No tan arriba (insertstack)", __LINE__, B_ERR_STACK_OVER);
    return 0;
  }
  if (s->count == s->capacity && !GrowBy_null(s, s->growBy)) return 0;
  if (s->count == LONG_MAX) {
    Report("Te pasaste, Vada Rerado (insertstack_null)", __LINE__, B_ERR_STACK_OVER);
    return 0;
  }
  if (!InArray(s, i) || !InArray(s, s->count)) {
    StoreAt(s, InArray(s, i) ? s->count : i, src);
    return 0;
  }
  // OpenAt works out how many elements to move from the old count, so the count rises after it.
  OpenAt(s, i);
  ++s->count;
  StoreAt(s, i, src);
  return 1;
}

long RemoveElement(Stack *s, long i) {
  if (i < 0 || i >= s->count || !InArray(s, i)) {
    Report("Non existabuit element in removeElement", __LINE__, B_ERR_UNKNOWN);
    return s->count;
  }
  CloseAt(s, i);
  return s->count;
}

void RemoveStack(Stack *s, const void *element) {
  for (long i = 0; i < s->count; ++i) {
    if (memcmp(Slot(s, i), element, s->elementSize) == 0) {
      // Only the lowest match is removed. Without a match the stack stays as it is and nothing is
      // reported.
      CloseAt(s, i);
      return;
    }
  }
}
