/*
 * Runs one poll loop that joins the line, the unit, the faults and the control channel. Each pass
 * of Run calls Tick for time-driven work, flushes due answer bytes, then takes control lines
 * before line input. ReadLine passes bytes through the command reader to HandleCommand, which
 * fires triggers, gets the unit's answer, has the faults shape it and queues it. Control lines
 * applied on the way can hang the line up, so its state is tested again after them. Start comes
 * before Run.
 */
#include "tools/unitsim/simulator.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "tools/unitsim/control.h"

namespace unitsim {

namespace {

// Longest sleep of the loop: scenario phases and timers are looked at
// this often.
constexpr double kTickMs = 100.0;
// A command half received and then nothing for this long is dropped, as the
// unit's own receive time-out would.
constexpr double kPartialTimeoutMs = 1000.0;
// Bits on the wire per byte (start, 8 data, stop).
constexpr double kBitsPerByte = 10.0;

}  // namespace

bool Simulator::Start(std::string* err) {
  // A start-up "hangup" keeps the line down until its time is up.
  if (!down_ && !line.Open(err)) return false;
  // Recording time and phase here makes the first Tick advance the model only by the time since
  // Start, and keeps it from logging the initial phase as a change.
  lastAdvanceMs_ = NowMs();
  phase_ = model.Phase();
  char text[400];
  snprintf(text, sizeof text, "start %s firmware %s scenario %s", line.slaveName().c_str(),
           unit.config().firmware.c_str(), model.scenario().c_str());
  log.Write("event", text);
  return true;
}

// At 9600 baud a byte takes 10 x 1000 / 9600 = 1.04 ms; a rate of zero or less gives 0.
void Simulator::Pace(int baud) { line.SetByteMs(baud > 0 ? kBitsPerByte * 1000.0 / baud : 0.0); }

void Simulator::Hangup(double seconds) {
  line.Hangup();
  // Half a command from the old line must not be joined to the first bytes from the new one.
  reader_.TakePartial();
  down_ = true;
  // A negative time means no automatic return: Tick then leaves the line down until Back is
  // called.
  backAtMs_ = seconds > 0 ? NowMs() + seconds * 1000.0 : -1;
  log.Write("event", "hangup");
}

bool Simulator::Back() {
  std::string err;
  if (line.up()) line.Hangup();
  // When a timed return fails, down_ and backAtMs_ keep their values, so the next Tick tries
  // again.
  if (!line.Open(&err)) {
    log.Write("event", "back failed: " + err);
    return false;
  }
  down_ = false;
  backAtMs_ = -1;
  log.Write("event", "back " + line.slaveName());
  return true;
}

void Simulator::AfterCommands(long n, const std::string& control) {
  // With 5 commands counted, n = 2 stores 7. HandleCommand compares against the count before the
  // current command, so commands 6 and 7 pass and the trigger fires on the eighth.
  triggers_.push_back({true, static_cast<double>(commands_ + n), control, ""});
}

void Simulator::AfterSeconds(double seconds, const std::string& control) {
  triggers_.push_back({false, NowMs() + seconds * 1000.0, control, ""});
}

void Simulator::OnCommand(const std::string& command, const std::string& control) {
  triggers_.push_back({true, 0, control, command});
}

void Simulator::FireTriggers(bool byCommands, double now, const std::string& command) {
  // Fired triggers may add new ones: take the due ones out first.
  std::vector<std::string> due;
  for (auto it = triggers_.begin(); it != triggers_.end();) {
    // A trigger with a command prefix ignores `at`. For the others `at` is a count or a time, and
    // the byCommands test below keeps the two units from being mixed.
    const bool matches = it->command.empty()
                             ? it->at <= now
                             : byCommands && command.compare(0, it->command.size(), it->command) == 0;
    if (it->byCommands == byCommands && matches) {
      due.push_back(it->control);
      it = triggers_.erase(it);
    } else {
      ++it;
    }
  }
  for (const std::string& c : due) {
    std::string why;
    if (ApplyControl(this, c, &why)) {
      log.Write("control", c);
    } else {
      log.Write("control-refused", c);
    }
  }
}

void Simulator::Tick(double nowMs) {
  if (lastAdvanceMs_ >= 0) model.Advance((nowMs - lastAdvanceMs_) / 1000.0);
  lastAdvanceMs_ = nowMs;
  const std::string phase = model.Phase();
  if (phase != phase_) {
    phase_ = phase;
    log.Write("event", "phase " + phase);
  }
  FireTriggers(false, nowMs);
  if (down_ && backAtMs_ >= 0 && nowMs >= backAtMs_) Back();
  if (reader_.HasPartial() && nowMs - lastByteMs_ > kPartialTimeoutMs) {
    log.Write("event", "dropped partial " + Escape(reader_.TakePartial()));
  }
}

void Simulator::HandleCommand(const std::string& command) {
  ++commands_;
  log.Write("cmd", command);
  // A counted trigger acts on the commands after the N-th; a matching one on
  // this command.
  FireTriggers(true, static_cast<double>(commands_ - 1), command);
  // A trigger may just have hung the line up; the command is then logged and counted but gets no
  // answer.
  if (!line.up()) return;
  // Brings the model up to the present before the unit reads it, since a command can arrive well
  // after the loop's last Tick.
  Tick(NowMs());
  std::vector<std::string> events;
  const std::string answer = unit.Answer(command, &events);
  for (const std::string& e : events) {
    if (e.compare(0, 6, "relay ") == 0) {
      log.Write("relay", e.substr(6));
    } else {
      log.Write("event", e);
    }
  }
  if (answer.empty()) log.Write("event", "no answer to " + Escape(command));
  std::vector<std::string> applied;
  const Shipment s = faults.Shape(command, answer, &applied);
  for (const std::string& f : applied) log.Write("fault", f);
  const Line::Schedule when = line.Queue(s, NowMs());
  if (logAnswers_ && when.bytes > 0) {
    char text[96];
    snprintf(text, sizeof text, "%zu +%.1f +%.1f", when.bytes, when.firstMs, when.lastMs);
    log.Write("answer", text);
  }
}

void Simulator::ReadLine() {
  char buf[256];
  for (;;) {
    const ssize_t n = read(line.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    lastByteMs_ = NowMs();
    std::vector<std::string> commands;
    reader_.Feed(buf, static_cast<size_t>(n), &commands);
    for (const std::string& c : commands) {
      HandleCommand(c);
      if (!line.up()) return;  // a trigger hung the line up
    }
  }
}

int Simulator::Run(ControlChannel* control, volatile sig_atomic_t* stop) {
  while (!*stop) {
    const double now = NowMs();
    Tick(now);
    double wait = kTickMs;
    const double due = line.Flush(now);
    if (due >= 0) wait = std::min(wait, due);
    pollfd fds[2];
    int nfds = 0;
    if (control != nullptr) fds[nfds++] = {control->fd(), POLLIN, 0};
    const int lineAt = nfds;
    if (line.up()) fds[nfds++] = {line.fd(), POLLIN, 0};
    // Rounded up to whole milliseconds: a byte due in 0.4 ms gives a wait of 1, where cutting to 0
    // would make the loop spin.
    const int r = poll(fds, nfds, static_cast<int>(wait + 0.999));
    if (r < 0) {
      if (errno == EINTR) continue;
      perror("poll");
      return 1;
    }
    // Control first: a fault asked for before a command arrived applies to it.
    if (control != nullptr && (fds[0].revents & POLLIN)) {
      std::vector<std::string> lines;
      control->Read(&lines);
      for (const std::string& c : lines) {
        std::string why;
        if (ApplyControl(this, c, &why)) {
          log.Write("control", c);
        } else {
          log.Write("control-refused", c);
          fprintf(stderr, "plim-unitsim: control line refused: %s (%s)\n", c.c_str(), why.c_str());
        }
      }
    }
    // line.up() is asked again because a control line handled just above may have closed the line
    // that was polled.
    if (lineAt < nfds && line.up() && (fds[lineAt].revents & POLLIN)) ReadLine();
  }
  log.Write("event", "stop");
  line.Hangup();
  return 0;
}

}  // namespace unitsim
