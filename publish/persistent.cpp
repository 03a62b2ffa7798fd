#include "publish/persistent.h"

#include <cstddef>
#include <cstring>

#include "link/files.h"
#include "link/paths.h"

// Readers on the station read these offsets; the layout must never move.
static_assert(sizeof(TVLPersistentRecord) == 384, "record is 384 bytes");
static_assert(offsetof(TVLPersistentRecord, dataGMTTime) == 0, "offset");
static_assert(offsetof(TVLPersistentRecord, tvlinfo) == 8, "offset");
static_assert(offsetof(TVLPersistentRecord, clouds) == 88, "offset");
static_assert(offsetof(TVLPersistentRecord, rawir) == 92, "offset");
static_assert(offsetof(TVLPersistentRecord, cloudsScore) == 96, "offset");
static_assert(offsetof(TVLPersistentRecord, rain) == 100, "offset");
static_assert(offsetof(TVLPersistentRecord, light) == 104, "offset");
static_assert(offsetof(TVLPersistentRecord, wind) == 112, "offset");
static_assert(offsetof(TVLPersistentRecord, gust) == 116, "offset");
static_assert(offsetof(TVLPersistentRecord, temp) == 120, "offset");
static_assert(offsetof(TVLPersistentRecord, hum) == 124, "offset");
static_assert(offsetof(TVLPersistentRecord, dewp) == 128, "offset");
static_assert(offsetof(TVLPersistentRecord, switchState) == 132, "offset");
static_assert(offsetof(TVLPersistentRecord, safe) == 136, "offset");
static_assert(offsetof(TVLPersistentRecord, humPresent) == 140, "offset");
static_assert(offsetof(TVLPersistentRecord, anemoPresent) == 144, "offset");
static_assert(offsetof(TVLPersistentRecord, presPresent) == 148, "offset");
static_assert(offsetof(TVLPersistentRecord, abspress) == 152, "offset");
static_assert(offsetof(TVLPersistentRecord, relpress) == 160, "offset");
static_assert(offsetof(TVLPersistentRecord, reserved) == 168, "offset");
static_assert(offsetof(TVLPersistentRecord, tsl237Present) == 176, "offset");
static_assert(offsetof(TVLPersistentRecord, unknownLight) == 184, "offset");
static_assert(offsetof(TVLPersistentRecord, cloudsSafe) == 192, "offset");
static_assert(offsetof(TVLPersistentRecord, rainSafe) == 196, "offset");
static_assert(offsetof(TVLPersistentRecord, windSafe) == 200, "offset");
static_assert(offsetof(TVLPersistentRecord, lightSafe) == 204, "offset");
static_assert(offsetof(TVLPersistentRecord, humSafe) == 208, "offset");
static_assert(offsetof(TVLPersistentRecord, pressureSafe) == 212, "offset");
static_assert(offsetof(TVLPersistentRecord, slddata) == 216, "offset");
static_assert(offsetof(TVLPersistentRecord, pad2) == 377, "offset");

TVLPersistent::TVLPersistent(int forReading) {
  memset(&record, 0, sizeof record);
  fhnd = PlimFopen(PlimPath(PATH_TVLDATA), forReading ? "r" : "w");
}

TVLPersistent::~TVLPersistent() {
  if (fhnd != nullptr) fclose(fhnd);
}

int TVLPersistent::OpenedOk() { return fhnd != nullptr ? 1 : 0; }
