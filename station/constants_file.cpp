// The electrical-constants file: the unit's identity and constants as last
// reported, rewritten at every constants answer.
#include <cstdio>
#include <ctime>

#include "link/clock.h"
#include "link/files.h"
#include "link/paths.h"
#include "station/decode.h"

int WriteConstantsFile(Tavrel& t) {
  // The file lives in a shared temporary directory: never follow a link.
  FILE* f = PlimFopenNoFollow(PlimPath(PATH_CONSTANTS), "w");
  if (f == nullptr) return -1;
  time_t now = PlimTimeNow();
  struct tm lt = {};
  localtime_r(&now, &lt);
  fprintf(f, "%4.4i-%2.2i-%2.2i at %2.2i:%2.2i:%2.2i\n", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
          lt.tm_min, lt.tm_sec);
  fprintf(f, "Serial %i FWV: %i.%i%i\n", t.serialNum, t.fwMajor, t.fwMinor1, t.fwMinor2);
  fprintf(f, "Zener voltage pc  : %i\n", t.zenerVoltPC);
  fprintf(f, "LDR max res       : %i\n", t.ldrMaxRes);
  fprintf(f, "    pull-up res   : %i\n", t.ldrPullUp);
  fprintf(f, "Rain beta         : %i\n", t.rainBeta);
  fprintf(f, "     resist at 25" TVL_DEG ": %i\n", t.rainResAt25);
  fprintf(f, "     pull-up res  : %i\n", t.rainPullUp);
  bool failed = ferror(f) != 0;
  if (fclose(f) != 0) failed = true;
  return failed ? -1 : 0;
}
