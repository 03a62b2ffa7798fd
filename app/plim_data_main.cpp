// plim-data: prints the station's current-readings record for the web
// pages and scripts of the station.
//
//   plim-data              key=value lines
//   plim-data json         the JSON object
//   plim-data cgi          an HTTP response with the JSON object
//   plim-data hum|anemo|pressure|tsl237
//                          1 or 0: is the sensor present
//   plim-data status       one line: the decision, why, since when; exit
//                          status 0 safe, 2 unsafe, 3 stale or unreadable
//   --max-age SECONDS      also tell the record's age on standard error, and
//                          exit with kStatusStale when it is older
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "link/clock.h"
#include "link/paths.h"
#include "publish/confcheck.h"
#include "publish/persistent.h"
#include "publish/readers.h"
#include "publish/record_view.h"

namespace {

constexpr int kStatusUsage = 2;
constexpr int kStatusNoRecord = 1;
// Distinct from the others, so a script can tell yesterday's reading from
// no reading at all.
constexpr int kStatusStale = 3;
// More than any sensible age (a year); a larger number is a typing error.
constexpr long kMaxAgeLimit = 366L * 24 * 3600;

// The status command's results, by the convention of monitoring plugins.
constexpr int kCheckSafe = 0;
constexpr int kCheckUnsafe = 2;
constexpr int kCheckStaleOrUnreadable = 3;

void Usage() {
  fprintf(stderr,
          "usage: plim-data [json | cgi | hum | anemo | pressure | tsl237 | status]\n"
          "       --max-age SECONDS also tells the record's age, status 3 when older\n");
}

std::string Seconds(int64_t s) { return std::to_string(s) + " s"; }

// The configuration problems of the daemon's last read, one line each after
// the status line; nothing when it read cleanly or said nothing.
void PrintConfigurationProblems() {
  ConfigCheckReport report;
  if (ReadConfigCheck(PlimPath(PATH_CONFCHECK), &report, nullptr) != PUBLISHED_READ_OK) return;
  if (report.problemCount <= 0) return;
  printf("configuration %s: %d problem%s at its last read\n", report.configPath.c_str(), report.problemCount,
         report.problemCount == 1 ? "" : "s");
  for (const std::string& p : report.problems) printf("  %s\n", p.c_str());
  if (report.problemCount > static_cast<int>(report.problems.size())) {
    printf("  ... and %d more\n", report.problemCount - static_cast<int>(report.problems.size()));
  }
}

// One line a person reads at a glance and a script tests by the exit status.
int Status(int64_t staleAfter) {
  const int64_t now = static_cast<int64_t>(PlimTimeNow());
  StationView v = LookAtStationAndStatus(PlimPath(PATH_TVLDATA), PlimPath(PATH_STATUS), staleAfter, now);
  if (!v.readable) {
    printf("UNKNOWN - %s; is plim running?\n", v.error.c_str());
    PrintConfigurationProblems();
    return kCheckStaleOrUnreadable;
  }
  if (v.stale) {
    if (v.ageSeconds < 0) {
      printf("STALE - record dated %s ahead of the clock; was the clock set back?\n", Seconds(-v.ageSeconds).c_str());
    } else {
      printf("STALE - record %s old; is plim running?\n", Seconds(v.ageSeconds).c_str());
    }
    PrintConfigurationProblems();
    return kCheckStaleOrUnreadable;
  }
  const std::string updated = "updated " + Seconds(v.ageSeconds < 0 ? 0 : v.ageSeconds) + " ago";
  const PublishedStatus& s = v.status;
  std::string line;
  if (!v.statusRead) {
    line = std::string(v.safe() ? "SAFE" : "UNSAFE") + " - " + updated + " (no reason: " + v.statusError + ")";
  } else if (v.safe()) {
    line = "SAFE - " + s.summary;
    if (!s.forced.empty()) {
      line += "; forced safe:";
      const char* sep = " ";
      for (const std::string& f : s.forced) {
        line += sep + f;
        sep = ", ";
      }
    }
    line += "; " + updated;
  } else {
    line = "UNSAFE since " + LocalTimeOfDay(s.unsafeSince) + " - " + UnsafeReasonText(v, now);
    line += "; safe again no sooner than " + LocalTimeOfDay(s.safeNoSoonerThan) + " (DelayAfterUnsafe " +
            Seconds(s.delayAfterUnsafe) + "); " + updated;
  }
  printf("%s\n", line.c_str());
  PrintConfigurationProblems();
  return v.safe() ? kCheckSafe : kCheckUnsafe;
}

// A whole number of seconds, 0 to kMaxAgeLimit.
bool ParseSeconds(const char* text, long* out) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > kMaxAgeLimit) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* what = nullptr;
  long maxAge = -1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--max-age") == 0) {
      if (maxAge >= 0 || i + 1 >= argc || !ParseSeconds(argv[i + 1], &maxAge)) {
        Usage();
        return kStatusUsage;
      }
      ++i;
    } else if (what == nullptr) {
      what = argv[i];
    } else {
      Usage();
      return kStatusUsage;
    }
  }
  if (what == nullptr) what = "";
  if (strcmp(what, "status") == 0) {
    int code = Status(maxAge >= 0 ? maxAge : kDefaultStaleAfterSeconds);
    return fflush(stdout) != 0 ? kCheckStaleOrUnreadable : code;
  }
  int (TVLPersistent::*render)() = nullptr;
  if (what[0] == '\0') {
    render = &TVLPersistent::PrintfTheData;
  } else if (strcmp(what, "json") == 0) {
    render = nullptr;  // to stdout, below
  } else if (strcmp(what, "cgi") == 0) {
    render = &TVLPersistent::PrintfTheDataJSON;
  } else if (strcmp(what, "hum") == 0) {
    render = &TVLPersistent::HumSensorPresent;
  } else if (strcmp(what, "anemo") == 0) {
    render = &TVLPersistent::AnemoPresent;
  } else if (strcmp(what, "pressure") == 0) {
    render = &TVLPersistent::PressurePresent;
  } else if (strcmp(what, "tsl237") == 0) {
    render = &TVLPersistent::TSL237Present;
  } else {
    Usage();
    return kStatusUsage;
  }

  const char* path = PlimPath(PATH_TVLDATA);
  TVLPersistent record(1);
  if (!record.OpenedOk()) {
    fprintf(stderr, "plim-data: cannot open %s: %s\n", path, strerror(errno));
    return kStatusNoRecord;
  }
  int got = record.Load();
  if (got != static_cast<int>(sizeof(TVLPersistentRecord))) {
    fprintf(stderr, "plim-data: %s holds %d of the %d bytes of a record\n", path, got < 0 ? 0 : got,
            static_cast<int>(sizeof(TVLPersistentRecord)));
    return kStatusNoRecord;
  }
  if (render != nullptr) {
    (record.*render)();
  } else {
    record.FPrintfTheDataJSON(stdout);
  }
  if (fflush(stdout) != 0) return kStatusNoRecord;
  if (maxAge < 0) return 0;
  int64_t age = RecordAgeSeconds(record.Record(), static_cast<int64_t>(PlimTimeNow()));
  bool stale = RecordIsStale(age, maxAge);
  if (age < 0) {
    fprintf(stderr, "plim-data: the record is dated %" PRId64 " s ahead of the clock%s\n", -age,
            stale ? ", so its age is unknown" : "");
  } else if (stale) {
    fprintf(stderr, "plim-data: the record is %" PRId64 " s old, older than %ld s\n", age, maxAge);
  } else {
    fprintf(stderr, "plim-data: the record is %" PRId64 " s old\n", age);
  }
  return stale ? kStatusStale : 0;
}
