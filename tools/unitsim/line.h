// The serial line: a pseudo-terminal whose slave the daemon opens through a
// symbolic link, and the unit's output on it, paced at the wire's speed and
// split as the faults ask.
#ifndef PLIM_TOOLS_UNITSIM_LINE_H
#define PLIM_TOOLS_UNITSIM_LINE_H

#include <deque>
#include <string>

#include "tools/unitsim/faults.h"

namespace unitsim {

// Milliseconds of the monotonic clock.
double NowMs();

class Line {
 public:
  explicit Line(const std::string& link) : link_(link) {}
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Opens a new pseudo-terminal (raw, 9600 baud) and points the link at its
  // slave, replacing the previous link in one step. False with `err` set.
  bool Open(std::string* err);
  // The line goes dead: master and slave closed, output dropped, link gone.
  void Hangup();
  bool up() const { return master_ >= 0; }
  int fd() const { return master_; }
  const std::string& slaveName() const { return slave_; }
  void RemoveLink();

  // Time of one byte on the wire (0: no pacing).
  void SetByteMs(double ms) { byteMs_ = ms; }
  // When the bytes of one answer are due on the wire, in ms from the moment
  // it was queued.
  struct Schedule {
    size_t bytes = 0;
    double firstMs = 0;
    double lastMs = 0;
  };
  // Schedules an answer behind whatever is still queued.
  Schedule Queue(const Shipment& s, double nowMs);
  // Writes what is due. Returns the ms until the next piece is due, or -1
  // when nothing is queued.
  double Flush(double nowMs);
  bool Idle() const { return out_.empty(); }

 private:
  struct Piece {
    double dueMs;
    std::string bytes;
  };
  void Push(double dueMs, const std::string& bytes);

  std::string link_;
  std::string slave_;
  int master_ = -1;
  int slaveFd_ = -1;  // held so the master never sees a hang-up between opens
  double byteMs_ = 0;
  double lastDueMs_ = 0;
  std::deque<Piece> out_;
};

}  // namespace unitsim

#endif
