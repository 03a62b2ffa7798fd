// Byte buffers, the shared scratch area and the recycling pool.
#include "source/b_buffer.h"

#include <climits>
#include <cstring>

#include "source/b_debug.h"
#include "source/b_mem.h"

// Keeps bytes in first-in, first-out order inside one heap block: adding appends behind the last
// held byte, removing advances start, and the room left in front is reclaimed later by growth. The
// held bytes run from data[start] to data[start + uLen - 1], and start + uLen never exceeds size
// in a consistent record. B_BufAdd() gets its room from B_BufGrowTo(), so running out of memory in
// either destroys the buffer. InitB_Buffer() and KillB_Buffer() look after the pool; pchBuffer is
// a separate area tied to no record.
#define B_DEBUG_SOURCE "source/b_buffer"

// 138 is 0x8A: above the level thresholds in b_debug.h, with B_DEB_NOPARAMS (0x80) as its one
// suppression bit. Assertions therefore run, while the B_PARAMS lines format and write nothing.
int debBuffer = 138;
char pchBuffer[BUFFER_LEN];
tagB_Buf *ppbufRecycle[B_BUFFER_RECYCLE_LEN];
int nBufRecycleLen = 0;

namespace {

const unsigned kDefaultSize = 100;  // block size when none is asked for
const unsigned kGrowSlack = 20;     // bytes added beyond a growth's need

}  // namespace

// The buffer is not null, and consistent.
#define B_BUF_SANE(pbuf)                                                     \
  do {                                                                       \
    B_ASSERT(debBuffer, pbuf != NULL, "Null!");                              \
    if (pbuf) B_ASSERT(debBuffer, B_BufTestInternal( pbuf ) >= 0, "Internal inconsistency!"); \
  } while (0)

int B_BufTestInternal(const tagB_Buf *pbuf) {
  if (!pbuf) return -2;
  // The sum is made in unsigned long, so that with 64 bits uLen + start cannot wrap. Size 100 with
  // start 60 and uLen 40 passes; one more byte held gives 101 and fails.
  if (pbuf->data)
    return static_cast<unsigned long>(pbuf->size) >=
                   static_cast<unsigned long>(pbuf->uLen) + pbuf->start
               ? 0
               : -2;
  return pbuf->size == 0 && pbuf->uLen == 0 && pbuf->start == 0 ? 0 : -2;
}

void InitB_Buffer(void) {
  B_PARAMS(debBuffer, "InitB_Buffer()");
  // Entries are forgotten, not destroyed, so a pool that holds buffers must go through
  // KillB_Buffer() first.
  for (tagB_Buf *&entry : ppbufRecycle) entry = nullptr;
  nBufRecycleLen = 0;
  B_PARAMS(debBuffer, "InitB_Buffer() Ret( void )");
}

tagB_Buf *B_BufCons(tagB_Buf *pbuf, unsigned uSize) {
  B_PARAMS(debBuffer, "B_BufCons( %p, %ld )", static_cast<void *>(pbuf), static_cast<long>(uSize));
  int own = 0;
  if (!pbuf) {
    pbuf = static_cast<tagB_Buf *>(B_null_malloc_tagged(sizeof(tagB_Buf), __LINE__, B_DEBUG_SOURCE));
    if (!pbuf) {
      B_PARAMS(debBuffer, "B_BufCons() Ret( NULL ) NOT ENOUGH MEMORY!");
      return nullptr;
    }
    own = 1;
  }
  pbuf->ownRecord = own;
  pbuf->uLen = 0;
  pbuf->start = 0;
  pbuf->size = uSize ? uSize : kDefaultSize;
  pbuf->data = static_cast<unsigned char *>(B_null_malloc_tagged(pbuf->size, __LINE__, B_DEBUG_SOURCE));
  if (!pbuf->data) {
    pbuf->size = 0;
    if (own) B_free(pbuf);
    B_PARAMS(debBuffer, "B_BufCons() Ret( NULL ) NOT ENOUGH MEMORY!");
    return nullptr;
  }
  B_BUF_SANE(pbuf);
  B_PARAMS(debBuffer, "B_BufCons() Ret( %p )", static_cast<void *>(pbuf));
  return pbuf;
}

void B_BufDest(tagB_Buf *pbuf) {
  B_PARAMS(debBuffer, "B_BufDest( %p )", static_cast<void *>(pbuf));
  B_BUF_SANE(pbuf);
  // B_BUF_SANE only reports, and execution goes on once the prompt is answered with continue;
  // hence the separate null test here and in the other functions.
  if (!pbuf) return;
  if (pbuf->data) B_free(pbuf->data);
  pbuf->data = nullptr;
  // Zeroed for the sake of a record the caller owns, which stays consistent and has nothing left
  // to free on a second call. A record made by B_BufCons() is itself freed next.
  pbuf->size = pbuf->uLen = pbuf->start = 0;
  if (pbuf->ownRecord) B_free(pbuf);
  B_PARAMS(debBuffer, "B_BufDest() Ret( void )");
}

void KillB_Buffer(void) {
  B_PARAMS(debBuffer, "KillB_Buffer()");
  int len = nBufRecycleLen < B_BUFFER_RECYCLE_LEN ? nBufRecycleLen : B_BUFFER_RECYCLE_LEN;
  for (int i = 0; i < len; ++i) {
    if (ppbufRecycle[i]) B_BufDest(ppbufRecycle[i]);
    ppbufRecycle[i] = nullptr;
  }
  nBufRecycleLen = 0;
  B_PARAMS(debBuffer, "KillB_Buffer() Ret( void )");
}

int B_BufAt(tagB_Buf *pbuf, unsigned uOffset) {
  B_PARAMS(debBuffer, "B_BufAt( %p, %ld )", static_cast<void *>(pbuf), static_cast<long>(uOffset));
  B_BUF_SANE(pbuf);
  if (!pbuf) return 0;
  // The offset counts from the first held byte, not from the block: with start 3, offset 2 reads
  // data[5]. A result of 0 can be a stored zero byte or a refused offset.
  if (uOffset >= pbuf->uLen) {
    B_ASSERT(debBuffer, uOffset < pbuf->uLen, "Incorrect byte requested!");
    B_PARAMS(debBuffer, "B_BufAt() Ret( 0 ) OFFSET OUT OF RANGE!");
    return 0;
  }
  int byte = pbuf->data[pbuf->start + uOffset];
  B_BUF_SANE(pbuf);
  B_PARAMS(debBuffer, "B_BufAt() Ret( 0x%X )", static_cast<unsigned>(byte));
  return byte;
}

// uSize is the total to be held from start on, not the number of extra bytes, and uLen is left
// alone. The held bytes may move even on success, so pointers into the block must be fetched
// again.
int B_BufGrowTo(tagB_Buf *pbuf, unsigned uSize) {
  B_PARAMS(debBuffer, "B_BufGrowTo( %p, %ld )", static_cast<void *>(pbuf), static_cast<long>(uSize));
  B_BUF_SANE(pbuf);
  if (!pbuf) return B_BUFFER_OUTOFMEMORY;
  // The held bytes move to the front only when they are fewer than the removed ones before them,
  // so a copy always wins more room than it moves. With size 100, start 60 and uLen 30, the usable
  // room rises from 40 to 100.
  if (pbuf->uLen < pbuf->start) {
    if (pbuf->uLen) memmove(pbuf->data, pbuf->data + pbuf->start, pbuf->uLen);
    pbuf->start = 0;
  }
  if (pbuf->size - pbuf->start >= uSize) {
    B_BUF_SANE(pbuf);
    B_PARAMS(debBuffer, "B_BufGrowTo() Ret( B_BUFFER_OK )");
    return B_BUFFER_OK;
  }
  // start is added because the bytes before it stay in the block: uSize 120 with start 10 gives a
  // size of 150, 20 of them spare.
  unsigned long wanted = static_cast<unsigned long>(uSize) + pbuf->start + kGrowSlack;
  void *grown = nullptr;
  if (wanted <= UINT_MAX) {
    grown = pbuf->data ? B_null_realloc(pbuf->data, wanted)
                       : B_null_malloc_tagged(wanted, __LINE__, B_DEBUG_SOURCE);
  }
  if (!grown) {
    // The buffer is gone: the caller must not use it again.
    B_BufDest(pbuf);
    B_PARAMS(debBuffer, "B_BufGrowTo() Ret( B_BUFFER_OUTOFMEMORY ) B_realloc() FAILED!");
    return B_BUFFER_OUTOFMEMORY;
  }
  pbuf->data = static_cast<unsigned char *>(grown);
  pbuf->size = static_cast<unsigned>(wanted);
  B_BUF_SANE(pbuf);
  B_PARAMS(debBuffer, "B_BufGrowTo() Ret( B_BUFFER_OK ) B_realloc() OK!");
  return B_BUFFER_OK;
}

int B_BufAdd(tagB_Buf *pbuf, const void *pvBytes, unsigned uHowMany) {
  B_PARAMS(debBuffer, "B_BufAdd( %p, %p, %ld )", static_cast<void *>(pbuf), pvBytes,
           static_cast<long>(uHowMany));
  B_BUF_SANE(pbuf);
  if (!pbuf) return B_BUFFER_OUTOFMEMORY;
  if (uHowMany == 0) {
    B_PARAMS(debBuffer, "B_BufAdd() Ret( %d )", B_BUFFER_OK);
    return B_BUFFER_OK;
  }
  B_ASSERT(debBuffer, pvBytes != NULL, "Null!");
  if (!pvBytes) {
    B_PARAMS(debBuffer, "B_BufAdd() Ret( %d )", B_BUFFER_OK);
    return B_BUFFER_OK;
  }
  // Subtracting avoids the wrap of uLen + uHowMany, which would make B_BufGrowTo() reserve too
  // little. An overflow ends like a failed allocation, with the buffer destroyed.
  int result = uHowMany > UINT_MAX - pbuf->uLen ? B_BUFFER_OUTOFMEMORY : B_BUFFER_OK;
  if (result == B_BUFFER_OUTOFMEMORY) {
    B_BufDest(pbuf);
  } else {
    result = B_BufGrowTo(pbuf, pbuf->uLen + uHowMany);
  }
  if (result != B_BUFFER_OK) {
    B_PARAMS(debBuffer, "B_BufAdd() Ret( %d )", result);
    return result;
  }
  memcpy(pbuf->data + pbuf->start + pbuf->uLen, pvBytes, uHowMany);
  pbuf->uLen += uHowMany;
  B_BUF_SANE(pbuf);
  B_PARAMS(debBuffer, "B_BufAdd() Ret( %d )", result);
  return result;
}

int B_BufAddByte(tagB_Buf *pbuf, int byte) {
  B_PARAMS(debBuffer, "B_BufAddByte( %p, 0x%X )", static_cast<void *>(pbuf),
           static_cast<unsigned>(byte));
  // Only the low eight bits are stored, so 0x141 becomes 0x41.
  unsigned char value = static_cast<unsigned char>(byte);
  int result = B_BufAdd(pbuf, &value, 1);
  B_PARAMS(debBuffer, "B_BufAddByte() Ret( %d )", result);
  return result;
}

unsigned B_BufRemove(tagB_Buf *pbuf, void *pvDest, unsigned uHowMany) {
  B_PARAMS(debBuffer, "B_BufRemove( %p, %p, %ld )", static_cast<void *>(pbuf), pvDest,
           static_cast<long>(uHowMany));
  B_BUF_SANE(pbuf);
  if (!pbuf) return 0;
  // Asking for too much takes what there is: 10 wanted from 4 held returns 4.
  if (uHowMany > pbuf->uLen) {
    B_ASSERT(debBuffer, uHowMany <= pbuf->uLen, "Not enough bytes in the buffer!");
    uHowMany = pbuf->uLen;
  }
  // A null pvDest drops the bytes, which are still counted as removed.
  if (pvDest && uHowMany) memcpy(pvDest, pbuf->data + pbuf->start, uHowMany);
  pbuf->uLen -= uHowMany;
  // An emptied buffer starts again at offset 0, which makes the whole block usable without a move.
  pbuf->start = pbuf->uLen ? pbuf->start + uHowMany : 0;
  B_BUF_SANE(pbuf);
  B_PARAMS(debBuffer, "B_BufRemove() Ret( %ld )", static_cast<long>(uHowMany));
  return uHowMany;
}

void B_BufFlush(tagB_Buf *pbuf) {
  B_PARAMS(debBuffer, "B_BufFlush( %p )", static_cast<void *>(pbuf));
  B_BUF_SANE(pbuf);
  if (!pbuf) return;
  pbuf->uLen = 0;
  pbuf->start = 0;
  B_BUF_SANE(pbuf);
  B_PARAMS(debBuffer, "B_BufFlush() Ret( void )");
}

char *B_Buffer(void) { return pchBuffer; }
