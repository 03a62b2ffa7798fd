// Programming the unit: the auto-shutdown setting, the serial number and the
// electrical constants. The unit stores what it is sent without checking, so
// values it cannot hold are refused here instead of being cut to a byte.
#include "station/programming.h"

#include <cstdio>

#include "link/exit_request.h"
#include "station/tvl.h"

namespace {

// "l", delay high, delay low, switch digit, heater percent, blanks, "!".
constexpr int kShutdownBlanksFrom = 5;
// "J", four digits, eight blanks, "!" and the terminator.
constexpr int kSerialCommandRoom = 16;

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// A 16-bit value, high byte first.
void PutWord(char* at, int v) {
  at[0] = static_cast<char>(static_cast<unsigned char>((v >> 8) & 0xFF));
  at[1] = static_cast<char>(static_cast<unsigned char>(v & 0xFF));
}

}  // namespace

int TavrelExchange(Tavrel& t, const char* command) {
  t.AddToQueue(command);
  if (!testSaliendo()) t.CycleBot();
  return 0;
}

int Tavrel::GetAutoShutdown() { return TavrelExchange(*this, "m!"); }

int Tavrel::SetAutoShutdown(int delay, int sw, int heaterPercent) {
  if (!InRange(delay, 0, kUnitMaxShutdownDelay) || !InRange(sw, swOpen, kUnitMaxShutdownSwitch) ||
      !InRange(heaterPercent, 0, kUnitMaxHeaterPercent)) {
    TVL_DebugPrintf(0, "Auto shutdown not sent: delay [%i] switch [%i] heater [%i%%] out of range\n",
                    delay, sw, heaterPercent);
    return -1;
  }
  // Zero-filled to the size the queue copies: the delay bytes may be 0.
  char block[kBinaryCommandCopy] = {};
  block[0] = 'l';
  PutWord(block + 1, delay);
  block[3] = static_cast<char>('0' + sw);
  block[4] = static_cast<char>(static_cast<unsigned char>(heaterPercent));
  for (int i = kShutdownBlanksFrom; i < kBinaryCommandLen - 1; ++i) block[i] = ' ';
  block[kBinaryCommandLen - 1] = '!';
  return TavrelExchange(*this, block);
}

int Tavrel::SetSerial(int serial) {
  if (!InRange(serial, 0, kUnitMaxSerialNumber)) {
    TVL_DebugPrintf(0, "Serial number [%i] not sent: out of range 0-%i\n", serial, kUnitMaxSerialNumber);
    return -1;
  }
  char command[kSerialCommandRoom];
  snprintf(command, sizeof command, "J%4.4i        !", serial);
  return TavrelExchange(*this, command);
}

int Tavrel::SetConstants(int zener, int ldrMax, int ldrPull, int beta, int resAt25, int rainPull) {
  const int values[] = {zener, ldrMax, ldrPull, beta, resAt25, rainPull};
  for (int v : values) {
    if (!InRange(v, 0, kUnitMaxConstant)) {
      TVL_DebugPrintf(0, "Constants not sent: [%i] [%i] [%i] [%i] [%i] [%i] out of range 0-%i\n", zener,
                      ldrMax, ldrPull, beta, resAt25, rainPull, kUnitMaxConstant);
      return -1;
    }
  }
  char block[kBinaryCommandCopy] = {};
  block[0] = 'L';
  int at = 1;
  for (int v : values) {
    PutWord(block + at, v);
    at += 2;
  }
  block[kBinaryCommandLen - 1] = '!';
  return TavrelExchange(*this, block);
}
