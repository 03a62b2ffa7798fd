#include "link/serial.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "link/clock.h"
#include "link/traza.h"

int serial = -1;

namespace {

// VMIN and VTIME of the raw terminal: on a non-blocking descriptor neither
// has any effect, but the line is set up with them as it always was.
constexpr cc_t kUnusedMinChars = 100;
constexpr cc_t kUnusedTimeTenths = 5;  // tenths of a second

// A gap this long with no new byte ends an answer: the rest of a block still
// on the wire (15 bytes take about 16 ms at 9600 baud) arrives well within it.
constexpr long long kBurstGapNs = 50 * kPlimNsPerMs;
// Pause between discarding stale input and writing a command, so that bytes
// the unit was still sending when the flush ran are not taken for the answer.
constexpr long long kPreSendPauseNs = 50 * kPlimNsPerMs;

// How long a send's trace line waits for the receive's line it is written
// with: past the unit's usual answer time, so only a slow or silent unit
// costs the extra wait call, and short enough that the line of a command
// left unanswered shows in the log while the receive still waits.
constexpr long long kHeldLineWaitNs = 500 * kPlimNsPerMs;

// Bytes a line at `baud` carries in three quarters of a gap (10 bits a byte
// in 8N1): a read after a gap that brought this many found the unit still
// sending, most likely.
constexpr int StillSendingBytes(int baud) {
  return static_cast<int>(baud / 10 * 3 / 4 * kBurstGapNs / kPlimNsPerSec);
}
int gStillSendingBytes = StillSendingBytes(9600);

// Longest command text a send line shows; the unit's commands are far shorter.
constexpr size_t kSendTraceMax = 255;

// The receive wait in force; 0 while it is neither set nor yet asked for.
int gReceiveWaitMs = 0;

// PLIM_RECEIVE_WAIT_MS, when it holds a whole number in range; else 0.
int ReceiveWaitFromEnvironment() {
  const char* text = getenv("PLIM_RECEIVE_WAIT_MS");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  errno = 0;
  long ms = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || ms < kSerReceiveWaitMinMs || ms > kSerReceiveWaitMaxMs) {
    errtraza("PLIM_RECEIVE_WAIT_MS ignored, not a number of milliseconds in range");
    return 0;
  }
  traza_printf("Receive wait %ld ms from PLIM_RECEIVE_WAIT_MS", ms);
  return static_cast<int>(ms);
}

// Waits until `fd` is readable or PlimMonotonicNs() reaches `deadlineNs`,
// whatever signals arrive meanwhile. True when there is something to read.
bool WaitReadableUntil(int fd, long long deadlineNs) {
  if (fd < 0 || fd >= FD_SETSIZE) return false;
  for (;;) {
    long long left = deadlineNs - PlimMonotonicNs();
    if (left <= 0) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(left / kPlimNsPerSec);
    tv.tv_usec = static_cast<suseconds_t>((left % kPlimNsPerSec) / 1000);
    int r = select(fd + 1, &readable, nullptr, nullptr, &tv);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// The usual causes of a port that will not open, for the operator reading
// the journal: the system's reason alone does not say what to do about it.
const char* OpenFailureCauses(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return "is the user in the group dialout, or does a login console (getty) hold the port?";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return "is the unit's adapter unplugged, or is the port's name wrong?";
    case EBUSY:
      return "another program holds the port";
    case ENOTTY:
      return "this is not a serial port";
    default:
      return nullptr;
  }
}

// One line on standard error (and so in the journal) per failure of a port:
// the same failure again in a reconnect series adds nothing.
void TellOpenFailure(const char* path, const char* what, int err) {
  static char lastPath[256];
  static int lastErr = 0;
  if (err == lastErr && strncmp(path, lastPath, sizeof lastPath) == 0) return;
  lastErr = err;
  snprintf(lastPath, sizeof lastPath, "%s", path);
  const char* causes = OpenFailureCauses(err);
  fprintf(stderr, "Cannot %s serial port %s: %s%s%s\n", what, path, strerror(err), causes ? "; " : "",
          causes ? causes : "");
}

int ReceiveFromFile(char* dst, int size) {
  int n = SerGetNextFromFile(dst, size);
  if (n < 0) {
    // A line that carries no answer stands for a unit that said nothing.
    traza("SerReceive timeout");
    return 0;
  }
  traza_printf("SerReceive: [%s] %d bytes", dst, n);
  return n;
}

}  // namespace

void SerSetReceiveWaitMs(int ms) {
  gReceiveWaitMs = ms >= kSerReceiveWaitMinMs && ms <= kSerReceiveWaitMaxMs ? ms : 0;
}

int SerReceiveWaitMs() {
  if (gReceiveWaitMs == 0) {
    int fromEnvironment = ReceiveWaitFromEnvironment();
    gReceiveWaitMs = fromEnvironment > 0 ? fromEnvironment : kSerReceiveWaitDefaultMs;
  }
  return gReceiveWaitMs;
}

int SerOpen(const char* path, int speed) {
  traza("SerOpen");
  fakeSerial = false;
  if (serfile != nullptr) {  // a replay left behind holds nothing we need
    fclose(serfile);
    serfile = nullptr;
  }
  if (serial != -1) {
    errtraza("Reabriendo puerto");
    return -1;
  }
  // Non-blocking from the start: an open must not wait for a carrier. Not
  // inherited by the commands the daemon starts through the shell.
  int fd = open(path, O_RDWR | O_NOCTTY | O_SYNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    errtraza("Error opening serial", err);
    TellOpenFailure(path, "open", err);
    return -1;
  }
  serial = fd;
  traza("Opened");

  struct termios tio;
  memset(&tio, 0, sizeof tio);
  if (tcgetattr(serial, &tio) != 0) {
    int err = errno;
    errtraza("Error tcgetattr", err);
    TellOpenFailure(path, "use", err);
    close(serial);
    serial = -1;
    return -1;
  }
  traza("tcgetattr ok");

  gStillSendingBytes = StillSendingBytes(9600);
  if (speed == 9600) {
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
  } else if (speed == 57600) {
    cfsetispeed(&tio, B57600);
    cfsetospeed(&tio, B57600);
    gStillSendingBytes = StillSendingBytes(57600);
  } else {
    errtraza("Wrong speed specified!", speed);
  }

  cfmakeraw(&tio);
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
  tio.c_iflag |= IXANY;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  // No effect on this non-blocking descriptor: reads return at once and the
  // waits are done by select.
  tio.c_cc[VMIN] = kUnusedMinChars;
  tio.c_cc[VTIME] = kUnusedTimeTenths;

  tcflush(serial, TCIOFLUSH);
  if (tcsetattr(serial, TCSANOW, &tio) != 0) {
    int err = errno;
    errtraza("Error tcsetattr", err);
  }

  int flags = fcntl(serial, F_GETFL);
  if (flags != -1) fcntl(serial, F_SETFL, flags | O_NONBLOCK);

  traza("BIEN abrimos el puerto!");
  return 0;
}

int SerClose() {
  if (fakeSerial) {
    if (serfile != nullptr) fclose(serfile);
    serfile = nullptr;
    fakeSerial = false;
    traza("Serial file closed");
    return 0;
  }
  if (serial == -1) {
    errtraza("Cerrando Serie maestro con handle a NULL");
  } else {
    close(serial);
  }
  serial = -1;
  traza("Serie cerrado");
  return 0;
}

int SerSend(const char* data, int len) {
  // The command as text, up to its first byte 0 and never past its length.
  char shown[kSendTraceMax + 1];
  size_t shownLen = data != nullptr && len > 0 ? strnlen(data, static_cast<size_t>(len)) : 0;
  if (shownLen > kSendTraceMax) shownLen = kSendTraceMax;
  if (shownLen > 0) memcpy(shown, data, shownLen);
  shown[shownLen] = '\0';
  // Written with the receive's line that follows, in one write.
  trazaHeld("SerSend: ", shown);
  if (fakeSerial) return 0;
  if (data == nullptr || len < 0 || serial == -1) return -1;

  // Whatever the unit sent unasked, or was still sending, would be taken for
  // the answer. One flush after the pause drops all of it: every input byte
  // a flush before the pause would drop, and those that came during it.
  // Output still queued could only be the previous command, and every
  // command is followed by a receive, so it was written at least two
  // receive waits or an answer's first byte and gap, plus this pause, ago:
  // 70 ms or more, where a command is on the wire within 15 ms. Flushing
  // output here thus drops what flushing it before the pause would have.
  // Never after the write: a daemon held up once the command is out
  // (descheduled on a loaded board) would throw away the answer it asked for.
  PlimPauseNs(kPreSendPauseNs);
  tcflush(serial, TCIOFLUSH);

  ssize_t written;
  do {
    written = write(serial, data, static_cast<size_t>(len));
  } while (written < 0 && errno == EINTR);
  if (written != static_cast<ssize_t>(len)) return -1;
  return 0;
}

int SerReceive(char* dst, int size) {
  if (fakeSerial) return ReceiveFromFile(dst, size);

  const long long startNs = PlimMonotonicNs();
  const long long deadlineNs = startNs + SerReceiveWaitMs() * kPlimNsPerMs;
  bool ready;
  if (trazaHolding() && startNs + kHeldLineWaitNs < deadlineNs) {
    // The command's line waits for this receive's; a unit that takes long
    // to answer, or never does, has it written on its own meanwhile.
    ready = WaitReadableUntil(serial, startNs + kHeldLineWaitNs);
    if (!ready) {
      trazaWriteHeld();
      ready = WaitReadableUntil(serial, deadlineNs);
    }
  } else {
    ready = WaitReadableUntil(serial, deadlineNs);
  }
  if (!ready) {
    traza("SerReceive timeout");
    return 0;
  }
  // Reads until a gap of kBurstGapNs after a read brings nothing new, or
  // `size` bytes are in: each read takes what came by the end of the gap
  // before it.
  int n = 0;
  int reads = 0;
  while (size > 0) {
    ssize_t r = read(serial, dst + n, static_cast<size_t>(size));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += static_cast<int>(r);
    size -= static_cast<int>(r);
    const long long gapEndNs = PlimMonotonicNs() + kBurstGapNs;
    // The first read mostly finds just the bytes that ended the wait, and a
    // read that filled most of a gap found the unit still sending: then the
    // rest is on the wire, and sleeping out the gap and reading costs no
    // more than waiting for a byte would. After another read the answer is
    // most often whole, and a wait for a byte that gives up at the gap's end
    // says so with one call where a pause and an empty read take two, at the
    // same moment. A byte that does come in the gap ends that wait early;
    // the gap is then slept out, so the next read still takes what came by
    // its end, as after a pause. Which way a gap is waited changes no byte
    // and no time, only the calls.
    const bool moreOnTheWire = ++reads == 1 || r >= gStillSendingBytes;
    if (!moreOnTheWire && size > 0 && !WaitReadableUntil(serial, gapEndNs)) break;
    if (PlimMonotonicNs() < gapEndNs) PlimSleepUntilNs(gapEndNs);
  }
  dst[n] = '\0';
  traza_printf("SerReceive: [%s] %d bytes", dst, n);
  return n;
}
