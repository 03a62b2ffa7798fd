// plim-data: prints the station's current-readings record for the web
// pages and scripts of the station.
//
//   plim-data              key=value lines
//   plim-data json         the JSON object
//   plim-data cgi          an HTTP response with the JSON object
//   plim-data hum|anemo|pressure|tsl237
//                          1 or 0: is the sensor present
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "link/paths.h"
#include "publish/persistent.h"

namespace {

constexpr int kStatusUsage = 2;
constexpr int kStatusNoRecord = 1;

void Usage() {
  fprintf(stderr, "usage: plim-data [json | cgi | hum | anemo | pressure | tsl237]\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    Usage();
    return kStatusUsage;
  }
  const char* what = argc == 2 ? argv[1] : "";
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
  return 0;
}
