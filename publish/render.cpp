// The current-readings record as its readers see it: key=value lines, a
// JSON object, an HTTP response, and the single presence answers.
#include <cmath>
#include <cstring>
#include <ctime>

#include "publish/persistent.h"

namespace {

// The record's time as UTC; a time gmtime cannot break down (a damaged
// file) prints as zeros rather than failing.
struct tm UtcOf(int64_t t) {
  struct tm out;
  memset(&out, 0, sizeof out);
  time_t tt = static_cast<time_t>(t);
  if (gmtime_r(&tt, &out) == nullptr) memset(&out, 0, sizeof out);
  return out;
}

// Width of a text field up to its terminator, never past the field: a file
// from elsewhere need not carry one.
int TextLength(const char* field, size_t size) {
  const void* end = memchr(field, '\0', size);
  return end ? static_cast<int>(static_cast<const char*>(end) - field) : static_cast<int>(size);
}

// The record's own texts need no escaping; this only keeps the object valid
// JSON when a damaged file holds quotes or control bytes.
void JsonText(FILE* out, const char* field, size_t size) {
  int n = TextLength(field, size);
  for (int i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(field[i]);
    if (c == '"' || c == '\\') {
      fputc('\\', out);
      fputc(c, out);
    } else if (c < 0x20) {
      fprintf(out, "\\u%04x", c);
    } else {
      fputc(c, out);
    }
  }
}

// JSON has no text for an infinite or undefined number.
void JsonReal(FILE* out, const char* key, const char* format, double v) {
  if (std::isfinite(v)) {
    fprintf(out, "\"%s\" : ", key);
    fprintf(out, format, v);
  } else {
    fprintf(out, "\"%s\" : null", key);
  }
  fputs(",\n", out);
}

}  // namespace

int TVLPersistent::PrintfTheData() {
  const TVLPersistentRecord& r = record;
  struct tm t = UtcOf(r.dataGMTTime);
  // "%.4i" and "%.2i" print as "%4.4i" and "%02.2i" would, without the
  // flag that precision makes void.
  printf("dataGMTTime=%.4i/%.2i/%.2i %.2i:%.2i:%.2i\n", t.tm_year + 1900, t.tm_mon + 1,
         t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  printf("tvlinfo=%.*s\n", TextLength(r.tvlinfo, sizeof r.tvlinfo), r.tvlinfo);
  printf("clouds=%f\n", r.clouds / 100.0);
  printf("cloudsSafe=%i\n", r.cloudsSafe);
  printf("temp=%f\n", r.temp / 100.0);
  printf("wind=%i\n", r.wind);
  printf("windSafe=%i\n", r.windSafe);
  printf("gust=%i\n", r.gust);
  printf("rain=%i\n", r.rain);
  printf("rainSafe=%i\n", r.rainSafe);
  if (r.tsl237Present) {
    printf("lightmpsas=%.2lf\n", r.light);
  } else {
    printf("light=%lf\n", r.light);
  }
  printf("lightSafe=%i\n", r.lightSafe);
  printf("switch=%i\n", r.switchState);
  printf("safe=%i\n", r.safe);
  printf("hum=%i\n", r.hum);
  printf("humSafe=%i\n", r.humSafe);
  printf("dewp=%f\n", r.dewp / 100.0);
  printf("rawir=%f\n", r.rawir / 100.0);
  printf("abspress=%f\n", r.abspress);
  printf("relpress=%f\n", r.relpress);
  printf("pressureSafe=%i\n", r.pressureSafe);
  return 0;
}

int TVLPersistent::FPrintfTheDataJSON(FILE* stream) {
  const TVLPersistentRecord& r = record;
  struct tm t = UtcOf(r.dataGMTTime);
  fputs("{\n", stream);
  fprintf(stream, "\"dataGMTTime\" : \"%.4i/%.2i/%.2i %.2i:%.2i:%.2i\",\n", t.tm_year + 1900,
          t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  fputs("\"tvlinfo\" : \"", stream);
  JsonText(stream, r.tvlinfo, sizeof r.tvlinfo);
  fputs("\",\n", stream);
  fputs("\"slddata\" : \"", stream);
  JsonText(stream, r.slddata, sizeof r.slddata);
  fputs("\",\n", stream);
  fprintf(stream, "\"clouds\" : %f,\n", r.clouds / 100.0);
  fprintf(stream, "\"cloudsSafe\" : \"%s\",\n", safeConditionTypeToString(r.cloudsSafe));
  fprintf(stream, "\"cloudsScore\" : \"%d\",\n", r.cloudsScore);
  fprintf(stream, "\"temp\" : %f,\n", r.temp / 100.0);
  fprintf(stream, "\"wind\" : %i,\n", r.wind);
  fprintf(stream, "\"windSafe\" : \"%s\",\n", safeConditionTypeToString(r.windSafe));
  fprintf(stream, "\"gust\" : %i,\n", r.gust);
  fprintf(stream, "\"rain\" : %i,\n", r.rain);
  fprintf(stream, "\"rainSafe\" : \"%s\",\n", safeConditionTypeToString(r.rainSafe));
  if (r.tsl237Present) {
    JsonReal(stream, "lightmpsas", "%.2lf", r.light);
  } else {
    JsonReal(stream, "light", "%lf", r.light);
  }
  fprintf(stream, "\"lightSafe\" : \"%s\",\n", safeConditionTypeToString(r.lightSafe));
  fprintf(stream, "\"switch\" : %i,\n", r.switchState);
  fprintf(stream, "\"safe\" : %i,\n", r.safe);
  fprintf(stream, "\"hum\" : %i,\n", r.hum);
  fprintf(stream, "\"humSafe\" : \"%s\",\n", safeConditionTypeToString(r.humSafe));
  fprintf(stream, "\"dewp\" : %f,\n", r.dewp / 100.0);
  fprintf(stream, "\"rawir\" : %f,\n", r.rawir / 100.0);
  JsonReal(stream, "abspress", "%f", r.abspress);
  JsonReal(stream, "relpress", "%f", r.relpress);
  fprintf(stream, "\"pressureSafe\" : \"%s\"\n", safeConditionTypeToString(r.pressureSafe));
  fputs("}\n", stream);
  return 0;
}

int TVLPersistent::PrintfTheDataJSON() {
  fputs("Content-type: application/json\n\n", stdout);
  fputs("{ \"LastReadings\": ", stdout);
  FPrintfTheDataJSON(stdout);
  fputs("}\n", stdout);
  return 0;
}

int TVLPersistent::HumSensorPresent() {
  fputs(record.humPresent ? "1" : "0", stdout);
  return 0;
}

int TVLPersistent::AnemoPresent() {
  fputs(record.anemoPresent ? "1" : "0", stdout);
  return 0;
}

int TVLPersistent::PressurePresent() {
  fputs(record.presPresent ? "1" : "0", stdout);
  return 0;
}

int TVLPersistent::TSL237Present() {
  fputs(record.tsl237Present ? "1" : "0", stdout);
  return 0;
}
