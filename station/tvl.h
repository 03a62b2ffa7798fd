// The station controller: one object standing for the sensor unit at the
// other end of the serial line. It owns the station record, the command
// queue, the unit's identity and the publishing members.
#ifndef PLIM_STATION_TVL_H
#define PLIM_STATION_TVL_H

#include <ctime>

#include "publish/histdata.h"
#include "publish/persistent.h"
#include "source/b_stack.h"
#include "station/tvl_record.h"

struct tagIniFile;

// Exchange framing shared by the controller's parts.
constexpr int kBlockLen = 15;             // every answer block
constexpr int kBinaryCommandLen = 14;     // an "L"/"l" block as sent
constexpr int kBinaryCommandCopy = 16;    // an "L"/"l" block as queued
constexpr int kAnswerBufferLen = 101;     // at most 100 bytes of answer
// "L" and "l" commands are binary blocks of kBinaryCommandLen bytes.
inline bool IsBinaryCommand(const char* command) { return command[0] == 'L' || command[0] == 'l'; }
extern const char endOfCommand[];         // 0x11, 12 spaces, "0"
extern const char responsesWithoutEndOfCommand[];  // "KMV"
// Code of the first answer block by command letter ("A" to "{"); ' ' none.
extern const char expecting[59];

class Tavrel {
 public:
  Tavrel(const char* portList, int debugLevel);
  ~Tavrel();
  Tavrel(const Tavrel&) = delete;
  Tavrel& operator=(const Tavrel&) = delete;

  // Station core and command exchange.
  int Connect();
  int Disconn();
  int IsConnected();
  int AddToQueue(const char* command);
  // Sends the whole queue.
  int CycleBot();
  // Sends the queue in order; with `endOnSilence` a command the unit leaves
  // unanswered ends it (1 then), the rest staying queued.
  int SendQueue(bool endOnSilence);
  // Frees every queued command unsent.
  void DiscardQueue();
  int SerialReceive(char* buffer, int length);
  // The same; `unitSilent` (when given) tells whether it failed because the
  // unit stopped sending, before its answer or inside it.
  int SerialReceive(char* buffer, int length, bool* unitSilent);
  // Judges the `received` bytes of `buffer`, not the text up to a byte 0:
  // binary answers hold zero bytes.
  int IsCommandComplete(const char* buffer, int received);
  int PacketIsOk(const char* block);
  int TooManyCommErrors();
  int GetFullFirmwareVersion();
  sharedDataType* GetSharedData();
  void ReadVersion();
  void SetDebugLevel(int level);
  void TVL_DebugPrintf(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void TVL_DebugPrintfNoDateTime(int level, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  int SaveHistData();
  int EachSecond();
  // One of the cycle's send steps: sends the queue, or discards it once the
  // unit has fallen silent in this cycle.
  void CycleSend();
  // Past the error limit the readings are set unknown, once a cycle (`done`
  // tells whether this cycle already did).
  void ResetWhenLost(bool* done);
  // The cycle's publication, in the order the files are written: the
  // network data, dome and one-line files, the current-readings record, the
  // JSON file, the history.
  void PublishCycle();

  // Station record.
  void SetAllAsUnknown();

  // Response decoding: one complete answer to the command that was sent.
  int Swallow(const char* command, const char* answer, int length);

  // Configuration.
  int ReadConfData();
  int IniGetRanges(tagIniFile* file, const char* name, float* values, int ranges);

  // Derived quantities.
  int AdjustSkyTempPC();
  int UpdateAmbientTemp(int source);
  int CalcRelHum(double reading);
  int CalcDewPointPC();
  double CalcRelPres(double absolute);

  // Rain heater loop.
  int ControlRainSensor();

  // Safety decision and relay.
  void UpdateStatusAndRelay();

  // Diagnostics dump.
  int DumpDebugData();

  // Device programming and production test.
  int GetAutoShutdown();
  int SetAutoShutdown(int delay, int sw, int heaterPercent);
  int SetSerial(int serial);
  int SetConstants(int zener, int ldrMax, int ldrPull, int beta, int resAt25, int rainPull);
  int SetupTest(int serial);

  // The controller's state, public so that the free functions of its parts
  // (the answer decoders, the configuration and safety tables) and the tests
  // can read and set it.
  int debugLevel = 0;
  Stack cmdQueue = {};
  sharedDataType sharedData;
  TVLPersistent persistent{0};
  TVLHistData histData;
  const char* portList = nullptr;
  int connected = 0;
  // A command of the current cycle went unanswered: the unit is taken as
  // lost, and nothing more is sent until the next cycle.
  int unitLost = 0;
  int initCount = 0;
  int cntWetRainSecs = 0;
  int cntSeconds = 0;
  int cntHeatImpulse = 0;
  time_t heaterTimeStamp = 0;
  char swVersion[5] = {};
  int serialNum = 0;
  int fwMajor = 0;
  int fwMinor1 = 0;
  int fwMinor2 = 0;
  int supplyVoltPC = 0;
  int cntHumFails = 0;
  int cntPresTempFails = 0;
  int cntPresFails = 0;
  int errors[4] = {};
  int zenerVoltPC = 0;
  int ldrMaxRes = 0;
  int ldrPullUp = 0;
  int rainBeta = 0;
  int rainResAt25 = 0;
  int rainPullUp = 0;
  int safe = 0;
  time_t lastUnsafe = 0;          // wall-clock time, for the logs and the dump
  long long lastUnsafeMono = 0;   // the same moment on the monotonic clock
  long long lastClearDetected = 0;  // monotonic; 0 while no clear sky was seen
  int lightStepCount = 0;
  SmoothData<int, 672> ambientHistory;
  // The unit's last answer to "m!" as the debug log shows it; empty before.
  char autoShutdownText[64] = {};
  float TemperatureOffsetRanges[4] = {};
  float TemperatureOffsetByRange[5] = {};
};

#endif
