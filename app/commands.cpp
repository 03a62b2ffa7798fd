/*
 * Carries out the terminal commands that talk to the unit and checks their arguments. A command
 * creates a controller, connects, works and closes; ConnectOrDrop frees the controller when
 * connecting fails and Close frees it otherwise, so a command must end in exactly one of the two.
 * The commands return 0 when they ran to their end, -1 without a controller or connection, and -2
 * for refused arguments.
 */
#include "app/commands.h"

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/run_control.h"
#include "link/exit_request.h"
#include "station/programming.h"
#include "station/tvl.h"
#include "station/tvl_record.h"

namespace {

constexpr int kArgsRefused = -2;
constexpr int kNotConnected = -1;

bool StartsNumber(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+'; }

Tavrel* NewController() {
  // With nothrow a lack of memory gives null instead of an exception, so each caller tests the
  // result.
  Tavrel* tavrel = new (std::nothrow) Tavrel(serPort, debLev);
  if (tavrel == nullptr) fprintf(stderr, "Error: no memory for the controller\n");
  return tavrel;
}

// Connects, or reports the failure and destroys the controller.
bool ConnectOrDrop(Tavrel* tavrel) {
  // After false the pointer is dead: the caller returns at once and must not call Close, which
  // would delete it a second time.
  if (tavrel->Connect()) return true;
  fprintf(stderr, "Error Connect()\n");
  delete tavrel;
  return false;
}

// The setting read back, for the person at the terminal.
void PrintAutoShutdown(const Tavrel* tavrel) {
  // Callers run GetAutoShutdown first; a text still empty after it is taken as no report from the
  // unit.
  if (tavrel->autoShutdownText[0] != '\0') {
    printf("%s\n", tavrel->autoShutdownText);
  } else {
    fprintf(stderr, "The unit did not report its auto shutdown setting\n");
  }
}

void Close(Tavrel* tavrel) {
  tavrel->Disconn();
  delete tavrel;
}

}  // namespace

int ParseDecimalInRange(const char* text, long lo, long hi, int* value) {
  // strtol would skip leading blanks, so the first character is tested here: "-5" may go on, " 5"
  // may not.
  if (text == nullptr || !StartsNumber(text[0])) return -1;
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  // A lone "-" passes the first test but gives no digits, leaving end at text; "5x" stops at the
  // x.
  if (errno != 0 || end == text || *end != '\0') return -1;
  // A long can be wider than an int, so the INT limits keep the cast exact even if a caller's own
  // range is wider.
  if (v < lo || v > hi || v < INT_MIN || v > INT_MAX) return -1;
  *value = static_cast<int>(v);
  return 0;
}

namespace {

// Stops at the first bad argument, when earlier outputs may already be written, so the three
// values count only after a 0.
int ParseAutoShutdownArgs(const char* delay, const char* sw, const char* heaterPercent, int* d, int* s,
                          int* h) {
  if (ParseDecimalInRange(delay, 0, kUnitMaxShutdownDelay, d) != 0) return -1;
  if (ParseDecimalInRange(sw, swOpen, kUnitMaxShutdownSwitch, s) != 0) return -1;
  if (ParseDecimalInRange(heaterPercent, 0, kUnitMaxHeaterPercent, h) != 0) return -1;
  return 0;
}

}  // namespace

// Shares its parser with SetAutoShutdown, so arguments that pass here are not refused there; the
// values themselves are dropped.
int CheckAutoShutdownArgs(const char* delay, const char* sw, const char* heaterPercent) {
  int d, s, h;
  return ParseAutoShutdownArgs(delay, sw, heaterPercent, &d, &s, &h);
}

// TestProgramUnit takes its number as given, so the range has to be tested here beforehand.
int CheckSerialArg(const char* text, int* serial) {
  return ParseDecimalInRange(text, 0, kUnitMaxSerialNumber, serial);
}

int doTestAnemo() {
  Tavrel* tavrel = NewController();
  if (tavrel == nullptr) return kNotConnected;
  // A loop on a port that never opened would only spin.
  if (!ConnectOrDrop(tavrel)) return kNotConnected;
  // The stop request is looked at between cycles, so a cycle once begun is finished before the
  // port is closed. The anemometer flag is read anew at each turn, and V! is queued only while it
  // is set.
  while (!testSaliendo()) {
    tavrel->AddToQueue("v!");
    if (tavrel->GetSharedData()->anemoPresent) tavrel->AddToQueue("V!");
    tavrel->CycleBot();
  }
  Close(tavrel);
  return 0;
}

int SetAutoShutdown(const char* delay, const char* sw, const char* heaterPercent) {
  int d = 0, s = 0, h = 0;
  if (ParseAutoShutdownArgs(delay, sw, heaterPercent, &d, &s, &h) != 0) return kArgsRefused;

  Tavrel* tavrel = NewController();
  if (tavrel == nullptr) return kNotConnected;
  printf("1\n");
  if (!ConnectOrDrop(tavrel)) return kNotConnected;
  printf("1\n");
  tavrel->SetAutoShutdown(d, s, h);
  // Asks the unit after setting it, so what is printed is what the unit reports and not an echo of
  // the arguments.
  tavrel->GetAutoShutdown();
  PrintAutoShutdown(tavrel);
  Close(tavrel);
  return 0;
}

int GetAutoShutdown() {
  Tavrel* tavrel = NewController();
  if (tavrel == nullptr) return kNotConnected;
  if (!ConnectOrDrop(tavrel)) return kNotConnected;
  tavrel->GetAutoShutdown();
  PrintAutoShutdown(tavrel);
  Close(tavrel);
  return 0;
}

int TestProgramUnit(int serial) {
  Tavrel* tavrel = NewController();
  if (tavrel == nullptr) return kNotConnected;
  if (!ConnectOrDrop(tavrel)) return kNotConnected;
  // A SIGHUP asks the test to stop at its next turn and leave the unit
  // disconnected cleanly, as the exit-request file does.
  struct sigaction sa = {};
  sa.sa_handler = signalSaliendo;
  sigemptyset(&sa.sa_mask);
  // Installed before SetupTest, so that a SIGHUP during the test runs the handler instead of
  // ending the process. The zeroed flags leave out SA_RESTART, so the signal can also break off a
  // blocking read.
  sigaction(SIGHUP, &sa, nullptr);
  tavrel->SetupTest(serial);
  Close(tavrel);
  return 0;
}
