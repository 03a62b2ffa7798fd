// Stack: a growable array of fixed-size elements in a tagged block, used as a
// LIFO stack, a FIFO queue in either direction, or an indexed array. The
// plain family reports every fault; the _null family returns 0 (or null).
#ifndef PLIM_SOURCE_B_STACK_H
#define PLIM_SOURCE_B_STACK_H

static_assert(sizeof(long) == 8, "stack positions are 64-bit");

struct Stack {
  void *items;           // a tagged block; null when there is no array
  long capacity;         // elements the array holds
  long count;            // elements in use; 0 is the bottom, count - 1 the top
  unsigned elementSize;  // bytes per element
  int growBy;            // elements added when a push finds the array full
};

// An initial size of 0 gives a stack without an array (it grows on demand).
Stack NewStackOfInternal(unsigned elementSize, unsigned initial, int growBy, int line, const char *file);
Stack New_null_StackOfInternal(unsigned elementSize, unsigned initial, int growBy, int line, const char *file);
Stack MakeThisAStack(unsigned capacity, long count, int elementSize, int growBy, void *items);
void InitializeStackStruct(Stack *s);
void SendArrayToOuterSpace(Stack *s);
void WrapUpTheArrayInBeautifulPaper(Stack *s);
void StackMinimize(Stack *s);

void GrowBy(Stack *s, int n);
int GrowBy_null(Stack *s, int n);  // 1 on success

void StackAt(Stack *s, long i, void *dst);
void StoreAt(Stack *s, long i, const void *src);
void *GiveMeThePointerToElement(Stack *s, long i);  // valid until the array changes
int StackTop(Stack *s);
void StackTopReset(Stack *s);
void StackFlush(Stack *s);
int StackTopDecrement(Stack *s);
int AlreadyInStack(Stack *s, const void *element);  // position or -1

void PushStack(Stack *s, const void *src);
int PushStack_null(Stack *s, const void *src);  // null src reserves the slot
long PopStack(Stack *s, void *dst);             // the new count

void PushStackFifo(Stack *s, const void *src);
int PushStackFifo_null(Stack *s, const void *src);
long PopStackFifo(Stack *s, void *dst);  // the new count

void InsertStack(Stack *s, long i, const void *src);
int InsertStack_null(Stack *s, long i, const void *src);
long RemoveElement(Stack *s, long i);  // the new count
void RemoveStack(Stack *s, const void *element);

#define NewStackOf(elementSize, initial, growBy) \
  NewStackOfInternal((elementSize), (initial), (growBy), __LINE__, __FILE__)
#define New_null_StackOf(elementSize, initial, growBy) \
  New_null_StackOfInternal((elementSize), (initial), (growBy), __LINE__, __FILE__)

#endif
