/*
 * Turns the command line into an MqttOptions in two passes: each argument is matched against
 * tables that pair an option's name with the field it fills, then the filled options are checked
 * against one another. A number's range sits in its table row, so most new options need one row
 * and a line of help. Fields that were not given keep the struct's defaults, and main derives the
 * ids and topics left empty. The first problem ends the parsing with a sentence in `why`.
 */
#include "mqtt/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool Number(const char* text, long lo, long hi, int* out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  // strtol stops at the first character it cannot use, so "60s" leaves `end` at the 's' and is
  // refused; errno tells an overflow from a real LONG_MAX. lo and hi must fit an int, because the
  // result is narrowed after this test.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// The longest text a path, a host or a topic may be here.
constexpr size_t kMaxOptionText = 1024;
// The refusal text for --station-id spells this limit out and has to change with it.
constexpr size_t kMaxStationId = 64;

}  // namespace

bool ValidStationId(const std::string& id) {
  if (id.empty() || id.size() > kMaxStationId) return false;
  for (unsigned char c : id) {
    // isalnum is undefined for negative values, hence the unsigned char: a byte of a UTF-8 letter
    // is negative where char is signed.
    if (!(isalnum(c) || c == '_' || c == '-')) return false;
  }
  return true;
}

bool ValidTopicPrefix(const std::string& topic) {
  // The empty test comes first because front() and back() are undefined on an empty string.
  if (topic.empty() || topic.front() == '/' || topic.back() == '/') return false;
  if (topic.find("//") != std::string::npos) return false;
  for (unsigned char c : topic) {
    // Bytes from 0x80 up pass, so a topic may hold UTF-8 text.
    if (c == '+' || c == '#' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Fields are written as their options are met, so after false *out may be half filled. When an
// option is repeated, the last value stands.
bool ParseMqttOptions(int argc, char** argv, MqttOptions* out, std::string* why) {
  struct Numeric {
    const char* name;
    long lo, hi;
    int* field;
  } numeric[] = {
      {"--port", 1, 65535, &out->port},
      {"--interval", 5, 3600, &out->interval},
      // Below 5 s a loaded board misses pings; above 18 h the broker
      // (a 16-bit field) cannot hold it.
      {"--keepalive", 5, 65535, &out->keepalive},
      {"--stale-age", 1, 86400, &out->staleAge},
  };
  struct Text {
    const char* name;
    std::string* field;
  } texts[] = {
      {"--host", &out->host},
      {"--client-id", &out->clientId},
      {"--station-id", &out->stationId},
      {"--base-topic", &out->baseTopic},
      {"--discovery-prefix", &out->discoveryPrefix},
      {"--name", &out->deviceName},
      {"--cafile", &out->caFile},
      {"--cert", &out->certFile},
      {"--key", &out->keyFile},
      {"--username", &out->username},
      {"--password-file", &out->passwordFile},
      {"--record", &out->record},
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    size_t eq = arg.find('=');
    // Only the first '=' splits: "--name=a=b" becomes the option "--name" with the value "a=b".
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    // Parsing goes on after this, so a bad option elsewhere on the line still fails and main
    // prints that error instead of the help.
    if (arg == "--help" || arg == "-h") {
      out->help = true;
      continue;
    }
    if (arg == "--version") {
      out->version = true;
      continue;
    }
    if (arg == "--no-discovery") {
      out->discovery = false;
      continue;
    }
    // Tested after the split, so "--password=x" is caught too and the message repeats the option
    // without its value.
    if (arg == "--password" || arg == "-P") {
      // A command line is readable by every user of the machine.
      *why = arg + " is not taken: put the password in a file readable by this program's user only "
                   "and give --password-file";
      return false;
    }
    bool known = false;
    // Uses the next argument only when no value came with '='. Moving `i` keeps the outer loop
    // from reading that value as an option; the tables share no name, so this runs at most once
    // per option.
    auto take = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= argc) return false;
      value = argv[++i];
      return true;
    };
    for (const Numeric& n : numeric) {
      if (arg != n.name) continue;
      known = true;
      if (!take() || !Number(value.c_str(), n.lo, n.hi, n.field)) {
        *why = arg + " takes a whole number from " + std::to_string(n.lo) + " to " +
               std::to_string(n.hi);
        return false;
      }
    }
    for (const Text& t : texts) {
      if (arg != t.name) continue;
      known = true;
      // "--host=" arrives here with an empty value and is refused, so a text option cannot be set
      // back to empty.
      if (!take() || value.empty() || value.size() > kMaxOptionText) {
        *why = arg + " takes a value";
        return false;
      }
      *t.field = value;
    }
    if (!known) {
      *why = "unknown option " + arg;
      return false;
    }
  }
  // These checks wait for the whole line, so options may come in any order. Empty means not given
  // and passes.
  if (!out->stationId.empty() && !ValidStationId(out->stationId)) {
    *why = "--station-id takes 1 to 64 letters, digits, '_' or '-'";
    return false;
  }
  if (!out->baseTopic.empty() && !ValidTopicPrefix(out->baseTopic)) {
    *why = "--base-topic takes a topic without '+', '#', empty levels or a '/' at either end";
    return false;
  }
  if (!ValidTopicPrefix(out->discoveryPrefix)) {
    *why = "--discovery-prefix takes a topic without '+', '#', empty levels or a '/' at either end";
    return false;
  }
  // True when exactly one of the two is given; past this test certFile alone stands for the pair.
  if (out->certFile.empty() != out->keyFile.empty()) {
    *why = "--cert and --key go together";
    return false;
  }
  if (!out->certFile.empty() && out->caFile.empty()) {
    *why = "--cert needs --cafile: a client certificate is only sent over TLS";
    return false;
  }
  // The reverse is allowed: a user name without a password file passes.
  if (!out->passwordFile.empty() && out->username.empty()) {
    *why = "--password-file needs --username";
    return false;
  }
  return true;
}

// The defaults in this text are typed by hand and must follow those in MqttOptions.
void PrintMqttHelp(FILE* f) {
  fputs(
      "plim-mqtt: the station's readings and safe decision on an MQTT broker, with Home\n"
      "Assistant's discovery. It reads the files the plim daemon publishes and never opens\n"
      "the serial port.\n"
      "\n"
      "Usage: plim-mqtt [options]\n"
      "  --host HOST              the broker (default localhost)\n"
      "  --port N                 its port (default 1883; TLS brokers mostly 8883)\n"
      "  --station-id ID          the station's id: letters, digits, '_' and '-' (default\n"
      "                           unit<serial> from the unit's serial number)\n"
      "  --base-topic TOPIC       where the station publishes (default plim/<station id>)\n"
      "  --client-id ID           MQTT client id (default plim-mqtt-<station id>)\n"
      "  --discovery-prefix P     Home Assistant's discovery prefix (default homeassistant)\n"
      "  --no-discovery           publish no discovery configs\n"
      "  --name TEXT              the device's name in Home Assistant (default plim <id>)\n"
      "  --interval S             repeat the retained state at least every S seconds\n"
      "                           (default 60)\n"
      "  --keepalive S            MQTT keepalive (default 60)\n"
      "  --cafile FILE            connect over TLS, trusting this CA\n"
      "  --cert FILE --key FILE   a client certificate for TLS\n"
      "  --username NAME          user name at the broker\n"
      "  --password-file FILE     its password, the file's first line (read at every\n"
      "                           connection; never on the command line)\n"
      "  --record PATH            current-readings record (default the daemon's, below\n"
      "                           PLIM_ROOT when that is set)\n"
      "  --stale-age SECONDS      a record older than this is stale: offline and unsafe\n"
      "                           (default 60)\n"
      "  --version, --help\n"
      "\n"
      "Topics: <base>/state (JSON, retained, QoS 1), <base>/safe (ON safe, OFF unsafe or\n"
      "stale, retained), <base>/availability (online, offline; the broker's last will).\n",
      f);
}
