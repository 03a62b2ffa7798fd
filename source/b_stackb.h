// Basic stack: a growable array of fixed-size elements that takes its memory
// straight from the system allocator (the memory manager's tracking list).
#ifndef PLIM_SOURCE_B_STACKB_H
#define PLIM_SOURCE_B_STACKB_H

struct BStack {
  void *items;      // null until the first growth
  int capacity;     // elements the array holds
  int count;        // elements in use; 0 is the bottom (oldest)
  int elementSize;  // bytes per element
  int growBy;       // elements added when a push finds the array full
};

BStack NewBStackOf(int elementSize, int initial, int growBy);
void GrowBStackBy(BStack *s, int n);
void BStackAt(BStack *s, int i, void *dst);
void BStoreAt(BStack *s, int i, const void *src);
void PushBStack(BStack *s, const void *src);
int PopBStack(BStack *s, void *dst);  // the new count
void RemoveBStack(BStack *s, const void *element);
void SendBStackToOuterSpace(BStack *s);
int BStackTop(BStack *s);  // the count
void *GiveMeTheBPointerToElement(BStack *s, int i);
int RemoveBElement(BStack *s, int i);  // the new count
// Takes out the newest element whose first n bytes equal those at key,
// copying the whole element to key (one element long).
void TakeBPointer(BStack *s, void *key, int n);

#endif
