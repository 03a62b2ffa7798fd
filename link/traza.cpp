#include "link/traza.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "link/clock.h"
#include "link/open_log.h"
#include "link/paths.h"

int trazaActiva = 1;

namespace {

// Room for the asctime form ("Sun Sep 16 01:03:52 1973\n" and its byte 0),
// the longer of the two time texts.
char gTimeText[26];

// traza_printf formats into this much and cuts what is longer.
constexpr size_t kPrintfBuffer = 384;

// Error lines carry this marker between the time and the message, so they
// stand out in a column of ordinary lines.
#define PLIM_ERR_MARK "ER:             "

const char* Text(const char* s) { return s ? s : ""; }

// A line is composed here and written with one call. Lines are far shorter;
// a longer one (a huge argument) is composed on the heap instead.
constexpr size_t kLineRoom = 4096;

// The trace log's descriptor, kept between lines; reopened whenever its path
// names another file, so it may be rotated or removed at any time.
PlimOpenLog gTraceLog;

// Appends one line, or holds it (`hold`): the time, a colon, then `fmt` with
// its arguments. A file that cannot be opened loses the line.
__attribute__((format(printf, 2, 0))) void LineV(bool hold, const char* fmt, va_list ap) {
  if (!trazaActiva) return;
  char room[kLineRoom];
  int head = snprintf(room, sizeof room, "%s:", AsciiDateTime());
  if (head < 0) return;
  va_list again;
  va_copy(again, ap);
  int body = vsnprintf(room + head, sizeof room - static_cast<size_t>(head), fmt, ap);
  if (body < 0) {
    va_end(again);
    return;
  }
  size_t len = static_cast<size_t>(head) + static_cast<size_t>(body) + 1;  // and the line end
  char* text = room;
  if (len >= sizeof room) {
    text = static_cast<char*>(malloc(len + 1));
    if (text == nullptr) {
      va_end(again);
      return;
    }
    memcpy(text, room, static_cast<size_t>(head));
    vsnprintf(text + head, static_cast<size_t>(body) + 1, fmt, again);
  }
  va_end(again);
  text[len - 1] = '\n';
  if (hold) {
    PlimLogHold(&gTraceLog, PlimPath(PATH_TRACELOG), text, len);
  } else {
    PlimLogAppend(&gTraceLog, PlimPath(PATH_TRACELOG), text, len);
  }
  if (text != room) free(text);
}

__attribute__((format(printf, 1, 2))) void Line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LineV(false, fmt, ap);
  va_end(ap);
}

__attribute__((format(printf, 1, 2))) void HeldLine(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LineV(true, fmt, ap);
  va_end(ap);
}

}  // namespace

char* AsciiDateTime() {
  time_t now = PlimTimeNow();
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) {
    // A time no calendar form can hold; the line is still worth keeping.
    snprintf(gTimeText, sizeof gTimeText, "%s", "?");
    return gTimeText;
  }
  if (strftime(gTimeText, sizeof gTimeText, "%Y %m %d %H:%M:%S", &local) != 0) return gTimeText;
  if (asctime_r(&local, gTimeText) != nullptr) {
    // Without its newline: the time heads a line, it does not end one.
    gTimeText[strcspn(gTimeText, "\n")] = '\0';
  } else {
    snprintf(gTimeText, sizeof gTimeText, "%s", "?");
  }
  return gTimeText;
}

void ActivateLog() { trazaActiva = 1; }
void DeactivateLog() { trazaActiva = 0; }

void traza(const char* msg) { Line("%s", Text(msg)); }
void traza(const char* msg, const char* text) { Line("%s [%s]", Text(msg), Text(text)); }
void traza(const char* msg, const char* text, int a) {
  Line("%s [%s] [%i]", Text(msg), Text(text), a);
}
void traza(const char* msg, const char* text, int a, int b) {
  Line("%s [%s] [%i] [%i]", Text(msg), Text(text), a, b);
}
void traza(const char* msg, const char* text, int a, int b, int c) {
  Line("%s [%s] [%i] [%i] [%i]", Text(msg), Text(text), a, b, c);
}
void traza(const char* msg, int a) { Line("%s [%i]", Text(msg), a); }
void traza(const char* msg, int a, int b) { Line("%s [%i] [%i]", Text(msg), a, b); }
void traza(const char* msg, int a, int b, int c) {
  Line("%s [%i] [%i] [%i]", Text(msg), a, b, c);
}
void traza(const char* msg, int a, int b, int c, int d) {
  Line("%s [%i] [%i] [%i] [%i]", Text(msg), a, b, c, d);
}

void errtraza(const char* msg) { Line(PLIM_ERR_MARK "%s", Text(msg)); }
void errtraza(const char* msg, const char* text) {
  Line(PLIM_ERR_MARK "%s [%s]", Text(msg), Text(text));
}
void errtraza(const char* msg, const char* text, int a) {
  Line(PLIM_ERR_MARK "%s [%s] [%i]", Text(msg), Text(text), a);
}
void errtraza(const char* msg, const char* text, int a, int b) {
  Line(PLIM_ERR_MARK "%s [%s] [%i] [%i]", Text(msg), Text(text), a, b);
}
void errtraza(const char* msg, const char* text, int a, int b, int c) {
  Line(PLIM_ERR_MARK "%s [%s] [%i] [%i] [%i]", Text(msg), Text(text), a, b, c);
}
void errtraza(const char* msg, int a) { Line(PLIM_ERR_MARK "%s [%i]", Text(msg), a); }
void errtraza(const char* msg, int a, int b) {
  Line(PLIM_ERR_MARK "%s [%i] [%i]", Text(msg), a, b);
}
void errtraza(const char* msg, int a, int b, int c) {
  Line(PLIM_ERR_MARK "%s [%i] [%i] [%i]", Text(msg), a, b, c);
}
void errtraza(const char* msg, int a, int b, int c, int d) {
  Line(PLIM_ERR_MARK "%s [%i] [%i] [%i] [%i]", Text(msg), a, b, c, d);
}

void trazaHeld(const char* msg, const char* text) { HeldLine("%s [%s]", Text(msg), Text(text)); }

bool trazaHolding() { return PlimLogHolding(); }

void trazaWriteHeld() { PlimLogWriteHeld(); }

void traza_printf(const char* fmt, ...) {
  if (!trazaActiva || fmt == nullptr) return;
  char text[kPrintfBuffer];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  Line("%s", text);
}
