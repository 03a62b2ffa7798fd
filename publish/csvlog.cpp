#include "publish/csvlog.h"

#include <cstring>

#include "link/clock.h"
#include "link/files.h"
#include "link/paths.h"
#include "link/shell.h"
#include "publish/bounded_text.h"
#include "publish/dxfer.h"
#include "publish/replace.h"

time_t timeToSave = 0;
int tocaMontar = 1;

namespace {

const char kHeader[] =
    "\"Date\",\"Time\",\"Cloud Condition\",\"Rain Condition\",\"Brightness Condition\","
    "\"Cloud Value\",\"Cloud Sensor Temperature\",\"Rain Value\",\"Brightness Value\","
    "\"Ambient Temperature\",\"Rain Heating Percentage\",\"Rain Sensor Temperature\","
    "\"Heating Status\",\"Switch Status\",\"Read Cycle\",\"Timeout Errors\",\"Safe Status\","
    "\"Wind Condition\",\"Wind Value\",\"Rel hum Condition\",\"RH Value\",\"Raw IR reading\","
    "\"Rel. pressure\",\"Abs pressure\"\r\n";
static_assert(sizeof kHeader - 1 == kCsvHeaderLength, "header row is 406 bytes");

// Room for any line: a dozen reals, each at most some 320 characters even at
// the largest finite double, and short texts. The bound still holds should
// one ever not fit; such a line is dropped rather than written cut.
constexpr int kCsvLineSize = 4608;

// Each mount command holds at most two paths of the table.
constexpr int kCommandSize = 8192;

// When the last line of the log was written (0: none since the mount).
time_t lastLine = 0;

const char* SwitchText(int status) {
  if (status < 0 || status > 2) return swStatusTxt[swNoChange];
  return swStatusTxt[status];
}

// One line as both dome files hold it: composed once a cycle, the comma
// file's copy with its points turned to commas.
struct DomeLine {
  const char* text;
  int length;
};

int WriteDome(FILE* out, void* context) {
  const DomeLine* line = static_cast<const DomeLine*>(context);
  if (HeaderToCSVFile(out) < 0) return -1;
  return fwrite(line->text, 1, static_cast<size_t>(line->length), out) ==
                 static_cast<size_t>(line->length)
             ? 0
             : -1;
}

// Replaced through its temporary name, like the other published files: the
// dome controller reads it at any moment and must never find it empty.
// Failures go unreported, as the dome files always did; the next cycle
// tries again.
void WriteDomeFile(PlimPathId id, const DomeLine& line) {
  const char* finalPath = PlimPath(id);
  char tmp[kPublishPathSize];
  if (PublishTempPath(tmp, sizeof tmp, finalPath) != 0) return;
  DomeLine context = line;
  PlimReplaceFile(tmp, finalPath, "w", WriteDome, &context, PLIM_REPLACE_TRANSIENT);
}

// Runs one command of the mount sequence composed by snprintf into
// `command`; the result is the shell's status, -1 for a command cut short.
int RunComposed(const char* command, int composed) {
  if (composed < 0 || composed >= kCommandSize) return -1;
  return PlimShellRun(command);
}

void AppendDueLine(FILE* log, int safe, sharedDataType* station) {
  time_t now = PlimTimeNow();
  long long period = station->CSVPeriod;
  // A clock set back by more than a period would leave the next line due
  // only when the old time comes round again: take up the schedule from now.
  if (timeToSave != 0 && lastLine != 0 && static_cast<long long>(now) + period < lastLine) {
    timeToSave = now;
  }
  if (now < timeToSave) return;
  if (timeToSave == 0) timeToSave = now;
  if (static_cast<long long>(now) > static_cast<long long>(timeToSave) + period) timeToSave = now;
  if (fseek(log, 0, SEEK_END) != 0) return;
  if (ftell(log) == 0) HeaderToCSVFile(log);
  AppendToCSVFile(log, safe, 0, station);
  lastLine = now;
  timeToSave = static_cast<time_t>(static_cast<long long>(timeToSave) + period);
}

void MountWhenSeen() {
  const char* device = PlimPath(PATH_USB_DEVICE);
  // A device node, not a file: only that it opens counts.
  if (!PlimPathOpens(device)) {
    tocaMontar = 1;
    return;
  }
  if (!tocaMontar) return;
  const char* mountPoint = PlimPath(PATH_USB_MOUNT);
  char command[kCommandSize];
  RunComposed(command, snprintf(command, sizeof command, "sudo mkdir %s > /dev/null 2>&1", mountPoint));
  if (RunComposed(command, snprintf(command, sizeof command, "sudo mount %s %s > /dev/null 2>&1",
                                    device, mountPoint)) != 0) {
    return;
  }
  if (RunComposed(command, snprintf(command, sizeof command, "mountpoint -q %s", mountPoint)) != 0) {
    return;
  }
  RunComposed(command, snprintf(command, sizeof command, "sudo touch %s > /dev/null 2>&1",
                                PlimPath(PATH_USB_LOG)));
  tocaMontar = 0;
  timeToSave = 0;
  lastLine = 0;
}

}  // namespace

int HeaderToCSVFile(FILE* stream) { return fprintf(stream, "%s", kHeader); }

namespace {

// The line of the moment into `buf` (kCsvLineSize bytes): its length, or 0
// when it did not fit.
int ComposeCSVLine(char* buf, int safe, int decimalComma, sharedDataType* station) {
  time_t now = PlimTimeNow();
  struct tm local;
  memset(&local, 0, sizeof local);
  localtime_r(&now, &local);

  BoundedText line(buf, kCsvLineSize);
  line.Add("\"%.4i-%.2i-%.2i\",", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  line.Add("\"%.2i:%.2i:%.2i\",", local.tm_hour, local.tm_min, local.tm_sec);
  line.Add("\"%s\",", ClassText(cloudyTypeTxt, station->cloudCond));
  line.Add("\"%s\",", ClassText(rainTypeTxt, station->rainCond));
  line.Add("\"%s\",", ClassText(lightTypeTxt, station->lightCond));
  line.Add("\"%.1lf\",", DxReal(kDxSkyCorr));
  line.Add("\"%.1lf\",", DxReal(kDxAmbient));
  line.Add("\"%.0lf\",", DxReal(kDxRainFreq));
  if (station->tsl237Present) {
    line.Add("\"%.2lf\",", DxReal(kDxLight));
  } else {
    line.Add("\"%.0lf\",", DxReal(kDxLight));
  }
  line.Add("\"%.1lf\",", DxReal(kDxAmbient));
  line.Add("\"%.0lf%%\",", DxReal(kDxHeaterDuty) * 100.0);
  line.Add("\"%.1lf\",", DxReal(kDxRainSensorTemp));
  line.Add("\"\",");
  line.Add("\"%s\",", SwitchText(station->switchStatus));
  line.Add("\"5\",");
  line.Add("\"0\",");
  line.Add("\"%s\",", safe ? "Safe" : "Unsafe");
  line.Add("\"%s\",", ClassText(windTypeTxt, station->windCond));
  line.Add("\"%.1lf\",", DxReal(kDxWind));
  line.Add("\"%s\",", ClassText(humTypeTxt, station->humCond));
  line.Add("\"%.0lf%%\",", DxReal(kDxRelHum));
  line.Add("\"%.1lf\",", DxReal(kDxSkyRaw));
  line.Add("\"%.1lf\",", station->relPressure.Get());
  line.Add("\"%.1lf\"\r\n", station->absPressure.Get());
  if (line.Cut()) return 0;
  if (decimalComma) {
    for (char* p = buf; *p; ++p) {
      if (*p == '.') *p = ',';
    }
  }
  return line.Length();
}

}  // namespace

int AppendToCSVFile(FILE* stream, int safe, int decimalComma, sharedDataType* station) {
  char buf[kCsvLineSize];
  int length = ComposeCSVLine(buf, safe, decimalComma, station);
  if (length == 0) return 0;
  return static_cast<int>(fwrite(buf, 1, static_cast<size_t>(length), stream));
}

void UpdateScopeDome(int safe, sharedDataType* station) {
  char text[kCsvLineSize];
  int length = ComposeCSVLine(text, safe, 0, station);
  // A line dropped for want of room would leave a header alone in the file.
  if (length == 0) return;
  WriteDomeFile(PATH_SCOPEDOME, DomeLine{text, length});
  for (char* p = text; p < text + length; ++p) {
    if (*p == '.') *p = ',';
  }
  WriteDomeFile(PATH_SCOPEDOMEC, DomeLine{text, length});
}

int UpdateUserDataFileSiEso(int safe, sharedDataType* station) {
  if (!station->GenerateCSV) return 0;
  FILE* log = PlimFopen(PlimPath(PATH_USB_LOG), "r+");
  if (log != nullptr) {
    AppendDueLine(log, safe, station);
    fclose(log);
    return 0;
  }
  MountWhenSeen();
  return 0;
}
