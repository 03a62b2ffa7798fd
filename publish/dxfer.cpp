/*
 * Holds the process-wide record dx as raw bytes and moves values in and out of it by byte offset.
 * InitDXfer wipes the array and writes the settings, class table and starting values; UpdateDXfer
 * then overwrites the measured fields from the station, so it has to come second. SaveDXferFile
 * publishes the whole array and LoadDXfer fills it back from the same path. The CSV log takes most
 * of its numbers from dx, so its lines are as fresh as the last update or load.
 */
#include "publish/dxfer.h"

#include <cassert>
#include <cstring>
#include <ctime>

#include "link/clock.h"
#include "link/files.h"
#include "link/paths.h"
#include "publish/replace.h"

unsigned char dx[kDxSize];

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the record is stored as it lies in memory: little-endian only");

constexpr double kOleDaysTo1970 = 25569.0;  // 1899-12-30 to 1970-01-01
constexpr double kSecondsPerDay = 86400.0;
constexpr int kDstSeconds = 3600;

struct ClassInit {
  int colour;
  const char* name;
};
// Paired by index with the limits array in InitDXfer: reordering one without the other would put a
// threshold under the wrong name.
constexpr ClassInit kClassInit[kDxClassCount] = {
    {0xC0FFC0, "Clear"}, {0xC0FFFF, "Cloudy"}, {0xC0E0FF, "Overcast"},
    {0xC0FFC0, "Dry"},   {0xC0FFFF, "Wet"},    {0xC0E0FF, "Rain"},
    {0xC0FFC0, "Dark"},  {0xC0FFFF, "Light"},  {0xC0E0FF, "Very Light"},
};

// A field of type T at `offset`, copied byte by byte: fields are unaligned.
template <typename T>
T Load(int offset) {
  assert(offset >= 0 && offset + static_cast<int>(sizeof(T)) <= kDxSize);
  T v;
  memcpy(&v, dx + offset, sizeof v);
  return v;
}

// The argument's type decides how many bytes are written, so the typed setters below fix the
// width: an int given to DxSetReal becomes a double first and fills all 8 bytes.
template <typename T>
void Store(int offset, T v) {
  assert(offset >= 0 && offset + static_cast<int>(sizeof(T)) <= kDxSize);
  memcpy(dx + offset, &v, sizeof v);
}

// Written as a single item of kDxSize bytes, so a partial write counts as 0 items and reports
// failure.
int WriteDx(FILE* out, void*) { return fwrite(dx, kDxSize, 1, out) == 1 ? 0 : -1; }

}  // namespace

double DxReal(int offset) { return Load<double>(offset); }
void DxSetReal(int offset, double v) { Store(offset, v); }
int32_t DxInt32(int offset) { return Load<int32_t>(offset); }
void DxSetInt32(int offset, int32_t v) { Store(offset, v); }
int16_t DxInt16(int offset) { return Load<int16_t>(offset); }
void DxSetInt16(int offset, int16_t v) { Store(offset, v); }

// Text longer than the field is cut, and null gives all spaces. "Dry" in a 20-byte name field
// becomes three letters and 17 spaces.
void VBStrcpy(char* field, const char* text, int width) {
  if (width <= 0) return;
  int i = 0;
  if (text != nullptr) {
    for (; i < width && text[i] != '\0'; ++i) field[i] = text[i];
  }
  for (; i < width; ++i) field[i] = ' ';
}

namespace {

// Seconds east of UTC of local time at `t`, daylight saving included.
long OffsetAt(time_t t) {
  tzset();  // localtime_r need not load the zone; timezone must be current
  struct tm local;
  memset(&local, 0, sizeof local);
  localtime_r(&t, &local);
  // timezone counts seconds west of UTC, hence the sign: one hour east gives -3600, so the offset
  // is 3600, or 7200 in summer. A negative tm_isdst (unknown) counts as standard time.
  long offset = -timezone;
  if (local.tm_isdst > 0) offset += kDstSeconds;
  return offset;
}

}  // namespace

long GetGMTOffset(sharedDataType*) { return OffsetAt(PlimTimeNow()); }

double VBNow(sharedDataType*) {
  time_t t = PlimTimeNow();
  // Local time as days since 1899-12-30. With t = 126000 and an offset of 3600, 129600 / 86400 is
  // 1.5, giving 25570.5: noon on 2 January 1970.
  return (static_cast<double>(t) + static_cast<double>(OffsetAt(t))) / kSecondsPerDay +
         kOleDaysTo1970;
}

void InitDXfer(sharedDataType* station) {
  // Also what keeps Fixed113 and Fixed129 at 0, as no setter here touches them.
  memset(dx, 0, sizeof dx);
  dx[kDxTempUnit] = 'C';
  DxSetReal(kDxFixed73, 10.0);
  DxSetReal(kDxDewPoint, -20.0);
  DxSetReal(kDxRelHum, 50.0);
  DxSetReal(kDxRelPressure, 1000.0);
  DxSetReal(kDxNow, VBNow(station));
  VBStrcpy(reinterpret_cast<char*>(dx + kDxHeaterTitle), " Heater stat", kDxHeaterTitleWidth);
  DxSetInt32(kDxTitleColour, 0x800000);

  // The three sky limits are kept in hundredths, so -500 is stored as -5.0; the other six go in
  // unscaled.
  const double limits[kDxClassCount] = {
      station->Clear / 100.0, station->Cloudy / 100.0, station->Overcast / 100.0,
      static_cast<double>(station->Dry), static_cast<double>(station->Wet),
      static_cast<double>(station->Rain), static_cast<double>(station->Dark),
      static_cast<double>(station->Light), static_cast<double>(station->VeryLight),
  };
  for (int i = 0; i < kDxClassCount; ++i) {
    // For i = 4 the entry starts at 179 + 4 * 32 = 307, with its limit at 307, colour at 315 and
    // name at 319.
    int entry = kDxClasses + i * kDxClassSize;
    DxSetReal(entry + kDxClassLimit, limits[i]);
    DxSetInt32(entry + kDxClassColour, kClassInit[i].colour);
    VBStrcpy(reinterpret_cast<char*>(dx + entry + kDxClassName), kClassInit[i].name,
             kDxClassNameWidth);
  }

  DxSetReal(kDxTempLow, station->tempLow / 100.0);
  DxSetReal(kDxTempHigh, station->tempHigh / 100.0);
  DxSetReal(kDxDeltaLow, station->deltaLow / 100.0);
  DxSetReal(kDxDeltaHigh, station->deltaHigh / 100.0);
  DxSetReal(kDxHiTemp, station->hiTemp / 100.0);
  DxSetReal(kDxHiDurat, station->hiDurat);
  DxSetReal(kDxHiCycle, station->hiCycle);
  DxSetReal(kDxMinHeating, station->minHeating);
  DxSetReal(kDxK1, station->K1);
  DxSetReal(kDxK2, station->K2);
  DxSetReal(kDxK3, station->K3);
  DxSetReal(kDxK4, station->K4);
  DxSetReal(kDxK5, station->K5);
  DxSetReal(kDxUnkSky, station->unkSky / 100.0);
  DxSetReal(kDxUnkRain, station->unkRainFreq);
  DxSetReal(kDxUnkLight, station->unkLight);
  DxSetReal(kDxK6, station->K6);
  DxSetReal(kDxK7, station->K7);
  dx[kDxWindUnit] = 'K';
  DxSetInt16(kDxAnemoPresent, station->anemoPresent ? -1 : 0);
  DxSetInt32(kDxFixed614, 39);
  DxSetInt16(kDxTsl237Present, station->tsl237Present ? -1 : 0);
}

// Settings such as class limits and K values are not refreshed here; a change to them reaches the
// record only through InitDXfer.
void UpdateDXfer(sharedDataType* station) {
  DxSetReal(kDxNow, VBNow(station));
  DxSetReal(kDxAmbient, station->ambientTemp.Get() / 100.0);
  DxSetReal(kDxSkyCorr, station->skyTempCorr / 100.0);
  DxSetReal(kDxSkyRaw, station->skyTemp.Get() / 100.0);
  DxSetReal(kDxIrSensorTemp, station->irSensorTemp.Get() / 100.0);
  DxSetReal(kDxRainFreq, station->rainFreq.Get());
  // Scales a duty counted in 1024ths to a fraction: 512 becomes 0.5.
  DxSetReal(kDxHeaterDuty, station->rainHeaterDuty / 1024.0);
  DxSetReal(kDxRainSensorTemp, station->rainSensorTemp.Get() / 100.0);
  DxSetReal(kDxLight, getLightSensorSValue(station));
  // Get and Max both give the value-while-empty for a window never filled.
  DxSetReal(kDxWind, station->windSpeed.Get());
  DxSetReal(kDxGust, station->windSpeed.Max());
  DxSetInt16(kDxAnemoPresent, station->anemoPresent ? -1 : 0);
  DxSetReal(kDxSwitch, station->switchStatus == swOpen ? 1.0 : 0.0);
  DxSetReal(kDxRelHum, station->relHum.Get());
  DxSetReal(kDxDewPoint, station->dewPoint / 100.0);
  DxSetReal(kDxRelPressure, station->relPressure.Get());
  VBStrcpy(reinterpret_cast<char*>(dx + kDxHeaterTitle), station->heaterStatus,
           kDxHeaterTitleWidth);
  DxSetInt16(kDxTsl237Present, station->tsl237Present ? -1 : 0);
}

int LoadDXfer() {
  const char* path = PlimPath(PATH_NETDATA);
  FILE* in = PlimFopen(path, "rb");
  if (in == nullptr) {
    fprintf(stderr, "Error open read %s\n", path);
    return -1;
  }
  // Read aside first: a short file must not leave dx half old, half new.
  unsigned char buf[kDxSize];
  // An item size of 1 makes the result a byte count to compare with the record size; bytes past
  // 620 are not looked at.
  size_t got = fread(buf, 1, sizeof buf, in);
  fclose(in);
  if (got != sizeof buf) {
    fprintf(stderr, "Error reading %s\n", path);
    return -1;
  }
  memcpy(dx, buf, sizeof dx);
  return 0;
}

int SaveDXferFile() {
  int r = PublishThroughTemp(PlimPath(PATH_NETDATA), "wb", WriteDx, nullptr, PLIM_REPLACE_TRANSIENT);
  // Only a failed open is passed on. Other failures also return 0, so 0 does not prove that the
  // file was replaced.
  return r == PLIM_REPLACE_OPEN_FAILED ? -1 : 0;
}
