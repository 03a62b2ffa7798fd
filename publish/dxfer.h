// The network data record: 620 packed bytes for network clients, filled at
// start and refreshed every cycle.
#ifndef PLIM_PUBLISH_DXFER_H
#define PLIM_PUBLISH_DXFER_H

#include <cstdint>

#include "station/tvl_record.h"

constexpr int kDxSize = 620;

// Offsets of the record's fields. Reals are 8 bytes, texts are padded with
// spaces and carry no terminator, truth values are int16 (-1 true).
constexpr int kDxAmbient = 0;          // real, degrees C
constexpr int kDxSkyCorr = 8;          // real, corrected sky temperature
constexpr int kDxSkyRaw = 16;          // real, raw sky temperature
constexpr int kDxTempUnit = 24;        // char
constexpr int kDxIrSensorTemp = 25;    // real
constexpr int kDxRainFreq = 33;        // real, raw counts
constexpr int kDxHeaterDuty = 41;      // real, fraction 0..1
constexpr int kDxRainSensorTemp = 49;  // real
constexpr int kDxLight = 57;           // real
constexpr int kDxSwitch = 65;          // real, 1.0 open
constexpr int kDxFixed73 = 73;         // real, 10.0
constexpr int kDxDewPoint = 81;        // real
constexpr int kDxRelHum = 89;          // real, percent
constexpr int kDxRelPressure = 97;     // real
constexpr int kDxWind = 105;           // real
constexpr int kDxFixed113 = 113;       // real, 0
constexpr int kDxGust = 121;           // real
constexpr int kDxFixed129 = 129;       // real, 0
constexpr int kDxNow = 137;            // real, OLE Automation date
constexpr int kDxHeaterTitle = 145;    // text 30
constexpr int kDxHeaterTitleWidth = 30;
constexpr int kDxTitleColour = 175;    // int32
constexpr int kDxClasses = 179;        // 9 entries of kDxClassSize
constexpr int kDxClassCount = 9;
constexpr int kDxClassSize = 32;
constexpr int kDxClassLimit = 0;       // within an entry: real
constexpr int kDxClassColour = 8;      // int32
constexpr int kDxClassName = 12;       // text 20
constexpr int kDxClassNameWidth = 20;
constexpr int kDxTempLow = 467;        // reals from here to kDxK7
constexpr int kDxTempHigh = 475;
constexpr int kDxDeltaLow = 483;
constexpr int kDxDeltaHigh = 491;
constexpr int kDxHiTemp = 499;
constexpr int kDxHiDurat = 507;
constexpr int kDxHiCycle = 515;
constexpr int kDxMinHeating = 523;
constexpr int kDxK1 = 531;
constexpr int kDxK2 = 539;
constexpr int kDxK3 = 547;
constexpr int kDxK4 = 555;
constexpr int kDxK5 = 563;
constexpr int kDxUnkSky = 571;
constexpr int kDxUnkRain = 579;
constexpr int kDxUnkLight = 587;
constexpr int kDxK6 = 595;
constexpr int kDxK7 = 603;
constexpr int kDxWindUnit = 611;       // char
constexpr int kDxAnemoPresent = 612;   // int16
constexpr int kDxFixed614 = 614;       // int32, 39
constexpr int kDxTsl237Present = 618;  // int16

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
