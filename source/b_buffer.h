// Byte buffers: a growable FIFO byte queue with a moving start; and the
// shared scratch area pchBuffer.
#ifndef PLIM_SOURCE_B_BUFFER_H
#define PLIM_SOURCE_B_BUFFER_H

#define BUFFER_LEN 2048
#define B_BUFFER_RECYCLE_LEN 256

#define B_BUFFER_OK 0
#define B_BUFFER_OUTOFMEMORY (-1)

struct tagB_Buf {
  unsigned char *data;  // a tagged block, or null
  unsigned size;        // bytes of the block
  unsigned uLen;        // bytes held
  unsigned start;       // offset of the first held byte
  int ownRecord;        // 1: the record came from B_BufCons
};

extern int debBuffer;  // debug word of the byte buffers
// Process-wide scratch area: valid only until its next user writes it (the
// INI reader's line buffer, the formatting area of the dynamic strings).
extern char pchBuffer[BUFFER_LEN];
extern tagB_Buf *ppbufRecycle[B_BUFFER_RECYCLE_LEN];
extern int nBufRecycleLen;

int B_BufTestInternal(const tagB_Buf *buf);  // 0 when consistent, -2 when not
// buf null: a record is allocated too. size 0 means 100.
tagB_Buf *B_BufCons(tagB_Buf *buf, unsigned size);
void B_BufDest(tagB_Buf *buf);
int B_BufAt(tagB_Buf *buf, unsigned offset);  // 0 past the held bytes
// On B_BUFFER_OUTOFMEMORY the buffer has been destroyed.
int B_BufGrowTo(tagB_Buf *buf, unsigned n);
int B_BufAdd(tagB_Buf *buf, const void *bytes, unsigned n);
int B_BufAddByte(tagB_Buf *buf, int byte);
unsigned B_BufRemove(tagB_Buf *buf, void *dst, unsigned n);  // bytes taken
void B_BufFlush(tagB_Buf *buf);
char *B_Buffer(void);
void InitB_Buffer(void);
void KillB_Buffer(void);

#endif
