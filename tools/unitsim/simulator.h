// The simulator's event loop: commands from the line, their answers shaped
// by the faults, control lines, timed and counted triggers, hang-ups.
#ifndef PLIM_TOOLS_UNITSIM_SIMULATOR_H
#define PLIM_TOOLS_UNITSIM_SIMULATOR_H

#include <csignal>
#include <string>
#include <vector>

#include "tools/unitsim/cmdlog.h"
#include "tools/unitsim/faults.h"
#include "tools/unitsim/line.h"
#include "tools/unitsim/model.h"
#include "tools/unitsim/protocol.h"
#include "tools/unitsim/unit.h"

namespace unitsim {

class ControlChannel;

class Simulator {
 public:
  explicit Simulator(const std::string& link) : unit(UnitConfig(), &model), line(link) {}

  // Opens the line. False with `err` set.
  bool Start(std::string* err);
  // Runs until `stop` is set. Returns the exit status.
  int Run(ControlChannel* control, volatile sig_atomic_t* stop);

  // The line goes dead; back after `seconds` (0: only on Back()).
  void Hangup(double seconds);
  bool Back();
  // Applies `line` once `n` more commands arrived, or after `seconds`.
  void AfterCommands(long n, const std::string& control);
  void AfterSeconds(double seconds, const std::string& control);
  // Applies `line` when the next command starting with `command` arrives,
  // before it is answered: a fault placed on one command of the cycle.
  void OnCommand(const std::string& command, const std::string& control);
  // Baud rate for pacing; 0 sends each answer at once.
  void Pace(int baud);
  // Logs when each answer's first and last byte go onto the line.
  void LogAnswers(bool on) { logAnswers_ = on; }

  Model model;
  Unit unit;
  Faults faults;
  Line line;
  CommandLog log;

 private:
  struct Trigger {
    bool byCommands;
    double at;  // command count, or monotonic ms; unused with `command`
    std::string control;
    std::string command;  // fires on the next command starting with this
  };
  void HandleCommand(const std::string& command);
  void ReadLine();
  void Tick(double nowMs);
  void FireTriggers(bool byCommands, double now, const std::string& command = "");

  CommandReader reader_;
  std::vector<Trigger> triggers_;
  long commands_ = 0;
  double lastAdvanceMs_ = -1;
  double lastByteMs_ = 0;
  double backAtMs_ = -1;
  bool down_ = false;
  bool logAnswers_ = false;
  std::string phase_;
};

}  // namespace unitsim

#endif
