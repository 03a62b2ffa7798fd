// The network data record: 620 packed bytes for network clients, filled at
// start and refreshed every cycle.
#ifndef PLIM_PUBLISH_DXFER_H
#define PLIM_PUBLISH_DXFER_H

#include <cstdint>

#include "station/tvl_record.h"

constexpr int kDxSize = 620;

// The one description of the record's layout: every field in order with
// its offset and width, and what it holds. Reals are 8 bytes, texts are
// padded with spaces and carry no terminator, truth values are int16 (-1
// true). The offsets below are made from it, and the writer and the tests
// check that each field ends where the next begins and the last at 620.
#define PLIM_DX_FIELDS(X)                                                     \
  X(Ambient, 0, 8)          /* real, degrees C */                             \
  X(SkyCorr, 8, 8)          /* real, corrected sky temperature */             \
  X(SkyRaw, 16, 8)          /* real, raw sky temperature */                   \
  X(TempUnit, 24, 1)        /* char */                                        \
  X(IrSensorTemp, 25, 8)    /* real */                                        \
  X(RainFreq, 33, 8)        /* real, raw counts */                            \
  X(HeaterDuty, 41, 8)      /* real, fraction 0..1 */                         \
  X(RainSensorTemp, 49, 8)  /* real */                                        \
  X(Light, 57, 8)           /* real */                                        \
  X(Switch, 65, 8)          /* real, 1.0 open */                              \
  X(Fixed73, 73, 8)         /* real, 10.0 */                                  \
  X(DewPoint, 81, 8)        /* real */                                        \
  X(RelHum, 89, 8)          /* real, percent */                               \
  X(RelPressure, 97, 8)     /* real */                                        \
  X(Wind, 105, 8)           /* real */                                        \
  X(Fixed113, 113, 8)       /* real, 0 */                                     \
  X(Gust, 121, 8)           /* real */                                        \
  X(Fixed129, 129, 8)       /* real, 0 */                                     \
  X(Now, 137, 8)            /* real, OLE Automation date */                   \
  X(HeaterTitle, 145, 30)   /* text 30 */                                     \
  X(TitleColour, 175, 4)    /* int32 */                                       \
  X(Classes, 179, 9 * 32)   /* 9 entries of kDxClassSize */                   \
  X(TempLow, 467, 8)        /* reals from here to K7 */                       \
  X(TempHigh, 475, 8)                                                         \
  X(DeltaLow, 483, 8)                                                         \
  X(DeltaHigh, 491, 8)                                                        \
  X(HiTemp, 499, 8)                                                           \
  X(HiDurat, 507, 8)                                                          \
  X(HiCycle, 515, 8)                                                          \
  X(MinHeating, 523, 8)                                                       \
  X(K1, 531, 8)                                                               \
  X(K2, 539, 8)                                                               \
  X(K3, 547, 8)                                                               \
  X(K4, 555, 8)                                                               \
  X(K5, 563, 8)                                                               \
  X(UnkSky, 571, 8)                                                           \
  X(UnkRain, 579, 8)                                                          \
  X(UnkLight, 587, 8)                                                         \
  X(K6, 595, 8)                                                               \
  X(K7, 603, 8)                                                               \
  X(WindUnit, 611, 1)       /* char */                                        \
  X(AnemoPresent, 612, 2)   /* int16 */                                       \
  X(Fixed614, 614, 4)       /* int32, 39 */                                   \
  X(Tsl237Present, 618, 2)  /* int16 */

#define PLIM_DX_OFFSET(name, offset, width) constexpr int kDx##name = offset;
PLIM_DX_FIELDS(PLIM_DX_OFFSET)
#undef PLIM_DX_OFFSET

struct DxField {
  const char* name;
  int offset;
  int width;
};
#define PLIM_DX_FIELD(name, offset, width) {#name, offset, width},
constexpr DxField kDxFields[] = {PLIM_DX_FIELDS(PLIM_DX_FIELD)};
#undef PLIM_DX_FIELD

// True when the fields follow each other without a gap or an overlap from
// offset 0 and the last ends at the record's end.
constexpr bool DxFieldsAreContiguous() {
  int end = 0;
  for (const DxField& f : kDxFields) {
    if (f.offset != end) return false;
    end += f.width;
  }
  return end == kDxSize;
}
static_assert(DxFieldsAreContiguous(), "the network data record's fields follow each other to 620 bytes");

constexpr int kDxHeaterTitleWidth = 30;
constexpr int kDxClassCount = 9;
constexpr int kDxClassSize = 32;
// Within a class entry: limit (real), colour (int32), name (text 20).
constexpr int kDxClassLimit = 0;
constexpr int kDxClassColour = 8;
constexpr int kDxClassName = 12;
constexpr int kDxClassNameWidth = 20;
static_assert(kDxClassName + kDxClassNameWidth == kDxClassSize, "a class entry is 32 bytes");
static_assert(kDxTitleColour - kDxHeaterTitle == kDxHeaterTitleWidth, "the heater title is 30 bytes");
static_assert(kDxTempLow - kDxClasses == kDxClassCount * kDxClassSize, "nine class entries");

// The process-wide record, as bytes at the offsets network clients read.
extern unsigned char dx[kDxSize];

void InitDXfer(sharedDataType* station);
void UpdateDXfer(sharedDataType* station);
double VBNow(sharedDataType* station);
long GetGMTOffset(sharedDataType* station);
void VBStrcpy(char* field, const char* text, int width);
// Reads the record's file back into dx. 0; -1 when the file cannot be opened
// ("Error open read" printed) or holds fewer than 620 bytes (dx unchanged).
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
