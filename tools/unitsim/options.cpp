/*
 * Turns the command line into an Options value and prints the usage text. ParseOptions splits off
 * an "=value" part, then tries the help switch, the table of options without a value, the three
 * paths and the table of options with one. Paths are stored directly, while the other settings
 * become text lines in startLines, built from the two tables and kept in the order given. What a
 * value says is not checked here, so a misspelt scenario name passes the parser. A new setting
 * that has a control line needs a table row and its entry in the help text.
 */
#include "tools/unitsim/options.h"

#include <cstring>

namespace unitsim {

namespace {

// Options that take a value and the control line each becomes.
struct Valued {
  const char* option;
  const char* line;  // the value is appended
};

// Names are matched by exact spelling. The usual result is the line, a blank and the value, so
// --baud 9600 gives "pace 9600". An empty line marks an option whose value is already a whole
// control line: --fault 'silence 3' gives "silence 3". The --set row makes that option known, but
// ParseOptions builds its line separately.
const Valued kValued[] = {
    {"--firmware", "set firmware"},
    {"--name", "set name"},
    {"--serial", "set serial"},
    {"--constants", "set constants"},
    {"--supply", "set supply"},
    {"--zener-true", "set zener-true"},
    {"--humidity", "set humidity"},
    {"--anemometer", "set anemometer"},
    {"--auto-shutdown", "set auto-shutdown"},
    {"--relay", "set relay"},
    {"--scenario", "scenario"},
    {"--duration", "duration"},
    {"--phase", "phase"},
    {"--time-scale", "timescale"},
    {"--fail-sensor", "failsensor"},
    {"--seed", "seed"},
    {"--baud", "pace"},
    {"--fault", ""},
    {"--set", "set"},
};

// Options without a value.
struct Flag {
  const char* option;
  const char* line;
};

// These lines are complete and are pushed unchanged. The on and off forms are separate rows, so
// giving both pushes both lines, in command-line order.
const Flag kFlags[] = {
    {"--pressure", "set pressure on"}, {"--no-pressure", "set pressure off"},
    {"--tsl", "set tsl on"},           {"--no-tsl", "set tsl off"},
    {"--no-anemometer", "set anemometer 0"},
    {"--log-answers", "answers on"},
};

}  // namespace

// Stops at the first error and leaves in `out` whatever was parsed before it, so `out` is complete
// only when the result is true. A repeated path overwrites the earlier one, while a repeated
// setting adds another line.
bool ParseOptions(int argc, char** argv, Options* out, std::string* err) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasValue = false;
    const size_t eq = arg.find('=');
    // Only the first '=' splits, so --set=sky=-12.5 becomes the option "--set" with the value
    // "sky=-12.5". hasValue is kept apart from the text because --name= gives an empty value,
    // which is not the same as giving none.
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    // Help does not end the parse: the arguments after it are still checked and can still make it
    // fail.
    if (arg == "--help" || arg == "-h") {
      out->help = true;
      continue;
    }
    bool known = false;
    for (const Flag& f : kFlags) {
      // A flag written with a value, such as --tsl=on, does not match here and ends as an unknown
      // option.
      if (arg == f.option && !hasValue) {
        out->startLines.push_back(f.line);
        known = true;
      }
    }
    if (known) continue;
    // Stays null unless the argument is one of the three paths; the branches below use it to tell
    // a path from a setting.
    std::string* path = arg == "--link" ? &out->link
                        : arg == "--log" ? &out->log
                        : arg == "--control" ? &out->control : nullptr;
    const Valued* valued = nullptr;
    // The loop variable has to be a reference: valued keeps its address after the loop, which is
    // valid only because it points into the static table and not at a copy.
    for (const Valued& v : kValued) {
      if (arg == v.option) valued = &v;
    }
    if (path == nullptr && valued == nullptr) {
      *err = "unknown option " + arg;
      return false;
    }
    // Without "=value" the next argument is taken as it stands, even if it starts with dashes. The
    // ++i below also steps over it, so the loop does not read it again as an option.
    if (!hasValue) {
      if (i + 1 >= argc) {
        *err = arg + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    if (path != nullptr) {
      *path = value;
    } else if (strcmp(valued->option, "--set") == 0) {
      // Control lines separate key and value with a blank, so --set needs its own branch; the
      // general one would leave the '=' in place.
      const size_t at = value.find('=');
      if (at == std::string::npos) {
        *err = "--set KEY=VALUE";
        return false;
      }
      // Cut at the first '=' of the value, so "sky=-12.5" gives "set sky -12.5" and any further
      // '=' stays in the value.
      out->startLines.push_back("set " + value.substr(0, at) + " " + value.substr(at + 1));
    } else if (valued->line[0] == '\0') {
      out->startLines.push_back(value);
    } else {
      out->startLines.push_back(std::string(valued->line) + " " + value);
    }
  }
  // Tested after the loop because --link may stand anywhere and help, which waives it, may come
  // later. An empty path, as from --link=, counts as missing.
  if (!out->help && out->link.empty()) {
    *err = "--link PATH is required";
    return false;
  }
  return true;
}

// The literals join into one string, written with fputs so that the percent signs in it are plain
// text; a printf would need them doubled. The defaults quoted in it are typed by hand and must be
// changed along with the code that sets them.
void PrintHelp(FILE* f) {
  fputs(
      "plim-unitsim: a stand-in for the sky-condition sensor unit on a pseudo-terminal.\n"
      "\n"
      "Usage: plim-unitsim --link PATH [options]\n"
      "\n"
      "Paths:\n"
      "  --link PATH          symbolic link to the pty slave (give it to the daemon as s=PATH);\n"
      "                       removed on exit (SIGTERM, SIGINT)\n"
      "  --log PATH           log, appended, one line per event, flushed per line:\n"
      "                       \"<epoch s>.<ms> cmd <command>\" (bytes outside ! to ~ and the\n"
      "                       backslash as \\xNN), and kinds relay, fault, control,\n"
      "                       control-refused, event; '-' for standard output\n"
      "  --log-answers        also log each answer as \"answer N +FIRST +LAST\": its bytes and\n"
      "                       when its first and last byte are due on the line, in ms after\n"
      "                       the command (control 'answers on|off')\n"
      "  --control PATH       FIFO made there, read for control lines (below) while running\n"
      "\n"
      "The unit:\n"
      "  --firmware V         firmware version answered to B! (default 5.88); from 5.60 the\n"
      "                       unit knows h!/t!, from 5.82 p!/q!\n"
      "  --name TEXT          internal name answered to A! (default SIMUNIT)\n"
      "  --serial N           serial number (default 1234); J programs it\n"
      "  --constants Z,LMAX,LPULL,BETA,R25,RPULL\n"
      "                       stored electrical constants, as L programs them\n"
      "                       (default 280,2000,560,3450,10,10)\n"
      "  --supply N           true supply voltage, hundredths (default 500); the daemon\n"
      "                       reads zener-constant x 1023 / ADC, so a unit at 480 is\n"
      "                       calibrated by raising its zener constant\n"
      "  --zener-true N       true zener voltage, hundredths (default 280)\n"
      "  --humidity none|hires|duty   humidity sensor and its form (default hires)\n"
      "  --pressure | --no-pressure   pressure sensor (default fitted)\n"
      "  --tsl | --no-tsl     light-to-frequency sensor (default not fitted)\n"
      "  --anemometer none|1|2        anemometer and its model (default 1)\n"
      "  --no-anemometer      same as --anemometer none\n"
      "  --auto-shutdown D,S,P        stored auto-shutdown: delay s, switch 0/1/2, heater %\n"
      "                       (default 60,2,25)\n"
      "  --relay open|closed  relay state at power-up (default open)\n"
      "\n"
      "Weather:\n"
      "  --scenario NAME      clear (default), clouds, rain, dawn, gusty, humid, sensorfail,\n"
      "                       demo (clear, cloudy, rain, clear again, one --phase each)\n"
      "  --duration S         length of a scenario's change, scenario seconds (default 300)\n"
      "  --phase S            length of each demo phase, scenario seconds (default 45)\n"
      "  --time-scale X       scenario seconds per real second (default 1)\n"
      "  --fail-sensor NAME   the sensor of 'sensorfail': ir hum pres wind tsl (default pres)\n"
      "  --seed N             seed of the gusts\n"
      "  --set KEY=VALUE      fix a value (control 'set', below)\n"
      "\n"
      "Line:\n"
      "  --baud N             pace answers at N baud (9600: about 1.04 ms a byte); 0 off\n"
      "  --fault LINE         a control line applied at start, e.g. --fault 'silence 3' or\n"
      "                       --fault 'after 20 hangup 5'\n"
      "\n"
      "Control lines (FIFO, one per line; acknowledged in the log as 'control LINE'):\n"
      "  silence N            no answer to the next N commands\n"
      "  garbage N            7 noise bytes before each of the next N answers\n"
      "  badblock N           the next N answers' first block not starting with '!'\n"
      "  overflow N           the next N answers: 105 bytes, no end block\n"
      "  truncate N           the next N answers cut to 8 bytes\n"
      "  burst MS [SIZE]      answers split in SIZE-byte pieces (default 10) MS apart; 0 off.\n"
      "                       With MS above the daemon's 50 ms read pause, a SIZE that ends\n"
      "                       a piece just behind a block's '!' (8: the second piece) makes\n"
      "                       a trailing-'!' completeness rule stop there\n"
      "  slow MS              answers start MS late; 0 off\n"
      "  clear                all faults off\n"
      "  hangup S             the line goes dead (pty closed, link removed), back after S\n"
      "                       seconds on a new pty with the link moved; 0: until 'back'\n"
      "  back                 the line comes back\n"
      "  pace BAUD            as --baud\n"
      "  answers on|off       as --log-answers\n"
      "  set KEY VALUE        model values, fixed until unset: ambient sky irtemp humtemp\n"
      "                       prestemp platetemp (degrees C), hum (%), pres (hPa), wind\n"
      "                       (km/h), light (LDR resistance as the daemon computes it),\n"
      "                       sqm (mag/arcsec2), rain (0..1), rainfreq (raw);\n"
      "                       unit settings: firmware name serial supply zener-true\n"
      "                       constants humidity pressure (on|off) tsl (on|off) anemometer\n"
      "                       auto-shutdown relay error1..error4\n"
      "  unset KEY | unset all\n"
      "  scenario NAME | timescale X | duration S | phase S | failsensor NAME | seed N\n"
      "  fail SENSOR | restore SENSOR   a sensor reports 65535 (wind: reported absent)\n"
      "  after N LINE         LINE applies from the (N+1)-th command on\n"
      "  at S LINE            LINE applies S seconds later\n"
      "  on CMD LINE          LINE applies when the next command starting with CMD\n"
      "                       arrives, before it is answered: 'on P hangup 0' kills\n"
      "                       the line on the heater command, 'on S! silence 1'\n"
      "                       leaves the next S! unanswered\n"
      "  mark TEXT            a line 'event mark TEXT' in the log\n"
      "\n"
      "The rain plate follows the heater power given with P (warms under power, cools\n"
      "toward ambient) and wets under rain, its frequency dropping; it dries faster warm.\n",
      f);
}

}  // namespace unitsim
