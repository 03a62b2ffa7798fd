// Answers about the unit itself: identity (internal name, firmware version,
// serial number, electrical constants), the relay switch, its error counters,
// its auto-shutdown settings and its debug text.
#include <cstdio>
#include <cstring>

#include "link/traza.h"
#include "station/decode.h"

namespace {

// Identification is complete after this many answers of one round.
constexpr int kInitDone = 5;

constexpr int kUnitErrorCounters = 4;

// The unit's debug text and its context on one line.
constexpr int kDebugLineRoom = 256;

// Big-endian 16-bit number at `at` of the block.
int Word(const AnswerBlock& b, int at) { return b.bytes[at] * 256 + b.bytes[at + 1]; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void DecodeErrorCounters(Tavrel& t, const AnswerBlock& b) {
  int slot = b.sub - '1';
  if (slot < 0 || slot >= kUnitErrorCounters) return;
  t.errors[slot] = b.value;
  if (slot == kUnitErrorCounters - 1) {
    t.TVL_DebugPrintf(2, "Errors [%i] [%i] [%i] [%i]\n", t.errors[0], t.errors[1], t.errors[2], t.errors[3]);
  }
}

void DecodeSerialNumber(Tavrel& t, const AnswerBlock& b) {
  t.TVL_DebugPrintf(2, "Serial number: [%s] ->", b.longField);
  t.serialNum = ClampToInt(b.longValue);
  CountOne(&t.initCount);
  t.TVL_DebugPrintfNoDateTime(2, "{%i}\n", t.serialNum);
}

void DecodeConstants(Tavrel& t, const AnswerBlock& b) {
  t.zenerVoltPC = Word(b, 2);
  t.ldrMaxRes = Word(b, 4);
  t.ldrPullUp = Word(b, 6) / 10;
  t.rainBeta = Word(b, 8);
  t.rainResAt25 = Word(b, 10) / 10;
  t.rainPullUp = Word(b, 12) / 10;
  CountOne(&t.initCount);
  t.TVL_DebugPrintf(2, "Electrical constants [%i] [%i] [%i] [%i] [%i] [%i]\n", t.zenerVoltPC, t.ldrMaxRes,
                    t.ldrPullUp, t.rainBeta, t.rainResAt25, t.rainPullUp);
  WriteConstantsFile(t);  // a file that cannot be written is skipped
}

void DecodeInternalName(Tavrel& t, const AnswerBlock& b) {
  t.initCount = 1;
  t.TVL_DebugPrintf(2, "Internal name: [%s]\n", b.field);
}

void DecodeFirmwareVersion(Tavrel& t, const AnswerBlock& b) {
  t.TVL_DebugPrintf(2, "FW Version: [%s] ->", b.field);
  t.fwMajor = b.value;
  t.fwMinor1 = 0;
  t.fwMinor2 = 0;
  const char* dot = strchr(b.field, '.');
  if (dot != nullptr) {
    // The digit behind the point is taken as it is, whatever the character.
    t.fwMinor1 = dot[1] - '0';
    if (dot[1] != '\0' && IsDigit(dot[2])) t.fwMinor2 = dot[2] - '0';
  }
  CountOne(&t.initCount);
  t.TVL_DebugPrintfNoDateTime(2, "{%i.%i%i}\n", t.fwMajor, t.fwMinor1, t.fwMinor2);
}

void DecodeSwitchOpen(Tavrel& t, const AnswerBlock&) {
  t.sharedData.switchStatus = swOpen;
  t.TVL_DebugPrintf(2, "Switch is open\n");
}

void DecodeSwitchClosed(Tavrel& t, const AnswerBlock&) {
  t.sharedData.switchStatus = swClosed;
  if (t.initCount < kInitDone) ++t.initCount;
  t.TVL_DebugPrintf(2, "Switch is closed\n");
}

void DecodeUnitDebugText(Tavrel& t, const AnswerBlock& b) {
  char line[kDebugLineRoom];
  // Formatted once: the time stamp buffer is shared with the debug log's own.
  snprintf(line, sizeof line, "Debug! %s: [%s] - humedad: %i\n", AsciiDateTime(), b.field,
           t.sharedData.relHum.Get());
  fputs(line, stdout);
  t.TVL_DebugPrintf(2, "%s", line);
}

void DecodeAutoShutdown(Tavrel& t, const AnswerBlock& b) {
  int delay = b.bytes[2] * 256 + b.bytes[3];
  const char* sw = b.bytes[4] == '0' ? "Open" : (b.bytes[4] == '1' ? "Close" : "Nochange");
  t.TVL_DebugPrintf(2, "AutoShutdown [%i] [%s] [%i%%]\n", delay, sw, static_cast<int>(b.bytes[5]));
  // For the installer's commands, which print it.
  snprintf(t.autoShutdownText, sizeof t.autoShutdownText, "AutoShutdown [%i] [%s] [%i%%]", delay, sw,
           static_cast<int>(b.bytes[5]));
}
