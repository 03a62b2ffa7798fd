#include "publish/persistent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "link/clock.h"
#include "link/files.h"
#include "link/paths.h"
#include "publish/replace.h"
#include "publish/sld.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the record is stored as it lies in memory: little-endian only");
static_assert(sizeof(TVLPersistentRecord::slddata) == kSldSize, "one-line text copied whole");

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

TVLPersistent::TVLPersistent(int forReading) : forReading(forReading) {
  memset(&record, 0, sizeof record);
  Open();
}

TVLPersistent::~TVLPersistent() {
  if (fhnd != nullptr) fclose(fhnd);
}

namespace {

// A regular file made beside `path`, holding `record`, and renamed over it,
// then opened as the record: where nothing was, or where something other
// than a file was (a link, a FIFO, a device node), which the rename takes
// away unopened. A directory and a regular file that would not open are left
// as they are. Null when the path stays unusable. The file appears whole: a
// reader never finds it empty, even at the daemon's first start.
FILE* CreateInPlaceOf(const char* path, const TVLPersistentRecord& record) {
  struct stat st;
  const bool missing = lstat(path, &st) != 0 && errno == ENOENT;
  const bool foreign = !missing && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  if (!missing && !foreign) return nullptr;
  char tmp[kPublishPathSize];
  if (PublishTempPath(tmp, sizeof tmp, path) != 0) return nullptr;
  int fd = PlimCreateFresh(tmp, 0666);
  if (fd < 0) return nullptr;
  ssize_t put;
  do {
    put = write(fd, &record, sizeof record);
  } while (put < 0 && errno == EINTR);
  if (close(fd) != 0 || put != static_cast<ssize_t>(sizeof record)) {
    unlink(tmp);
    return nullptr;
  }
  if (PlimRename(tmp, path) != 0) {
    unlink(tmp);
    return nullptr;
  }
  // Once per thing planted: from now on the path names a file of ours.
  if (foreign) fprintf(stderr, "TVLPersistent: %s was not a regular file, replaced\n", path);
  return PlimFopenNoFollow(path, "r+");
}

}  // namespace

void TVLPersistent::Open() {
  const char* path = PlimPath(PATH_TVLDATA);
  if (forReading) {
    fhnd = PlimFopen(path, "r");
  } else {
    // Never truncated: a reader between the truncation and the first write
    // would find the record empty, as after every restart of the daemon.
    // Never through a link either: a daemon run as root would rewrite
    // whatever file a link planted in the home points to.
    fhnd = PlimFopenNoFollow(path, "r+");
    if (fhnd == nullptr) fhnd = CreateInPlaceOf(path, record);
  }
  if (fhnd == nullptr) return;
  struct stat st;
  if (fstat(fileno(fhnd), &st) != 0) return;
  fileDev = st.st_dev;
  fileIno = st.st_ino;
  trimTail = !forReading && st.st_size > static_cast<off_t>(sizeof record);
}

void TVLPersistent::ReopenWhenReplaced() {
  // One stat a call: a record file removed or replaced behind our back would
  // otherwise be written (or read) as a deleted inode until the restart.
  // The writer looks at the name itself: a link put there, even to the
  // open file, is no longer a file of its own and gets replaced.
  struct stat st;
  const char* path = PlimPath(PATH_TVLDATA);
  const int found = forReading ? stat(path, &st) : lstat(path, &st);
  if (fhnd != nullptr && found == 0 && st.st_dev == fileDev && st.st_ino == fileIno) return;
  if (fhnd != nullptr) fclose(fhnd);
  fhnd = nullptr;
  Open();
}

int TVLPersistent::OpenedOk() { return fhnd != nullptr ? 1 : 0; }

int TVLPersistent::Save() {
  ReopenWhenReplaced();
  if (fhnd == nullptr) {
    fprintf(stderr, "TVLPersistent::Save: wrong fhnd\n");
    return -1;
  }
  // One write at the start of the file, past the stream's buffer (which
  // never holds anything): readers share the file without a lock and read
  // the record with one read.
  ssize_t put;
  do {
    put = pwrite(fileno(fhnd), &record, sizeof record, 0);
  } while (put < 0 && errno == EINTR);
  if (put != static_cast<ssize_t>(sizeof record)) return -1;
  if (trimTail) {
    if (ftruncate(fileno(fhnd), sizeof record) != 0) return -1;
    trimTail = false;
  }
  return 0;
}

int TVLPersistent::Load() {
  ReopenWhenReplaced();
  if (fhnd == nullptr) return -1;
  // One read at the start of the file, past the stream's buffer: the
  // writer replaces the record with one write, and a reader that loads
  // again must see the new one, not bytes the stream kept.
  ssize_t got = pread(fileno(fhnd), &record, sizeof record, 0);
  return got < 0 ? 0 : static_cast<int>(got);
}

int TVLPersistent::Update(int safe, int serialNum, int fwMajor, int fwMinor1, int fwMinor2,
                          sharedDataType* station, const char* sldData) {
  record.dataGMTTime = static_cast<int64_t>(PlimTimeNow());
  snprintf(record.tvlinfo, sizeof record.tvlinfo, "Serial: %i, FW: %i.%i%i", serialNum, fwMajor,
           fwMinor1, fwMinor2);
  if (sldData != nullptr) {
    memcpy(record.slddata, sldData, sizeof record.slddata);
  } else {
    memset(record.slddata, 0, sizeof record.slddata);
  }
  record.slddata[sizeof record.slddata - 1] = '\0';  // readers print it as a text

  record.clouds = station->skyTempCorr;
  record.rawir = station->skyTemp.Get();
  float cloudsC = static_cast<float>(record.clouds / 100.0);
  const int ranges = static_cast<int>(std::size(station->CloudTemperatureRanges));
  int score = ranges;
  for (int i = 0; i < ranges; ++i) {
    if (cloudsC < station->CloudTemperatureRanges[i]) {
      score = i;
      break;
    }
  }
  record.cloudsScore = score;
  record.rain = station->rainFreq.Get();
  record.light = getLightSensorSValue(station);
  if (station->anemoPresent) {
    record.wind = station->windSpeed.Get();
    record.gust = station->windSpeed.Max();
  } else {
    record.wind = -1;
    record.gust = -1;
  }
  record.temp = station->ambientTemp.Get();
  if (!station->Sw_Use) {
    record.switchState = -1;
  } else {
    record.switchState = station->switchStatus == swOpen ? 1 : 0;
  }
  record.safe = safe ? 1 : 0;
  record.hum = station->relHum.Get();
  record.dewp = station->dewPoint;
  record.humPresent = station->humSensorPresent;
  record.anemoPresent = station->anemoPresent;
  record.presPresent = station->presSensorPresent;
  record.abspress = station->absPressure.Get();
  record.relpress = station->relPressure.Get();
  record.tsl237Present = station->tsl237Present;
  record.unknownLight = station->tsl237Present ? static_cast<int64_t>(station->UnknownSQV)
                                               : static_cast<int64_t>(station->unkLight);
  record.cloudsSafe = station->cloudSafe;
  record.rainSafe = station->rainSafe;
  record.windSafe = station->windSafe;
  record.lightSafe = station->lightSafe;
  record.humSafe = station->humSafe;
  record.pressureSafe = station->presSafe;
  return 0;
}

int TVLPersistent::UpdateAsUnknown(sharedDataType* station) {
  record.dataGMTTime = static_cast<int64_t>(PlimTimeNow());
  record.clouds = station->unkSky;
  record.rain = station->unkRainFreq;
  record.light = station->tsl237Present ? static_cast<double>(station->UnknownSQV)
                                        : static_cast<double>(station->unkLight);
  record.wind = station->unkWind;
  record.gust = station->unkWind;
  record.hum = station->unkHum;
  record.temp = station->unkTemp;
  record.dewp = station->unkTemp;
  record.switchState = 0;
  record.humPresent = 0;
  record.anemoPresent = 0;
  record.cloudsSafe = record.rainSafe = record.windSafe = 0;
  record.lightSafe = record.humSafe = record.pressureSafe = 0;
  return 0;
}

long long TVLPersistent::GetUnknownLightValue() { return record.unknownLight; }
