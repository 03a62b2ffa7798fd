// plim-data: prints the station's current-readings record for the web
// pages and scripts of the station.
//
//   plim-data              key=value lines
//   plim-data json         the JSON object
//   plim-data cgi          an HTTP response with the JSON object
//   plim-data hum|anemo|pressure|tsl237
//                          1 or 0: is the sensor present
//   --max-age SECONDS      also tell the record's age on standard error, and
//                          exit with kStatusStale when it is older
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/clock.h"
#include "link/paths.h"
#include "publish/persistent.h"
#include "publish/readers.h"

namespace {

constexpr int kStatusUsage = 2;
constexpr int kStatusNoRecord = 1;
// Distinct from the others, so a script can tell yesterday's reading from
// no reading at all.
constexpr int kStatusStale = 3;
// More than any sensible age (a year); a larger number is a typing error.
constexpr long kMaxAgeLimit = 366L * 24 * 3600;

void Usage() {
  fprintf(stderr,
          "usage: plim-data [json | cgi | hum | anemo | pressure | tsl237]\n"
          "       --max-age SECONDS also tells the record's age, status 3 when older\n");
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
