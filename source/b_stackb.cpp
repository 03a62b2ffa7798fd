// Basic stack: its memory comes straight from the system allocator, so the
// memory manager can keep its tracking list in one without calling itself.
#include "source/b_stackb.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "source/b_err.h"

namespace {

// Keeps fixed-size elements in one contiguous array and finds them by position or by comparing raw
// bytes. PushBStack grows a full array through GrowBStackBy and stores through BStoreAt. Removals
// at a position go through Close, which shifts newer elements down and so preserves their order of
// age. Growth can move the array, after which pointers from GiveMeTheBPointerToElement no longer
// hold.
const char kSource[] = "source/b_stackb";

void Report(const char *message, int line, int error) {
  issue_extended_error(message, line, kSource, B_MOD_BASIC, error);
}

// Bytes of n elements; SIZE_MAX (an impossible request) when it overflows.
size_t Bytes(long n, int elementSize) {
  size_t bytes;
  if (n < 0 || elementSize < 0 ||
      __builtin_mul_overflow(static_cast<size_t>(n), static_cast<size_t>(elementSize), &bytes))
    return SIZE_MAX;
  return bytes;
}

unsigned char *Slot(BStack *s, int i) {
  return static_cast<unsigned char *>(s->items) + static_cast<size_t>(i) * s->elementSize;
}

bool InArray(const BStack *s, int i) { return s->items && i >= 0 && i < s->capacity; }

// Moves the elements above i down one place and lowers the count.
void Close(BStack *s, int i) {
  // With count 4 and i 1, elements 2 and 3 move to 1 and 2. The top needs no move.
  if (i < s->count - 1)
    memmove(Slot(s, i), Slot(s, i + 1), static_cast<size_t>(s->count - 1 - i) * s->elementSize);
  --s->count;
}

}  // namespace

BStack NewBStackOf(int elementSize, int initial, int growBy) {
  BStack s = {nullptr, 0, 0, elementSize, growBy};
  if (initial != 0) {
    size_t bytes = Bytes(initial, elementSize);
    // A size that does not fit takes the failure path without calling malloc.
    s.items = bytes == SIZE_MAX ? nullptr : malloc(bytes);
    if (!s.items) {
      Report("No espacio en primera crecida GrowBBy", __LINE__, B_ERR_NOMEM_MALLOC);
    } else {
      s.capacity = initial;
    }
  }
  return s;
}

void GrowBStackBy(BStack *s, int n) {
  if (s->items) {
    // Added as long, so the sum cannot overflow an int: 2147483000 + 1000 gives 2147484000, which
    // the INT_MAX test below then rejects.
    long capacity = static_cast<long>(s->capacity) + n;
    size_t bytes = capacity > 0 && capacity <= INT_MAX ? Bytes(capacity, s->elementSize) : SIZE_MAX;
    void *grown = bytes == SIZE_MAX ? nullptr : realloc(s->items, bytes);
    // realloc leaves the old block valid when it fails, so items is replaced only after this test
    // and the elements survive.
    if (!grown) {
      Report("No espacio en realloc GrowBBy", __LINE__, B_ERR_NOMEM_REALLOC);
      return;
    }
    s->items = grown;
    s->capacity = static_cast<int>(capacity);
    return;
  }
  if (n == 0) return;
  size_t bytes = Bytes(n, s->elementSize);
  s->items = bytes == SIZE_MAX ? nullptr : malloc(bytes);
  s->count = 0;
  if (!s->items) {
    s->capacity = 0;
    Report("No espacio en primera crecida GrowBBy", __LINE__, B_ERR_NOMEM_MALLOC);
    return;
  }
  s->capacity = n;
}

void BStackAt(BStack *s, int i, void *dst) {
  if (!InArray(s, i)) {
    Report("Mala pos en BStackAt", __LINE__, B_ERR_BAD_POS);
    return;
  }
  memcpy(dst, Slot(s, i), s->elementSize);
}

void BStoreAt(BStack *s, int i, const void *src) {
  if (!InArray(s, i)) {
    Report("Mala pos en BStoreAt", __LINE__, B_ERR_BAD_POS);
    return;
  }
  memcpy(Slot(s, i), src, s->elementSize);
}

void PushBStack(BStack *s, const void *src) {
  if (s->count == s->capacity) GrowBStackBy(s, s->growBy);
  if (s->count == INT_MAX) {
    Report("Te pasaste, Vada Rerado (pushbstack)", __LINE__, B_ERR_STACK_OVER);
    return;
  }
  int slot = s->count;
  // The count rises only with a slot to store into.
  if (!InArray(s, slot)) {
    // Growth gave no slot, so this call stores nothing and only reports the bad position.
    BStoreAt(s, slot, src);
    return;
  }
  ++s->count;
  BStoreAt(s, slot, src);
}

int PopBStack(BStack *s, void *dst) {
  if (s->count <= 0) {
    Report("PopBStack hace \xA1Puf!", __LINE__, B_ERR_STACK_UNDER);
    return s->count;
  }
  BStackAt(s, s->count - 1, dst);
  return --s->count;
}

void RemoveBStack(BStack *s, const void *element) {
  for (int i = 0; i < s->count; ++i) {
    // The scan starts at the bottom, so the oldest of several equal elements goes. TakeBPointer
    // scans from the top instead.
    if (memcmp(Slot(s, i), element, s->elementSize) == 0) {
      Close(s, i);
      return;
    }
  }
}

void SendBStackToOuterSpace(BStack *s) {
  // free accepts null, so a stack without an array can be passed, even twice in a row.
  free(s->items);
  s->items = nullptr;
  s->capacity = 0;
  s->count = 0;
}

int BStackTop(BStack *s) { return s->count; }

void *GiveMeTheBPointerToElement(BStack *s, int i) {
  // One unsigned comparison covers both ends: -1 becomes 4294967295, which is above any valid
  // count.
  if (static_cast<unsigned>(i) >= static_cast<unsigned>(s->count)) {
    Report(" No existe elemento GiveMeTheBPointerTo...", __LINE__, B_ERR_BAD_POS);
    return nullptr;
  }
  return Slot(s, i);
}

int RemoveBElement(BStack *s, int i) {
  if (static_cast<unsigned>(i) >= static_cast<unsigned>(s->count)) {
    Report("Non existabuit element in removeBElement", __LINE__, B_ERR_UNKNOWN);
    return s->count;
  }
  Close(s, i);
  return s->count;
}

void TakeBPointer(BStack *s, void *key, int n) {
  if (n > s->elementSize) {
    Report("TakeBPointer: size is greater than size of element.", __LINE__, B_ERR_UNKNOWN);
    return;
  }
  // With n zero or negative no bytes are compared, so the newest element matches.
  size_t bytes = n > 0 ? static_cast<size_t>(n) : 0;
  for (int i = s->count - 1; i >= 0; --i) {
    if (memcmp(Slot(s, i), key, bytes) == 0) {
      // Copied out before Close, which overwrites this slot with the element above it.
      memcpy(key, Slot(s, i), s->elementSize);
      Close(s, i);
      return;
    }
  }
}
