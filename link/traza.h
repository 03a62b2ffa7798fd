// The trace log: one time-stamped line per event, appended to the trace log
// file by every layer. The file stays open between lines and is opened anew
// whenever its path names another file, so it may be rotated (by rename or by
// copy and truncate) or removed at any time.
#ifndef PLIM_LINK_TRAZA_H
#define PLIM_LINK_TRAZA_H

extern int trazaActiva;

void traza(const char* msg);
void traza(const char* msg, const char* text);
void traza(const char* msg, const char* text, int a);
void traza(const char* msg, const char* text, int a, int b);
void traza(const char* msg, const char* text, int a, int b, int c);
void traza(const char* msg, int a);
void traza(const char* msg, int a, int b);
void traza(const char* msg, int a, int b, int c);
void traza(const char* msg, int a, int b, int c, int d);

void errtraza(const char* msg);
void errtraza(const char* msg, const char* text);
void errtraza(const char* msg, const char* text, int a);
void errtraza(const char* msg, const char* text, int a, int b);
void errtraza(const char* msg, const char* text, int a, int b, int c);
void errtraza(const char* msg, int a);
void errtraza(const char* msg, int a, int b);
void errtraza(const char* msg, int a, int b, int c);
void errtraza(const char* msg, int a, int b, int c, int d);

void traza_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// As traza(msg, text), but the line, stamped now, is written together with
// the next one (one write for both); see PlimLogHold for when it goes out
// sooner. For a line whose partner follows within moments.
void trazaHeld(const char* msg, const char* text);
// Whether a line waits for its partner; trazaWriteHeld writes it now.
bool trazaHolding();
void trazaWriteHeld();

// Local time as "%Y %m %d %H:%M:%S" (or the asctime text) in a static buffer
// that the next call overwrites.
char* AsciiDateTime();

void ActivateLog();
void DeactivateLog();

#endif
