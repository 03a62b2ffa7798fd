// Control of a running simulator: a FIFO taking one text line per command,
// and the grammar of those lines (also used for the start-up options).
//
//   silence N | garbage N | badblock N | overflow N | truncate N
//   burst MS [SIZE] | slow MS | clear
//   hangup SECONDS (0: until "back") | back
//   set KEY VALUE | unset KEY | unset all
//   scenario NAME | timescale X | duration SECONDS | phase SECONDS
//   fail SENSOR | restore SENSOR           (ir hum pres wind tsl)
//   pace BAUD (0: off)
//   after N LINE | at SECONDS LINE | on COMMAND LINE
//   mark TEXT                              (a line in the log, nothing else)
//
// KEY: the model's (ambient sky irtemp hum humtemp pres prestemp wind light
// sqm rain rainfreq platetemp) or the unit's (firmware name serial supply
// zener-true constants humidity pressure tsl anemometer auto-shutdown relay
// error1 error2 error3 error4).
#ifndef PLIM_TOOLS_UNITSIM_CONTROL_H
#define PLIM_TOOLS_UNITSIM_CONTROL_H

#include <string>
#include <vector>

namespace unitsim {

class Simulator;

// Applies one control line. False with `why` set when it is refused.
bool ApplyControl(Simulator* sim, const std::string& line, std::string* why);

class ControlChannel {
 public:
  ControlChannel() = default;
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // Makes the FIFO at `path` (or takes the one there) and opens it.
  bool Open(const std::string& path, std::string* err);
  int fd() const { return fd_; }
  // Reads what is there; complete lines go to `lines`.
  void Read(std::vector<std::string>* lines);

 private:
  std::string path_;
  std::string partial_;
  int fd_ = -1;
  bool made_ = false;
};

}  // namespace unitsim

#endif
