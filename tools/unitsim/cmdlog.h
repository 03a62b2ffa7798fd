// The simulator's log: one line per command received, relay change, fault
// applied, control line and event, flushed as written so tests can read it
// while the simulator runs. Line form: "<epoch seconds>.<ms> <kind> <text>".
#ifndef PLIM_TOOLS_UNITSIM_CMDLOG_H
#define PLIM_TOOLS_UNITSIM_CMDLOG_H

#include <cstdio>
#include <string>

namespace unitsim {

class CommandLog {
 public:
  CommandLog() = default;
  ~CommandLog();
  CommandLog(const CommandLog&) = delete;
  CommandLog& operator=(const CommandLog&) = delete;

  // Appends to `path`; "-" is standard output. False when it cannot open.
  bool Open(const std::string& path);
  // kind: cmd, relay, fault, control, control-refused, event, answer. For "cmd" the
  // text is the command's raw bytes, written escaped.
  void Write(const char* kind, const std::string& text);

 private:
  FILE* f_ = nullptr;
  bool own_ = false;
};

}  // namespace unitsim

#endif
