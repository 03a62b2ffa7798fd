/*
 * Turns the plim-history command line into a HistoryOptions and runs import, export or nights from
 * it. Parsing stops at the first bad argument and leaves a sentence in `why`; numbers pass through
 * two strict helpers that refuse trailing text and values out of range. Running opens the store
 * first, for writing when importing and read-only otherwise, then hands over to the import, export
 * or nights code. Results go to standard output and errors to standard error, so exported rows can
 * be piped.
 */
#include "history/commands.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "history/csv_import.h"
#include "history/export.h"
#include "history/nights.h"
#include "history/store.h"
#include "link/exit_status.h"

namespace {

constexpr int kStatusFailed = 1;

// The number must fill the whole text and lie in [lo, hi]; on failure `out` keeps its old value.
bool Whole(const char* text, int64_t lo, int64_t hi, int64_t* out) {
  // strtoll tells an overflow through errno and does not clear it on success, so a leftover value
  // would refuse a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = strtoll(text, &end, 10);
  if (errno || end == text || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Needs no errno: an overflow comes back as infinity, which isfinite refuses along with "nan".
bool Real(const char* text, double lo, double hi, double* out) {
  char* end = nullptr;
  const double v = strtod(text, &end);
  if (end == text || *end || !std::isfinite(v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

bool ParseTimeArgument(const std::string& text, int64_t* out) {
  // A bare number wins over the date formats: "2026" is 2026 seconds after the epoch, not a year.
  // "2026-12-30" fails here because strtoll stops at the first '-'.
  if (Whole(text.c_str(), 0, INT64_C(1) << 40, out)) return true;
  struct tm tm;
  for (const char* format : {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M",
                             "%Y-%m-%dT%H:%M", "%Y-%m-%d"}) {
    // A failed try may have filled some fields, so each format starts blank. The zeros also make a
    // date alone mean local midnight.
    memset(&tm, 0, sizeof tm);
    const char* end = strptime(text.c_str(), format, &tm);
    // The format must use up the text: "2026-12-30 22:15x" matches the third format as far as the
    // x, is refused, and fails the remaining ones too.
    if (end == nullptr || *end) continue;
    // -1 has mktime work out whether daylight saving applies on that date; the 0 left by memset
    // would claim standard time.
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1)) return false;
    *out = t;
    return true;
  }
  return false;
}

// The defaults and option names here are plain text, so a change in HistoryOptions or
// ParseHistoryOptions has to be repeated by hand.
void PrintHistoryUsage(FILE* f) {
  fputs(
      "Usage: plim-history [run] [--db PATH] [--record PATH] [--stale-age S] [--keep-days N]\n"
      "                          [--stage PATH] [--flush-minutes N]\n"
      "       plim-history import [--db PATH] FILE...\n"
      "       plim-history export --from TIME --to TIME [--format csv|json] [--db PATH]\n"
      "       plim-history nights [--last N] [--latitude DEG --longitude DEG] [--db PATH]\n"
      "\n"
      "  run          record the published record, a row a minute and an event at each change\n"
      "  import       read the daemon's CSV logs (the USB log, the dome files) into the history\n"
      "  export       the minute rows of [--from, --to) on standard output\n"
      "  nights       one line a night: hours safe, hours observable by condition, rain minutes,\n"
      "               the longest safe stretch (noon to noon, or dusk to dawn with a location)\n"
      "  --db PATH    the database (default /home/zoduzev/history.sqlite)\n"
      "  --record PATH  the published record (default /home/zoduzev/tvldata)\n"
      "  --stale-age S  a record older than S seconds is a gap (default 60)\n"
      "  --keep-days N  drop rows older than N days (default 0: keep everything)\n"
      "  --stage PATH   the staging database (default /home/zoduzev/live/history-stage.sqlite),\n"
      "               whose minutes every command reads as stored\n"
      "  --flush-minutes N  write each minute to the stage and move them to the database every\n"
      "               N minutes (default 60 with PLIM_LAYOUT=live, else 0: straight to storage)\n"
      "  --from TIME, --to TIME  seconds since the epoch or local 'YYYY-MM-DD[ HH:MM[:SS]]'\n"
      "  --format csv|json  (default csv)\n"
      "  --last N     the last N nights (default 7)\n"
      "  --latitude DEG, --longitude DEG  the station's place (north and east positive)\n"
      "  --help       this text\n",
      f);
}

// Options are written to `out` as they are read, so after a false return it may be partly filled.
// Paths that are not given stay as they came; no default is put in here.
bool ParseHistoryOptions(int argc, char** argv, HistoryOptions* out, std::string* why) {
  int i = 1;
  // The command is optional and has to come first, because the loop below needs it to decide
  // whether a bare word is a file. Without one, a fresh HistoryOptions keeps "run".
  if (i < argc && argv[i][0] != '-') {
    out->command = argv[i++];
    if (out->command != "run" && out->command != "import" && out->command != "export" &&
        out->command != "nights") {
      *why = "unknown command " + out->command;
      return false;
    }
  }
  bool haveLat = false, haveLon = false;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Has to stand first in each condition: when no value follows, || or the early return skips
    // argv[++i], which would pick up the null pointer behind the last argument. The value may
    // begin with '-', as in --latitude -33.5.
    auto need = [&](const char* what) {
      if (value == nullptr) *why = a + " needs " + what;
      return value != nullptr;
    };
    // Parsing goes on after this, so a bad option later on the line still fails.
    if (a == "--help" || a == "-h") {
      out->help = true;
    } else if (a == "--db") {
      if (!need("a path")) return false;
      out->db = argv[++i];
    } else if (a == "--stage") {
      if (!need("a path")) return false;
      out->stage = argv[++i];
    } else if (a == "--flush-minutes") {
      // The lower bound of 0 keeps -1 free to mean that the option was not given. The message
      // below also replaces the one from need().
      if (!need("minutes") || !Whole(argv[++i], 0, 1440, &out->flushMinutes)) {
        *why = "--flush-minutes takes 0 to 1440 minutes";
        return false;
      }
    } else if (a == "--record") {
      if (!need("a path")) return false;
      out->record = argv[++i];
    } else if (a == "--stale-age") {
      if (!need("seconds") || !Whole(argv[++i], 1, 86400, &out->staleAge)) {
        *why = "--stale-age takes 1 to 86400 seconds";
        return false;
      }
    } else if (a == "--keep-days") {
      if (!need("days") || !Whole(argv[++i], 0, 100000, &out->keepDays)) {
        *why = "--keep-days takes 0 to 100000 days";
        return false;
      }
    } else if (a == "--from" || a == "--to") {
      int64_t t = 0;
      if (!need("a time") || !ParseTimeArgument(argv[++i], &t)) {
        *why = a + " takes seconds since the epoch or YYYY-MM-DD[ HH:MM[:SS]]";
        return false;
      }
      (a == "--from" ? out->from : out->to) = t;
      (a == "--from" ? out->haveFrom : out->haveTo) = true;
    } else if (a == "--format") {
      if (!need("csv or json")) return false;
      out->format = argv[++i];
      if (out->format != "csv" && out->format != "json") {
        *why = "--format takes csv or json";
        return false;
      }
    } else if (a == "--last") {
      int64_t n = 0;
      // Whole writes an int64_t, hence the local; the limit of 3660 makes the narrowing to int
      // lossless.
      if (!need("a count") || !Whole(argv[++i], 1, 3660, &n)) {
        *why = "--last takes 1 to 3660 nights";
        return false;
      }
      out->last = static_cast<int>(n);
    } else if (a == "--latitude") {
      if (!need("degrees") || !Real(argv[++i], -90, 90, &out->latitude)) {
        *why = "--latitude takes -90 to 90 degrees";
        return false;
      }
      haveLat = true;
    } else if (a == "--longitude") {
      if (!need("degrees") || !Real(argv[++i], -180, 180, &out->longitude)) {
        *why = "--longitude takes -180 to 180 degrees";
        return false;
      }
      haveLon = true;
    } else if (out->command == "import" && (a.empty() || a[0] != '-')) {
      // A file whose name starts with '-' has to be given with a path, such as ./-log.csv, or it
      // is taken for an option.
      out->files.push_back(a);
    } else {
      *why = "unknown option " + a;
      return false;
    }
  }
  // Help skips the checks on missing arguments, so "export --help" succeeds without any times.
  if (out->help) return true;
  if (haveLat != haveLon) {
    *why = "--latitude and --longitude go together";
    return false;
  }
  out->haveLocation = haveLat;
  if (out->command == "import" && out->files.empty()) {
    *why = "import needs at least one file";
    return false;
  }
  if (out->command == "export") {
    // The range leaves out its end, so equal times would select nothing and are refused as well.
    if (!out->haveFrom || !out->haveTo || out->to <= out->from) {
      *why = "export needs --from and a later --to";
      return false;
    }
  }
  return true;
}

// Expects options that ParseHistoryOptions accepted. Whatever is neither import nor export runs as
// nights, so "run" has to be dealt with before this call.
int RunHistoryCommand(const HistoryOptions& opt) {
  HistoryStore store;
  std::string why;
  const bool writes = opt.command == "import";
  // Import opens the database alone; the reading commands also pass the stage, where minutes may
  // still wait for their move to storage.
  if (!(writes ? store.Open(opt.db, &why) : store.OpenReadOnly(opt.db, opt.stage, &why))) {
    fprintf(stderr, "plim-history: %s\n", why.c_str());
    return kStatusFailed;
  }
  if (opt.command == "import") return ImportCsvFiles(&store, opt.files, stdout, stderr);
  if (opt.command == "export") {
    const bool ok = opt.format == "json" ? ExportJson(store.db(), opt.from, opt.to, stdout, &why)
                                         : ExportCsv(store.db(), opt.from, opt.to, stdout, &why);
    if (!ok) fprintf(stderr, "plim-history: %s\n", why.c_str());
    return ok ? 0 : kStatusFailed;
  }
  NightsPlace place;
  // The flag is needed because latitude and longitude are 0 when not given, which is also a real
  // place.
  place.known = opt.haveLocation;
  place.latitude = opt.latitude;
  place.longitude = opt.longitude;
  std::vector<NightSummary> nights;
  if (!SummariseNights(store.db(), time(nullptr), opt.last, place, &nights, &why)) {
    fprintf(stderr, "plim-history: %s\n", why.c_str());
    return kStatusFailed;
  }
  PrintNights(nights, stdout);
  return 0;
}
