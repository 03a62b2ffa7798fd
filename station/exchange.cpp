// The command exchange with the unit: one command out, one complete answer
// in, error points for a unit that stays silent or answers too much, and the
// end of a cycle's sending once the unit has fallen silent.
#include <cstring>

#include "link/clock.h"
#include "link/exit_request.h"
#include "link/serial.h"
#include "station/tvl.h"
#include "source/b_mem.h"
#include "source/b_stack.h"
#include "source/saturate.h"

const char endOfCommand[] = "\x11            0";
const char responsesWithoutEndOfCommand[] = "KMV";

const char expecting[59] = {
    'N', 'V', '6', 'E', 'R', '?', 'X', 'Y', ' ', '!',  // ABCDEFGHIJ
    'K', '!', 'M', ' ', ' ', 'Q', 'Q', ' ', '1', '2',  // KLMNOPQRST
    ' ', 'w', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',  // UVWXYZ[\]^
    ' ', ' ', ' ', ' ', ' ', 'd', ' ', ' ', ' ', 'h',  // _`abcdefgh
    ' ', ' ', ' ', '!', 'm', ' ', ' ', 'p', 'q', ' ',  // ijklmnopqr
    ' ', 't', ' ', 'v', ' ', ' ', ' ', '!', ' ',       // stuvwxyz{
};

namespace {

// Error points of a receive that brought no complete answer: the unit fell
// silent (before or inside its answer), or it babbled past the buffer. A
// babbling unit must reach the limit as surely as a silent one; only an
// answer that arrived whole and was then rejected costs less (one point).
constexpr int kPenaltyFailed = 2;

constexpr int kEndOfCommandLen = static_cast<int>(sizeof endOfCommand) - 1;

void AddPoints(int* counter, int points) { *counter = SaturatingAdd(*counter, points); }

bool IsSelfEndingCode(char code) {
  return code != '\0' && strchr(responsesWithoutEndOfCommand, code) != nullptr;
}

}  // namespace

int Tavrel::CycleBot() {
  SendQueue(false);
  return 0;
}

int Tavrel::SendQueue(bool endOnSilence) {
  // Nothing to send, nothing to stop: the loop's own check notices the
  // request after the cycle all the same.
  if (StackTop(&cmdQueue) == 0 || testSaliendo()) return 0;
  char answer[kAnswerBufferLen];
  while (StackTop(&cmdQueue) > 0) {
    char* command = nullptr;
    PopStackFifo(&cmdQueue, &command);
    TVL_DebugPrintf(2, "Sending [%s]\n", command);
    int len = IsBinaryCommand(command) ? kBinaryCommandLen : static_cast<int>(strlen(command));
    SerSend(command, len);
    bool silent = false;
    int received = SerialReceive(answer, kAnswerBufferLen, &silent);
    if (received > 0) {
      if (Swallow(command, answer, received) == 0) {
        // Only an answer the decoder accepts shows the unit is talking sense.
        sharedData.commErrors = 0;
        sharedData.lastUpdate = PlimTimeNow();
      } else {
        AddPoints(&sharedData.commErrors, 1);
        TVL_DebugPrintf(2, "ERROR! Faltan datos, reintentando: %d/%d\n", sharedData.commErrors,
                        sharedData.CommsErrsToUnknown);
      }
    }
    B_free(command);
    // A replayed recording answers many receives with lines that carry no
    // answer; that is the recording's silence, not a lost unit's.
    if (silent && endOnSilence && !SerIsFake()) return 1;
  }
  return 0;
}

void Tavrel::DiscardQueue() {
  char* command = nullptr;
  while (StackTop(&cmdQueue) > 0) {
    PopStackFifo(&cmdQueue, &command);
    B_free(command);
  }
}

int Tavrel::SerialReceive(char* buffer, int length) { return SerialReceive(buffer, length, nullptr); }

int Tavrel::SerialReceive(char* buffer, int length, bool* unitSilent) {
  if (unitSilent != nullptr) *unitSilent = false;
  if (buffer == nullptr || length <= 0) return -1;
  memset(buffer, 0, static_cast<size_t>(length));
  int received = 0;
  bool retried = false;
  bool complete = false;
  while (length - received > 1 && !complete) {
    // One byte always stays free for the terminator.
    int room = length - received - 1;
    int n = SerReceive(buffer + received, room);
    // One empty wait per answer is ridden out; a second means silence,
    // whether or not part of an answer came before it.
    if (n <= 0 && !retried) {
      retried = true;
      n = SerReceive(buffer + received, room);
    }
    if (n <= 0) {
      if (unitSilent != nullptr) *unitSilent = true;
      AddPoints(&sharedData.commErrors, kPenaltyFailed);
      return -1;
    }
    if (n > room) n = room;
    received += n;
    complete = IsCommandComplete(buffer, received) != 0;
  }
  if (complete) return received;
  // The buffer filled without an end block: the unit is babbling.
  AddPoints(&sharedData.commErrors, kPenaltyFailed);
  return -1;
}

int Tavrel::IsCommandComplete(const char* buffer, int received) {
  if (buffer == nullptr || received <= 0) return 0;
  // Identity answers are one block: their binary contents may hold a "!"
  // (the constants often do), which must not be taken for a block start.
  if (buffer[0] == '!' && IsSelfEndingCode(buffer[1])) return received >= kBlockLen ? 1 : 0;

  int bang = -1;
  for (int i = received - 1; i >= 0; --i) {
    if (buffer[i] == '!') {
      bang = i;
      break;
    }
  }
  if (bang < 0) return 0;
  // A "!" as the last byte in starts a block still on the wire (the unit
  // paused mid-answer); taken as complete, the rest of the answer would spoil
  // the exchanges after it.
  if (bang == received - 1) return 0;
  if (IsSelfEndingCode(buffer[bang + 1])) return 1;
  int rest = received - bang - 1;
  return rest == kEndOfCommandLen && memcmp(buffer + bang + 1, endOfCommand, kEndOfCommandLen) == 0
             ? 1
             : 0;
}

int Tavrel::PacketIsOk(const char* block) {
  if (block != nullptr && block[0] == '!') {
    unsigned char code = static_cast<unsigned char>(block[1]);
    TVL_DebugPrintf(2, "PacketIsOk: Command '%c' (%d) is OK\n", code, code);
    return 1;
  }
  TVL_DebugPrintf(2, "PacketIsOk: Packet does not start with !\n");
  return 0;
}
