// Shared by the answer decoders: one 15-byte answer block taken apart, the
// bounded conversions of its fields, and the decoder of each answer code.
#ifndef PLIM_STATION_DECODE_H
#define PLIM_STATION_DECODE_H

#include "source/saturate.h"
#include "station/tvl.h"

// Where a degree sign would be, the unit's messages carry U+FFFD in UTF-8.
#define TVL_DEG "\xEF\xBF\xBD"

// The unit reports this value for a sensor that does not answer.
constexpr int kAbsentMarker = 65535;

// Room for a field with its terminator and two spare zero bytes, so a look
// one or two characters past the end of the text stays inside the buffer.
constexpr int kFieldRoom = kBlockLen + 2;

struct AnswerBlock {
  const unsigned char* bytes = nullptr;  // the 15 bytes of the block
  char code = 0;                         // byte 1
  char sub = 0;                          // byte 2: sub-code of "E", "h", "t"
  char field[kFieldRoom] = {};           // bytes 3..14 as text (a 0 ends it)
  char longField[kFieldRoom] = {};       // bytes 2..14 as text
  int value = 0;                         // the field as a base-10 integer
  long longValue = 0;                    // the long field, likewise
  int present = 0;                       // value is not the absent marker
};

// Takes the three values of a block; `bytes` holds at least kBlockLen bytes.
void ReadAnswerBlock(const char* bytes, AnswerBlock* out);

// Base-10 integer at the start of `text` (leading blanks, a sign, digits; 0
// when there is no number), saturated to the range of the result type.
int ParseIntField(const char* text);
long ParseLongField(const char* text);

// A real number by strtod rules. Returns 1 and stores it when `text` starts
// with a finite number; 0 for text that is not one ("nan", "inf", "1e999",
// letters, nothing), leaving *out untouched.
int ParseRealField(const char* text, double* out);

// Adds one to a counter of consecutive events without passing INT_MAX.
inline void CountOne(int* counter) {
  if (*counter < 2147483647) ++*counter;
}

// Analog readings: an ADC count turned into a resistance or a temperature.
// The unknown value comes back when a constant makes the formula undefined.
int LdrResistance(int adc, int pullUp);
int RainThermistorTempPC(int adc, int pullUp, int resAt25, int beta, int unknown);

// Decoders by answer code. Each one writes its own debug-log lines.
void DecodeSkyTemp(Tavrel& t, const AnswerBlock& b);            // "1"
void DecodeIrSensorTemp(Tavrel& t, const AnswerBlock& b);       // "2"
void DecodeOldAmbientTemp(Tavrel& t, const AnswerBlock& b);     // "3"
void DecodeLdrVoltage(Tavrel& t, const AnswerBlock& b);         // "4"
void DecodeRainSensorTemp(Tavrel& t, const AnswerBlock& b);     // "5"
void DecodeZenerVoltage(Tavrel& t, const AnswerBlock& b);       // "6"
void DecodeLightFrequency(Tavrel& t, const AnswerBlock& b);     // "8"
void DecodeErrorCounters(Tavrel& t, const AnswerBlock& b);      // "E"
void DecodeSerialNumber(Tavrel& t, const AnswerBlock& b);       // "K"
void DecodeConstants(Tavrel& t, const AnswerBlock& b);          // "M"
void DecodeInternalName(Tavrel& t, const AnswerBlock& b);       // "N"
void DecodeHeaterDuty(Tavrel& t, const AnswerBlock& b);         // "Q"
void DecodeRainFrequency(Tavrel& t, const AnswerBlock& b);      // "R"
void DecodeFirmwareVersion(Tavrel& t, const AnswerBlock& b);    // "V"
void DecodeSwitchOpen(Tavrel& t, const AnswerBlock& b);         // "X"
void DecodeSwitchClosed(Tavrel& t, const AnswerBlock& b);       // "Y"
void DecodeUnitDebugText(Tavrel& t, const AnswerBlock& b);      // "d"
void DecodeHumidity(Tavrel& t, const AnswerBlock& b);           // "h"
void DecodeAutoShutdown(Tavrel& t, const AnswerBlock& b);       // "m"
void DecodePressure(Tavrel& t, const AnswerBlock& b);           // "p"
void DecodePressureSensorTemp(Tavrel& t, const AnswerBlock& b); // "q"
void DecodeHumiditySensorTemp(Tavrel& t, const AnswerBlock& b); // "t"
void DecodeWindPresent(Tavrel& t, const AnswerBlock& b);        // "v"
void DecodeWindSpeed(Tavrel& t, const AnswerBlock& b);          // "w"

// Rewrites the electrical-constants file from the controller's identity.
// 0 when written, -1 when it could not be created or written.
int WriteConstantsFile(Tavrel& t);

#endif
