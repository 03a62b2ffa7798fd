#include "publish/sld.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "link/clock.h"
#include "link/paths.h"
#include "publish/bounded_text.h"
#include "publish/csvlog.h"
#include "publish/dxfer.h"
#include "publish/replace.h"
#include "source/saturate.h"

namespace {

// The one-line text; kept from one cycle to the next, so that a cycle that
// ends early still hands back the last text composed (zero before the first).
char sld[kSldSize];

// The class as the line shows it: unknown (3) becomes 0, the others 1 to 3.
// Any int from the record maps into 0..3 without overflow.
int LineClass(int cls) { return (cls % 4 + 4 + 1) % 4; }

int SecondsSince(time_t then, time_t now) {
  return ClampToInt(static_cast<long long>(now) - static_cast<long long>(then));
}

struct LineToWrite {
  const char* text;
  int length;
};

int WriteLine(FILE* out, void* context) {
  const LineToWrite* line = static_cast<const LineToWrite*>(context);
  int n = line->length > 0 ? fprintf(out, "%.*s\n", line->length, line->text)
                           : fprintf(out, "%s\n", line->text);
  return n < 0 ? -1 : 0;
}

int WriteJson(FILE* out, void* context) {
  static_cast<TVLPersistent*>(context)->FPrintfTheDataJSON(out);
  return 0;  // stream errors are caught by the flush and the close
}

void SetTimeZone(const sharedDataType* station) {
  char zone[sizeof station->TimeZone];
  snprintf(zone, sizeof zone, "%.*s", static_cast<int>(sizeof zone - 1), station->TimeZone);
  // setenv copies the text: only when it changed, so the steady cycle
  // allocates nothing.
  const char* current = getenv("TZ");
  if (current == nullptr || strcmp(current, zone) != 0) setenv("TZ", zone, 1);
  tzset();
}

// "name" and "name.tmp" written with `text`, as WriteFile does.
void WriteBoth(PlimPathId id, const char* text, int length) {
  const char* finalPath = PlimPath(id);
  char tmp[kPublishPathSize];
  if (PublishTempPath(tmp, sizeof tmp, finalPath) != 0) {
    fprintf(stderr, "Error open write %s\n", finalPath);
    return;
  }
  WriteFile(tmp, finalPath, text, length);
}

}  // namespace

void WriteFile(const char* tempPath, const char* finalPath, const char* text, int length) {
  LineToWrite line = {text, length};
  PublishReplace(tempPath, finalPath, "w", WriteLine, &line, tempPath, PLIM_REPLACE_TRANSIENT);
}

char* SaveDXferGetSLD(int safe, sharedDataType* station, bool* complete) {
  if (complete) *complete = false;
  UpdateDXfer(station);
  SetTimeZone(station);
  UpdateScopeDome(safe, station);
  UpdateUserDataFileSiEso(safe, station);
  if (SaveDXferFile() != 0) return sld;
  if (complete) *complete = true;

  time_t now = PlimTimeNow();
  struct tm local;
  memset(&local, 0, sizeof local);
  localtime_r(&now, &local);

  BoundedText line(sld, kSldSize);
  line.Add("%.4i-%.2i-%.2i %.2i:%.2i:%.2i.00 C K ", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  line.Add("%6.1lf ", DxReal(kDxSkyCorr));
  line.Add("%6.1lf %6.1lf ", DxReal(kDxAmbient), DxReal(kDxAmbient));
  line.Add("%6.1lf %3.0lf %6.1lf ", DxReal(kDxWind), DxReal(kDxRelHum), DxReal(kDxDewPoint));
  line.Add("%3.0lf ", DxReal(kDxHeaterDuty) * 100.0);
  line.Add("%i %i ", station->rainCond, station->rainCond);
  line.Add("%05i ", SecondsSince(station->lastUpdate, now));
  line.Add("%012.5lf ", VBNow(station));
  char unsafeMark = safe ? '0' : '1';
  line.Add("%i %i %i %i %c %c", LineClass(station->cloudCond), LineClass(station->windCond),
           LineClass(station->rainCond), LineClass(station->lightCond), unsafeMark, unsafeMark);
  int shortLength = line.Length();
  if (DxInt16(kDxTsl237Present) != 0) {
    line.Add(" %+06.2f", DxReal(kDxLight));
  } else {
    line.Add(" -99.99");
  }

  WriteBoth(PATH_SLD, sld, shortLength);
  WriteBoth(PATH_SLDS, sld, -1);
  // The comma variants from a copy: the text handed back stays untouched.
  char comma[kSldSize];
  memcpy(comma, sld, sizeof comma);
  for (char* p = comma; *p; ++p) {
    if (*p == '.') *p = ',';
  }
  WriteBoth(PATH_SLDC, comma, shortLength);
  WriteBoth(PATH_SLDSC, comma, -1);
  return sld;
}

void SaveJSONFile(TVLPersistent* persistent) {
  PublishThroughTemp(PlimPath(PATH_JSON), "w", WriteJson, persistent, PLIM_REPLACE_TRANSIENT);
}
