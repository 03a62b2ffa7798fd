// Tavrel's life: construction with its defaults, destruction, the connection
// over the port list, the command queue, the debug log, the version file and
// the reset of every reading to unknown.
#include "station/tvl.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "link/clock.h"
#include "link/files.h"
#include "link/open_log.h"
#include "link/paths.h"
#include "link/serial.h"
#include "link/scripts.h"
#include "link/traza.h"
#include "publish/dxfer.h"
#include "source/b_mem.h"
#include "source/b_stack.h"
#include "source/saturate.h"

namespace {

// The queue holds pointers to the command copies.
constexpr unsigned kQueueElement = sizeof(char*);
constexpr unsigned kQueueInitial = 10;
constexpr int kQueueGrowBy = 10;

constexpr int kSerialSpeed = 9600;

// A debug message is cut at this size.
constexpr int kDebugMessageRoom = 256;
// Room for the time and ": " ahead of a message.
constexpr size_t kDebugTimeRoom = 32;

// The version text has at most this many characters.
constexpr int kVersionChars = 4;
// Room to read the version file's first line in one go.
constexpr int kVersionLineRoom = 128;

// Electrical constants assumed until the unit reports its own.
constexpr int kDefaultZenerVoltPC = 280;
constexpr int kDefaultLdrMaxRes = 2000;
constexpr int kDefaultLdrPullUp = 56;
constexpr int kDefaultRainBeta = 3450;
constexpr int kDefaultRainResAt25 = 1;
constexpr int kDefaultRainPullUp = 1;

// A port-list entry naming a regular file is a trace log to replay.
bool IsRegularFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The debug log's descriptor, kept between messages as the trace log's is: at
// debug level 2 a cycle writes dozens of them.
PlimOpenLog gDebugLog;

// One message appended to the debug log, after the time when `withTime`.
void AppendDebugMessage(bool withTime, const char* format, va_list args) {
  // The time and the message, composed here and written with one call.
  char line[kDebugTimeRoom + kDebugMessageRoom];
  size_t len = 0;
  if (withTime) {
    int head = snprintf(line, kDebugTimeRoom, "%s: ", AsciiDateTime());
    if (head > 0) len = std::min(static_cast<size_t>(head), kDebugTimeRoom - 1);
  }
  char text[kDebugMessageRoom];
  int n = vsnprintf(text, sizeof text, format, args);
  if (n >= 0) {
    if (n > kDebugMessageRoom - 1) n = kDebugMessageRoom - 1;
    // Written as formatted: a '%' or a byte 0 from an answer goes out unchanged.
    memcpy(line + len, text, static_cast<size_t>(n));
    len += static_cast<size_t>(n);
  }
  const char* path = PlimPath(PATH_DEBUGLOG);
  if (PlimLogAppend(&gDebugLog, path, line, len) == -1) {
    fprintf(stderr, "Cannot create debug file '%s'!\n", path);
  }
}

}  // namespace

Tavrel::Tavrel(const char* portList, int debugLevel) : debugLevel(debugLevel) {
  TVL_DebugPrintf(2, "Calling constructor\n");
  // A script of the home that is missing is said once, at level 1; one that
  // could not be started, at level 0.
  PlimSetScriptReporter(
      [](void* self, int level, const char* line) {
        static_cast<Tavrel*>(self)->TVL_DebugPrintf(level, "%s\n", line);
      },
      this);
  traza("Tavrel, starting");

  cmdQueue = NewStackOf(kQueueElement, kQueueInitial, kQueueGrowBy);
  this->portList = portList;
  zenerVoltPC = kDefaultZenerVoltPC;
  ldrMaxRes = kDefaultLdrMaxRes;
  ldrPullUp = kDefaultLdrPullUp;
  rainBeta = kDefaultRainBeta;
  rainResAt25 = kDefaultRainResAt25;
  rainPullUp = kDefaultRainPullUp;
  safe = 0;
  heaterTimeStamp = PlimTimeNow();
  lastUnsafe = heaterTimeStamp;
  lastUnsafeMono = PlimMonotonicNow();

  ReadVersion();
  ReadConfData();

  // No waiting time after an unsafe decision applies at start.
  lastUnsafe -= sharedData.DelayAfterUnsafe;
  lastUnsafeMono -= sharedData.DelayAfterUnsafe;

  // The current-readings file exists, all unknown, before any answer arrives.
  sharedData.lastUpdate = PlimTimeNow();
  InitDXfer(&sharedData);
  persistent.UpdateAsUnknown(&sharedData);
  persistent.Save();

  sharedData.switchStatus = swClosed;
  sharedData.humSensorPresent = 1;
  sharedData.presSensorPresent = 1;

  SetAllAsUnknown();
  TVL_DebugPrintf(2, "Exit from constructor\n");
}

Tavrel::~Tavrel() {
  TVL_DebugPrintf(2, "Calling destructor\n");
  if (PlimScriptReporterContext() == this) PlimSetScriptReporter(nullptr, nullptr);
  DiscardQueue();
  SendArrayToOuterSpace(&cmdQueue);
}

int Tavrel::Connect() {
  if (connected) {
    traza("Trying to connect while already connected");
    return 1;
  }
  std::string list = portList != nullptr ? portList : "";
  size_t start = 0;
  while (!connected && start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string entry = list.substr(start, comma - start);
    start = comma + 1;
    if (entry.empty()) continue;
    traza("Trying serial port", entry.c_str());
    int result = IsRegularFile(entry.c_str()) ? SerFileOpen(entry.c_str())
                                              : SerOpen(entry.c_str(), kSerialSpeed);
    if (result == 0) connected = 1;
  }
  return connected;
}

int Tavrel::Disconn() {
  if (connected) SerClose();
  connected = 0;
  return 0;
}

int Tavrel::IsConnected() { return connected; }

int Tavrel::AddToQueue(const char* command) {
  if (command == nullptr) return 0;
  char* copy;
  if (IsBinaryCommand(command)) {
    copy = static_cast<char*>(B_malloc(kBinaryCommandCopy));
    memcpy(copy, command, kBinaryCommandCopy);
    // Never sent; keeps the text form of the block (debug and trace lines)
    // inside the copy whatever its producer left there.
    copy[kBinaryCommandCopy - 1] = '\0';
  } else {
    size_t n = strlen(command) + 1;
    copy = static_cast<char*>(B_malloc(n));
    memcpy(copy, command, n);
  }
  PushStack(&cmdQueue, &copy);
  return 0;
}

int Tavrel::TooManyCommErrors() {
  return sharedData.commErrors > sharedData.CommsErrsToUnknown ? 1 : 0;
}

int Tavrel::GetFullFirmwareVersion() {
  // The digits come from the unit: any int at all.
  return ClampToInt(static_cast<long long>(fwMajor) * 100 + static_cast<long long>(fwMinor1) * 10 +
                    static_cast<long long>(fwMinor2));
}

sharedDataType* Tavrel::GetSharedData() { return &sharedData; }

void Tavrel::ReadVersion() {
  strcpy(swVersion, "0");
  FILE* f = PlimFopen(PlimPath(PATH_VERSION), "r");
  if (f == nullptr) return;
  char line[kVersionLineRoom];
  if (fgets(line, sizeof line, f) != nullptr) {
    line[kVersionChars] = '\0';
    char* end = strchr(line, '\r');
    if (end == nullptr) end = strchr(line, '\n');
    if (end != nullptr) *end = '\0';
    strncpy(swVersion, line, sizeof swVersion - 1);
    swVersion[sizeof swVersion - 1] = '\0';
  }
  fclose(f);
}

void Tavrel::SetDebugLevel(int level) { debugLevel = level; }

void Tavrel::TVL_DebugPrintf(int level, const char* format, ...) {
  if (debugLevel < level) return;
  va_list args;
  va_start(args, format);
  AppendDebugMessage(true, format, args);
  va_end(args);
}

void Tavrel::TVL_DebugPrintfNoDateTime(int level, const char* format, ...) {
  if (debugLevel < level) return;
  va_list args;
  va_start(args, format);
  AppendDebugMessage(false, format, args);
  va_end(args);
}

int Tavrel::SaveHistData() { return histData.Save(); }

void Tavrel::SetAllAsUnknown() { SetReadingsUnknown(&sharedData); }
