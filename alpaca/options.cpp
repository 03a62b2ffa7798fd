/*
 * Turns the command line into an AlpacaOptions and prints the help text. ParseAlpacaOptions() goes
 * through the words once, handling the switches first and then looking the name up in a table of
 * numbers and a table of texts, whose entries point straight at the fields to fill. It stops at
 * the first bad word with a message in `why`; fields set before that stay set. A repeated option
 * overwrites the earlier one.
 */
#include "alpaca/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Writes `out` only when the whole text is a decimal number in range: "80" passes, "80x" stops at
// the x and is refused, and so is an empty text.
bool Number(const char* text, long lo, long hi, int* out) {
  if (text == nullptr || *text == '\0') return false;
  // strtol() reports overflow through errno alone and does not clear it, so an old error would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// The longest text a path, an address or a user name may be here.
constexpr size_t kMaxOptionText = 1024;

}  // namespace

bool ParseAlpacaOptions(int argc, char** argv, AlpacaOptions* out, std::string* why) {
  // The upper bounds all fit an int, which keeps the cast in Number() exact.
  struct Numeric {
    const char* name;
    long lo, hi;
    int* field;
  } numeric[] = {
      {"--port", 0, 65535, &out->port},
      {"--stale-age", 1, 86400, &out->staleAge},
      {"--discovery-port", 1, 65535, &out->discoveryPort},
      {"--history-interval", 1, 86400, &out->historyInterval},
      {"--history-wait", 1, 3600, &out->historyWait},
  };
  struct Text {
    const char* name;
    std::string* field;
  } texts[] = {
      {"--listen", &out->listen},     {"--record", &out->record},
      {"--history-db", &out->historyDb},
      {"--history-stage", &out->historyStage},
      {"--user", &out->user},         {"--location", &out->location},
      {"--javascript-dir", &out->javascriptDir},
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    size_t eq = arg.find('=');
    // Split at the first '=' only: "--port=8080" gives "--port" and "8080", and "--location=a=b"
    // keeps "a=b" whole.
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    if (arg == "--help" || arg == "-h") {
      out->help = true;
      continue;
    }
    if (arg == "--version") {
      out->version = true;
      continue;
    }
    // The last of the two on the line wins.
    if (arg == "--no-discovery" || arg == "--discovery") {
      out->discovery = arg == "--discovery";
      continue;
    }
    bool known = false;
    // Gives the value after '=' or else the next word, moving `i` on so that the outer loop does
    // not read that word as an option. It fails when the line ends first.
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
      // 1024 bytes pass and 1025 do not. An empty text is accepted here; for some options, such as
      // --record, main() takes it as a request for the default.
      if (!take() || value.size() > kMaxOptionText || value.find('\0') != std::string::npos) {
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
  // Checked after the loop because the text table lets "--listen=" through.
  if (out->listen.empty()) {
    *why = "--listen takes an address";
    return false;
  }
  return true;
}

void PrintAlpacaHelp(FILE* f) {
  fputs(
      "plim-alpaca: the station's readings and safe decision for observatory software, over\n"
      "the Alpaca protocol (observingconditions/0, safetymonitor/0), with a dashboard at /.\n"
      "It reads the files the plim daemon publishes and never opens the serial port.\n"
      "\n"
      "Usage: plim-alpaca [options]\n"
      "  --listen ADDR          address to serve on (default 127.0.0.1: this computer only;\n"
      "                         0.0.0.0 or :: opens it to the network)\n"
      "  --port N               HTTP port (default 11111; 0 picks a free one)\n"
      "  --record PATH          current-readings record (default the daemon's, below\n"
      "                         PLIM_ROOT when that is set)\n"
      "  --history-db PATH      plim-history's database, read-only (default the\n"
      "                         recorder's, below PLIM_ROOT when that is set)\n"
      "  --history-stage PATH   its minutes staged in memory, read with it (default the\n"
      "                         recorder's, below PLIM_ROOT when that is set)\n"
      "  --stale-age SECONDS    a record older than this is stale: unsafe, readings in\n"
      "                         error (default 60)\n"
      "  --no-discovery         do not answer Alpaca discovery\n"
      "  --discovery-port N     UDP discovery port (default 32227)\n"
      "  --user NAME            user to run as when started as root (default zoduzev;\n"
      "                         root keeps root)\n"
      "  --location TEXT        Location in the management description\n"
      "  --javascript-dir DIR   where Debian's libjs-chart.js is (default\n"
      "                         /usr/share/javascript)\n"
      "  --history-interval S   ask the daemon for its history at most every S seconds\n"
      "                         (default 180)\n"
      "  --history-wait S       give a request for the history up after S seconds\n"
      "                         (default 120)\n"
      "  --version, --help\n",
      f);
}
