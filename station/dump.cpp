// The diagnostics dump: a snapshot of the controller's state in one text file
// for whoever diagnoses a station.
#include "station/dump.h"

#include <cstdio>
#include <ctime>

#include "link/clock.h"
#include "link/files.h"
#include "link/paths.h"
#include "station/tvl.h"

namespace {

// The model and serial number texts show at most this many bytes.
constexpr unsigned long kIdentityBytes = 10;

// Calendar fields in UTC; all zero for a time gmtime cannot express.
struct UtcFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The tm struct counts years from 1900 and months from 0, so tm_year 125 with tm_mon 0 becomes
// 2025/01. When gmtime_r fails, the zero defaults are returned and tm, which was never filled, is
// not read.
UtcFields Utc(time_t t) {
  UtcFields f;
  struct tm tm;
  if (gmtime_r(&t, &tm) == nullptr) return f;
  f.year = tm.tm_year + 1900;
  f.month = tm.tm_mon + 1;
  f.day = tm.tm_mday;
  f.hour = tm.tm_hour;
  f.minute = tm.tm_min;
  f.second = tm.tm_sec;
  return f;
}

// Fields are zero-padded to a fixed width; a time that cannot be expressed prints as 0000/00/00
// 00:00:00. The caller's end text decides whether a blank line follows.
void WriteTime(FILE* out, const char* label, time_t t, const char* end) {
  UtcFields f = Utc(t);
  fprintf(out, "%s%4.4i/%2.2i/%2.2i %2.2i:%2.2i:%2.2i%s", label, f.year, f.month, f.day, f.hour, f.minute,
          f.second, end);
}

}  // namespace

// Copies at most length bytes of a file into buffer and returns buffer, so a call can stand
// directly as a printf argument. The buffer needs length + 1 bytes, because a full read puts the
// terminator at buffer[length]. A file that is empty or cannot be opened yields an empty string.
char* dumpFile(const char* path, char* buffer, unsigned long length) {
  buffer[0] = '\0';
  // Both files may sit in world-writable /tmp; a planted link must not copy
  // another file's first bytes into the world-readable dump.
  FILE* in = PlimFopenNoFollow(path, "r");
  if (in == nullptr) return buffer;
  size_t n = fread(buffer, 1, length, in);
  if (n > 0) buffer[n] = '\0';
  fclose(in);
  return buffer;
}

// Writes the whole snapshot in one pass and changes no readings. Returns 0 on success and -1 when
// the file cannot be opened or any write fails; in the latter case a partial dump may remain.
int Tavrel::DumpDebugData() {
  time_t now = PlimTimeNow();
  FILE* out = PlimFopenNoFollow(PlimPath(PATH_DEBUGDATA), "w");
  if (out == nullptr) {
    static const char kCannot[] = "Can't access the debug data file";
    TVL_DebugPrintf(0, "%s", kCannot);
    fputs(kCannot, stdout);
    fputs(kCannot, stderr);
    return -1;
  }
  sharedDataType& s = sharedData;
  char model[kIdentityBytes + 1];
  char serial[kIdentityBytes + 1];

  fprintf(out, "VUX Plim debug information --------------------------------\n");
  fprintf(out, "Plim Model %s ", dumpFile(PlimPath(PATH_MODEL), model, kIdentityBytes));
  fprintf(out, "Serial Number %s\n", dumpFile(PlimPath(PATH_SERIALNUMBER), serial, kIdentityBytes));
  // The two minor digits are printed side by side: version text "5.7" is held as 5, 7 and 0 and
  // shows as 5.70.
  fprintf(out, "Serial num [%i] fw version [%i.%i%i] sw version [%s]\n", serialNum, fwMajor, fwMinor1, fwMinor2,
          swVersion);
  WriteTime(out, "GMT Time:    ", now, "\n");
  WriteTime(out, "Last update: ", s.lastUpdate, "\n\n");

  fprintf(out, "Readings:\n");
  fprintf(out, "Clouds:      ");
  s.skyTemp.Dump(out, "%6i");
  fprintf(out, "-> adjusted sky temp: [%i]\n", s.skyTempCorr);
  fprintf(out, "Ambient:     ");
  s.ambientTemp.Dump(out, "%6i");
  fprintf(out, "Rain sensor: ");
  s.rainFreq.Dump(out, "%6i");
  fprintf(out, "Rain temp:   ");
  s.rainSensorTemp.Dump(out, "%6i");
  fprintf(out, "Rain duty:   [%i]\n", s.rainHeaterDuty);
  fprintf(out, "Wind speed:  ");
  s.windSpeed.Dump(out, "%6i");
  if (s.humSensorPresent) {
    fprintf(out, "Relative humidity:  ");
    s.relHum.Dump(out, "%6i");
    fprintf(out, "\tTemp by relative humidity:  ");
    s.humSensorTemp.Dump(out, "%6i");
    // Integer division drops the fraction toward zero, so -1250 prints as -12.
    fprintf(out, "-> calculated dew point: %i\n", s.dewPoint / 100);
  } else {
    fprintf(out, "Humidity sensor not present\n");
  }
  if (s.presSensorPresent) {
    fprintf(out, "Atm. pressure (abs):  ");
    // Pressures are stored as doubles, hence a floating-point format where the other readings use
    // an integer one.
    s.absPressure.Dump(out, "%6.2lf");
    fprintf(out, "Atm. pressure (rel):  ");
    s.relPressure.Dump(out, "%6.2lf");
    fprintf(out, "\tTemp by atm. pressure:  ");
    s.presSensorTemp.Dump(out, "%6i");
  } else {
    fprintf(out, "Pressure sensor not present\n");
  }

  fprintf(out, "\nParams:\n");
  fprintf(out, "K factors: %i %i %i %i %i %i %i\n", s.K1, s.K2, s.K3, s.K4, s.K5, s.K6, s.K7);
  fprintf(out, "Heater: %i %i %i %i %i %i %i %i\n", s.deltaHigh, s.deltaLow, s.hiCycle, s.hiDurat, s.hiTemp,
          s.tempHigh, s.tempLow, s.minHeating);
  fprintf(out, "Limits: %i %i %i %i %i %i %i %i %i %i %i %i %i %i %i %i\n", s.Clear, s.Cloudy, s.Overcast, s.Dry,
          s.Wet, s.Rain, s.Dark, s.Light, s.VeryLight, s.Calm, s.Windy, s.VeryWindy, s.unkSky, s.unkRainFreq,
          s.unkLight, s.unkWind);
  fprintf(out, "Switch: Use [%i] Wind [%i] Light [%i] Rain [%i] Clouds [%i] Delay [%i] Unknown [%i]\n", s.Sw_Use,
          s.Sw_Wind, s.Sw_Light, s.Sw_Rain, s.Sw_Clouds, s.DelayAfterUnsafe, s.UnknownIsUnsafe);
  fprintf(out, "cntWetRainSecs [%i] cntHeatImpulse [%i]\n", cntWetRainSecs, cntHeatImpulse);
  fprintf(out, "cntSeconds [%i]\n", cntSeconds);
  fprintf(out, "Supply voltage: [%i]\n", supplyVoltPC);
  fprintf(out, "Errors: [%i] [%i] [%i] [%i]\n", errors[0], errors[1], errors[2], errors[3]);
  // The two pull-ups and the resistance at 25 degrees appear after DecodeConstants has divided
  // them by ten, so they differ from the words the unit sent.
  fprintf(out, "Zener [%i] LDRMaxRes [%i] LDRPullUp [%i] Rain Beta [%i] Rain res at 25 [%i] Rain pullup [%i]\n",
          zenerVoltPC, ldrMaxRes, ldrPullUp, rainBeta, rainResAt25, rainPullUp);
  fprintf(out, "Safe [%i]\n", safe);
  WriteTime(out, "Last unsafe: ", lastUnsafe, "\n\n");
  fprintf(out, "VUX Plim debug information end ----------------------------\n");
  // The stream's error flag stays set after a failed write, so one test covers all the fprintf
  // calls above. It has to be read before fclose ends the stream, and fclose is checked too
  // because flushing the last buffered bytes can still fail, for example on a full disk.
  int failed = ferror(out);
  if (fclose(out) != 0) failed = 1;
  return failed ? -1 : 0;
}
