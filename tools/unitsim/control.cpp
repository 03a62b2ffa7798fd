/*
 * Turns text lines into actions on a running Simulator. ControlChannel gathers bytes from a FIFO
 * into whole lines, and ApplyControl splits one line into a word and its arguments, checks them,
 * then acts on the simulator, its faults, its model or its log. Lines starting with "set" go on to
 * SetUnit, which edits the unit's configuration or fixes a model value. Numbers and lists are
 * parsed and range-checked before a setting is touched, so a bad value leaves the old one in
 * place.
 */
#include "tools/unitsim/control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tools/unitsim/simulator.h"

namespace unitsim {

namespace {

// Bounds of what a control line may ask for.
constexpr long kMaxCount = 1000000;
constexpr long kMaxMs = 600000;
constexpr double kMaxSeconds = 86400.0 * 30;

// Takes the string only when strtol consumes it to the end, so "12x" fails. errno is cleared first
// because strtol sets it on overflow but never resets it. `out` is written on success alone, which
// lets a caller keep a default in it.
bool ToLong(const std::string& s, long lo, long hi, long* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ToDouble(const std::string& s, double* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  // An overflow such as "1e999" comes back as infinity, so isfinite catches it without errno,
  // along with "inf" and "nan".
  const double v = strtod(s.c_str(), &end);
  if (*end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// "a,b,c" into exactly `n` longs within lo..hi.
bool ToList(const std::string& s, size_t n, long lo, long hi, std::vector<long>* out) {
  std::stringstream ss(s);
  std::string part;
  out->clear();
  while (std::getline(ss, part, ',')) {
    long v;
    if (!ToLong(part, lo, hi, &v)) return false;
    out->push_back(v);
  }
  return out->size() == n;
}

bool Refuse(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

bool SetUnit(Simulator* sim, const std::string& key, const std::string& value, std::string* why) {
  UnitConfig& u = sim->unit.config();
  long n;
  double d;
  std::vector<long> list;
  if (key == "firmware") {
    if (FirmwareNumber(value) == 0 || value.size() > 12) return Refuse(why, "firmware as 5.88");
    u.firmware = value;
  } else if (key == "name") {
    u.name = value;
  } else if (key == "serial") {
    if (!ToLong(value, 0, 999999999, &n)) return Refuse(why, "serial 0..999999999");
    u.serial = static_cast<int>(n);
  } else if (key == "supply" || key == "zener-true") {
    if (!ToLong(value, 1, 10000, &n)) return Refuse(why, "hundredths of a volt, 1..10000");
    (key == "supply" ? u.trueSupply : u.trueZener) = static_cast<int>(n);
  } else if (key == "constants") {
    if (!ToList(value, 6, 0, 65535, &list)) return Refuse(why, "six values 0..65535");
    Constants& c = u.constants;
    // The pointers stand in the order of the values on the line. The 0..65535 check above makes
    // the narrowing to uint16_t lossless.
    uint16_t* fields[] = {&c.zener, &c.ldrMaxRes, &c.ldrPullUp, &c.rainBeta, &c.rainResAt25, &c.rainPullUp};
    for (int i = 0; i < 6; ++i) *fields[i] = static_cast<uint16_t>(list[i]);
  } else if (key == "humidity") {
    if (value == "none") u.humidity = HumidityForm::kNone;
    else if (value == "hires") u.humidity = HumidityForm::kHiRes;
    else if (value == "duty") u.humidity = HumidityForm::kDuty;
    else return Refuse(why, "humidity none|hires|duty");
  } else if (key == "pressure" || key == "tsl") {
    if (value != "on" && value != "off") return Refuse(why, key + " on|off");
    (key == "pressure" ? u.pressure : u.tsl) = value == "on";
  } else if (key == "anemometer") {
    if (value == "none") u.anemometer = 0;
    else if (ToLong(value, 0, 2, &n)) u.anemometer = static_cast<int>(n);
    else return Refuse(why, "anemometer none|1|2");
  } else if (key == "auto-shutdown") {
    // ToList applies one range to the whole list, so the tighter limits of the second and third
    // values are tested here. It comes first in the condition because list[1] and list[2] are sure
    // to exist only once it has succeeded.
    if (!ToList(value, 3, 0, 65535, &list) || list[1] > 9 || list[2] > 255) {
      return Refuse(why, "auto-shutdown DELAY,SWITCH,PERCENT");
    }
    u.shutdownDelay = static_cast<int>(list[0]);
    u.shutdownSwitch = static_cast<int>(list[1]);
    u.shutdownPercent = static_cast<int>(list[2]);
  } else if (key == "relay") {
    if (value != "open" && value != "closed") return Refuse(why, "relay open|closed");
    u.relayClosed = value == "closed";
  } else if (key.size() == 6 && key.compare(0, 5, "error") == 0 && key[5] >= '1' && key[5] <= '4') {
    // The length test comes first so that key[5] exists; "error3" then sets errors[2].
    if (!ToLong(value, -99999999, 99999999, &n)) return Refuse(why, "error counter value");
    u.errors[key[5] - '1'] = n;
  } else if (Model::KnownKey(key)) {
    if (!ToDouble(value, &d) || !sim->model.Override(key, d)) return Refuse(why, "a number");
  } else {
    return Refuse(why, "unknown key " + key);
  }
  return true;
}

}  // namespace

bool ApplyControl(Simulator* sim, const std::string& line, std::string* why) {
  std::stringstream ss(line);
  std::string word, a, b;
  ss >> word >> a;
  // std::ws drops the blanks before the remainder but not those inside it: "after 3 hangup 10"
  // gives word "after", a "3" and b "hangup 10". With nothing left, b stays empty, which the
  // branches read as no further argument.
  std::getline(ss >> std::ws, b);
  const std::string rest = a.empty() ? "" : (b.empty() ? a : a + " " + b);
  long n;
  double d;
  Sensor sensor;
  if (word == "silence" || word == "garbage" || word == "badblock" || word == "overflow" ||
      word == "truncate") {
    // A missing count is refused too, since ToLong rejects the empty string. A count of 0 switches
    // off that one fault.
    if (!b.empty() || !ToLong(a, 0, kMaxCount, &n)) return Refuse(why, word + " N");
    const int c = static_cast<int>(n);
    if (word == "silence") sim->faults.Silence(c);
    else if (word == "garbage") sim->faults.Garbage(c);
    else if (word == "badblock") sim->faults.BadBlock(c);
    else if (word == "overflow") sim->faults.Overflow(c);
    else sim->faults.Truncate(c);
  } else if (word == "burst") {
    // 10 never ends a piece just behind a block's "!", which a reader that
    // takes a trailing "!" as the end of an answer would stop at.
    long size = 10;
    if (!ToLong(a, 0, kMaxMs, &n) || (!b.empty() && !ToLong(b, 1, kMaxAnswer, &size))) {
      return Refuse(why, "burst MS [SIZE]");
    }
    sim->faults.Burst(static_cast<int>(n), static_cast<int>(size));
  } else if (word == "slow") {
    if (!b.empty() || !ToLong(a, 0, kMaxMs, &n)) return Refuse(why, "slow MS");
    sim->faults.Slow(static_cast<int>(n));
  } else if (word == "clear" && a.empty()) {
    sim->faults.Clear();
  } else if (word == "hangup") {
    if (!b.empty() || !ToDouble(a, &d) || d < 0 || d > kMaxSeconds) return Refuse(why, "hangup SECONDS");
    sim->Hangup(d);
  } else if (word == "back" && a.empty()) {
    if (!sim->Back()) return Refuse(why, "the line could not be opened");
  } else if (word == "set") {
    if (a.empty() || b.empty()) return Refuse(why, "set KEY VALUE");
    return SetUnit(sim, a, b, why);
  } else if (word == "unset") {
    // Only model overrides can be undone; "unset serial" is refused because unit settings are
    // never stored there.
    if (!b.empty() || !sim->model.Unset(a)) return Refuse(why, "unset KEY (a key that was set) | unset all");
  } else if (word == "scenario") {
    if (!b.empty() || !sim->model.SetScenario(a)) {
      return Refuse(why, "scenario clear|clouds|rain|dawn|gusty|humid|sensorfail|demo");
    }
  } else if (word == "timescale" || word == "duration" || word == "phase") {
    // Zero is refused because the model divides by the duration and the phase length, and a scale
    // of zero would stop its clock.
    if (!b.empty() || !ToDouble(a, &d) || d <= 0 || d > kMaxSeconds) return Refuse(why, word + " X (> 0)");
    if (word == "timescale") sim->model.SetTimeScale(d);
    else if (word == "duration") sim->model.SetDuration(d);
    else sim->model.SetPhase(d);
  } else if (word == "failsensor") {
    if (!b.empty() || !SensorByName(a, &sensor)) return Refuse(why, "failsensor ir|hum|pres|wind|tsl");
    sim->model.SetFailSensor(sensor);
  } else if (word == "fail" || word == "restore") {
    if (!b.empty() || !SensorByName(a, &sensor)) return Refuse(why, word + " ir|hum|pres|wind|tsl");
    // "restore" clears the flag set by "fail", but the sensor chosen by "failsensor" still fails
    // during the failed phase of the "sensorfail" scenario.
    sim->model.Fail(sensor, word == "fail");
  } else if (word == "seed") {
    if (!b.empty() || !ToLong(a, 0, 1L << 30, &n)) return Refuse(why, "seed N");
    sim->model.SetSeed(static_cast<unsigned>(n));
  } else if (word == "pace") {
    if (!b.empty() || !ToLong(a, 0, 4000000, &n)) return Refuse(why, "pace BAUD");
    sim->Pace(static_cast<int>(n));
  } else if (word == "answers") {
    if (!b.empty() || (a != "on" && a != "off")) return Refuse(why, "answers on|off");
    sim->LogAnswers(a == "on");
  } else if (word == "after") {
    // The inner line is not parsed here, so a misspelt one is not refused by this call.
    if (b.empty() || !ToLong(a, 1, kMaxCount, &n)) return Refuse(why, "after N LINE");
    sim->AfterCommands(n, b);
  } else if (word == "on") {
    if (b.empty()) return Refuse(why, "on COMMAND LINE");
    sim->OnCommand(a, b);
  } else if (word == "at") {
    if (b.empty() || !ToDouble(a, &d) || d < 0 || d > kMaxSeconds) return Refuse(why, "at SECONDS LINE");
    sim->AfterSeconds(d, b);
  } else if (word == "mark") {
    sim->log.Write("event", "mark " + rest);
  } else {
    return Refuse(why, "unknown control line");
  }
  return true;
}

// Removes the FIFO only when Open made it; one that was there before stays.
ControlChannel::~ControlChannel() {
  if (fd_ >= 0) close(fd_);
  if (made_) unlink(path_.c_str());
}

bool ControlChannel::Open(const std::string& path, std::string* err) {
  path_ = path;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISFIFO(st.st_mode)) {
      *err = path + " exists and is not a FIFO";
      return false;
    }
  } else if (mkfifo(path.c_str(), 0600) != 0) {
    *err = "mkfifo " + path + ": " + strerror(errno);
    return false;
  } else {
    // Set before the open below, so that the destructor removes the new FIFO even when opening it
    // fails.
    made_ = true;
  }
  // Read and write: the FIFO never reports an end when a writer leaves.
  fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    *err = "open " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

void ControlChannel::Read(std::vector<std::string>* lines) {
  char buf[512];
  for (;;) {
    // Relies on O_NONBLOCK: once the FIFO is empty read returns -1 and the loop ends, where a
    // blocking descriptor would hang the simulator.
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) break;
    partial_.append(buf, n);
  }
  size_t nl;
  // Text after the last newline stays in partial_ for the next call, so "slow 5" followed later by
  // "0" and a newline arrives as the single line "slow 50".
  while ((nl = partial_.find('\n')) != std::string::npos) {
    std::string line = partial_.substr(0, nl);
    partial_.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines->push_back(line);
  }
  if (partial_.size() > 4096) partial_.clear();  // a writer gone mad
}

}  // namespace unitsim
