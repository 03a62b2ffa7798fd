// Replay: a recorded trace log stands in for the port. Each line that is not
// a send gives the text between its first pair of brackets as the answer, so
// the receive lines ("SerReceive: [%s] %d bytes") give back what the unit said.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/exit_status.h"
#include "link/files.h"
#include "link/serial.h"
#include "link/traza.h"

bool fakeSerial = false;
FILE* serfile = nullptr;

namespace {

// Characters kept of one line; the rest of a longer line is dropped with it.
constexpr size_t kLineMax = 158;

}  // namespace

bool SerIsFake() { return fakeSerial; }

int SerFileOpen(const char* path) {
  FILE* f = path ? PlimFopen(path, "r") : nullptr;
  if (f == nullptr) {
    errtraza("Wrong serial / file", path);
    return -1;
  }
  if (serfile != nullptr) fclose(serfile);
  serfile = f;
  fakeSerial = true;
  return 0;
}

int SerGetNextFromFile(char* dst, int size) {
  if (serfile == nullptr) return -1;
  char line[kLineMax + 1];
  for (;;) {
    size_t len = 0;
    bool any = false;
    int c;
    // Without the stream's lock per character: the daemon is single-threaded.
    while ((c = getc_unlocked(serfile)) != EOF) {
      any = true;
      if (c == '\n') break;
      if (len < kLineMax) line[len++] = static_cast<char>(c);
    }
    if (ferror(serfile)) return -1;
    if (!any) exit(kMisuseStatus);  // the recording is used up
    line[len] = '\0';

    // What the daemon sent is no part of what the unit answered.
    if (strstr(line, "SerSend") != nullptr) continue;
    printf("Reading from file: %s\n", line);

    const char* open = strchr(line, '[');
    if (open == nullptr) return -1;
    const char* close = strchr(open + 1, ']');
    if (close == nullptr) return -1;
    int length = static_cast<int>(close - open - 1);
    int room = size > 0 ? size : 0;
    if (length > room) {
      errtraza("Cutting file input as it exceeds length (read, max)", length, room);
      length = room;
    }
    memcpy(dst, open + 1, static_cast<size_t>(length));
    dst[length] = '\0';
    return length;
  }
}
