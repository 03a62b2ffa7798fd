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

// Replay: SerFileOpen makes the trace log at `path` stand in for the port
// (0, or -1 when it cannot be read); SerOpen leaves replay again.
int SerFileOpen(const char* path);
// The next recorded answer into dst (size + 1 bytes): its length, or -1 for a
// line that holds none. The end of the recording ends the process (105).
int SerGetNextFromFile(char* dst, int size);
bool SerIsFake();

#endif
