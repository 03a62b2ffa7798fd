// The command exchange with the unit: one command out, one complete answer
// in, error points for a unit that stays silent or answers too much.
#include <climits>
#include <cstring>

#include "link/clock.h"
#include "link/exit_request.h"
#include "link/serial.h"
#include "station/tvl.h"
#include "source/b_mem.h"
#include "source/b_stack.h"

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

// Error points of a failed receive.
constexpr int kPenaltySilent = 2;    // both waits ended without data
constexpr int kPenaltyOverflow = 1;  // the buffer filled, and a wait was spent
constexpr int kPenaltyNone = 0;

constexpr int kEndOfCommandLen = static_cast<int>(sizeof endOfCommand) - 1;

void AddPoints(int* counter, int points) {
  *counter = *counter > INT_MAX - points ? INT_MAX : *counter + points;
}

bool IsSelfEndingCode(char code) {
  return code != '\0' && strchr(responsesWithoutEndOfCommand, code) != nullptr;
}

}  // namespace

int Tavrel::CycleBot() {
  if (testSaliendo()) return 0;
  char answer[kAnswerBufferLen];
  while (StackTop(&cmdQueue) > 0) {
    char* command = nullptr;
    PopStackFifo(&cmdQueue, &command);
    TVL_DebugPrintf(2, "Sending [%s]\n", command);
    int len = IsBinaryCommand(command) ? kBinaryCommandLen : static_cast<int>(strlen(command));
    SerSend(command, len);
    int received = SerialReceive(answer, kAnswerBufferLen);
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
  }
  return 0;
}

int Tavrel::SerialReceive(char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return -1;
  memset(buffer, 0, static_cast<size_t>(length));
  int received = 0;
  bool retried = false;
  bool complete = false;
  while (length - received > 1 && !complete) {
    // One byte always stays free for the terminator.
    int room = length - received - 1;
    int n = SerReceive(buffer + received, room);
    // One empty wait per answer is ridden out; a second means silence.
    if (n <= 0 && !retried) {
      retried = true;
      n = SerReceive(buffer + received, room);
    }
    if (n <= 0) {
      AddPoints(&sharedData.commErrors, kPenaltySilent);
      return -1;
    }
    if (n > room) n = room;
    received += n;
    complete = IsCommandComplete(buffer, received) != 0;
  }
  if (complete) return received;
  AddPoints(&sharedData.commErrors, retried ? kPenaltyOverflow : kPenaltyNone);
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
