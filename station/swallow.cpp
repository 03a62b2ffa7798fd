// Tavrel::Swallow: one complete answer of the unit walked block by block,
// each block handed to the decoder of its code.
#include <cstring>

#include "station/decode.h"
#include "station/tvl.h"

namespace {

constexpr char kEndBlockCode = 0x11;

// The debug log cuts a message at this size, so more of an unknown answer
// could never show.
constexpr int kUnknownTextRoom = 256;

struct CodeDecoder {
  char code;
  void (*decode)(Tavrel& t, const AnswerBlock& b);
};

// Codes are case-sensitive: 'M' brings constants, 'm' the auto-shutdown. A code without an entry
// here is only logged by Swallow, never decoded.
const CodeDecoder kDecoders[] = {
    {'1', DecodeSkyTemp},          {'2', DecodeIrSensorTemp},
    {'3', DecodeOldAmbientTemp},   {'4', DecodeLdrVoltage},
    {'5', DecodeRainSensorTemp},   {'6', DecodeZenerVoltage},
    {'8', DecodeLightFrequency},   {'E', DecodeErrorCounters},
    {'K', DecodeSerialNumber},     {'M', DecodeConstants},
    {'N', DecodeInternalName},     {'Q', DecodeHeaterDuty},
    {'R', DecodeRainFrequency},    {'V', DecodeFirmwareVersion},
    {'X', DecodeSwitchOpen},       {'Y', DecodeSwitchClosed},
    {'d', DecodeUnitDebugText},    {'h', DecodeHumidity},
    {'m', DecodeAutoShutdown},     {'p', DecodePressure},
    {'q', DecodePressureSensorTemp}, {'t', DecodeHumiditySensorTemp},
    {'v', DecodeWindPresent},      {'w', DecodeWindSpeed},
};

const CodeDecoder* FindDecoder(char code) {
  for (const CodeDecoder& d : kDecoders) {
    if (d.code == code) return &d;
  }
  return nullptr;
}

// The command's answer is the end-of-command block alone.
bool ExpectsEndBlockOnly(const char* command) {
  if (command == nullptr) return false;
  char c = command[0];
  // `expecting` has 59 characters, so the last letter let through is 'A' + 58, '{'. An empty
  // command, whose first byte is 0, stops here too.
  if (c < 'A' || c > 'A' + static_cast<int>(sizeof expecting) - 1) return false;
  return expecting[c - 'A'] == '!';
}

}  // namespace

// Each block is decoded as soon as it passes its check, so when a later block is bad and -1 is
// returned, the readings already taken from earlier blocks stay.
int Tavrel::Swallow(const char* command, const char* answer, int length) {
  if (length < 0 || length % kBlockLen != 0) return -1;
  // Tested ahead of the pointer: an empty answer gives -2 even when `answer` is null.
  if (length == 0) return -2;
  if (answer == nullptr) return -1;

  for (int offset = 0; offset < length; offset += kBlockLen) {
    const char* block = answer + offset;
    if (!PacketIsOk(block)) {
      TVL_DebugPrintf(2, "Packet discarded!\n");
      return -1;
    }
    AnswerBlock b;
    ReadAnswerBlock(block, &b);
    // Ends the walk: blocks behind this one are neither checked nor decoded. `command` affects
    // only the log line, not the result.
    if (b.code == kEndBlockCode) {
      if (ExpectsEndBlockOnly(command)) TVL_DebugPrintf(3, "Handshake ok\n");
      return 0;
    }
    const CodeDecoder* decoder = FindDecoder(b.code);
    if (decoder == nullptr) {
      char rest[kUnknownTextRoom];
      // Covers this block and all that follow: at offset 15 of a 45-byte answer, 30 bytes. The
      // walk still resumes at the next block.
      int n = length - offset;
      if (n > kUnknownTextRoom - 1) n = kUnknownTextRoom - 1;
      memcpy(rest, block, static_cast<size_t>(n));
      rest[n] = '\0';
      TVL_DebugPrintf(2, "Unknown! [%s]\n", rest);
      continue;
    }
    decoder->decode(*this, b);
  }
  return 0;
}
