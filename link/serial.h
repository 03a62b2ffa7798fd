// The serial link to the sensor unit: one raw 8N1 port per process, or, in
// replay mode, a recorded trace log standing in for it.
#ifndef PLIM_LINK_SERIAL_H
#define PLIM_LINK_SERIAL_H

#include <cstdio>

extern int serial;         // descriptor of the open port, -1 when closed
extern bool fakeSerial;    // replay mode
extern FILE* serfile;      // the trace log being replayed

int SerOpen(const char* path, int speed);
int SerClose();
int SerSend(const char* data, int len);
// Reads up to `size` bytes into dst and stores a byte 0 behind them (dst holds
// size + 1 bytes). Returns the count, 0 on time-out.
int SerReceive(char* dst, int size);

// How long SerReceive waits for a first byte before it reports a time-out:
// far past the unit's answer time, so that past it the unit counts as silent
// for this receive and nothing slower is mistaken for silence.
constexpr int kSerReceiveWaitDefaultMs = 6000;
// A shorter wait is for tests that only need "the unit is silent"; a longer
// one than a minute would only hide a unit that is gone.
constexpr int kSerReceiveWaitMinMs = 10;
constexpr int kSerReceiveWaitMaxMs = 60000;
// The wait in force: set here, or else taken once from PLIM_RECEIVE_WAIT_MS
// (milliseconds; a value out of range is ignored, with a trace line), or
// else the default. Setting a value out of range (0 among them) drops the
// setting: the environment, read anew, or the default holds again.
void SerSetReceiveWaitMs(int ms);
int SerReceiveWaitMs();

// Replay: SerFileOpen makes the trace log at `path` stand in for the port
// (0, or -1 when it cannot be read); SerOpen leaves replay again.
int SerFileOpen(const char* path);
// The next recorded answer into dst (size + 1 bytes): its length, or -1 for a
// line that holds none. The end of the recording ends the process (105).
int SerGetNextFromFile(char* dst, int size);
bool SerIsFake();

#endif
