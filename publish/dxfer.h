// The network data record: 620 packed bytes for network clients, filled at
// start and refreshed every cycle.
#ifndef PLIM_PUBLISH_DXFER_H
#define PLIM_PUBLISH_DXFER_H

#include <cstdint>

#include "station/tvl_record.h"

constexpr int kDxSize = 620;

// The process-wide record, as bytes at the offsets network clients read.
extern unsigned char dx[kDxSize];

void InitDXfer(sharedDataType* station);
void UpdateDXfer(sharedDataType* station);
double VBNow(sharedDataType* station);
long GetGMTOffset(sharedDataType* station);
void VBStrcpy(char* field, const char* text, int width);
int LoadDXfer();

// Typed access to the record's fields by offset (unaligned, little-endian).
double DxReal(int offset);
void DxSetReal(int offset, double v);
int32_t DxInt32(int offset);
void DxSetInt32(int offset, int32_t v);
int16_t DxInt16(int offset);
void DxSetInt16(int offset, int16_t v);

// Writes dx to its file through the temporary name. 0, or -1 when the
// temporary file could not be opened ("Error open write" already printed).
int SaveDXferFile();

#endif
