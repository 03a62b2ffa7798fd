// The current-readings record: 384 bytes at fixed offsets, rewritten in place
// after every cycle, read by the station's web pages and reader programs.
#ifndef PLIM_PUBLISH_PERSISTENT_H
#define PLIM_PUBLISH_PERSISTENT_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "station/tvl_record.h"

// Layout of the file, little-endian; readers rely on every offset.
struct TVLPersistentRecord {
  int64_t dataGMTTime;      // 0
  char tvlinfo[80];         // 8
  int32_t clouds;           // 88
  int32_t rawir;            // 92
  int32_t cloudsScore;      // 96
  int32_t rain;             // 100
  double light;             // 104
  int32_t wind;             // 112
  int32_t gust;             // 116
  int32_t temp;             // 120
  int32_t hum;              // 124
  int32_t dewp;             // 128
  int32_t switchState;      // 132 ("switch")
  int32_t safe;             // 136
  int32_t humPresent;       // 140
  int32_t anemoPresent;     // 144
  int32_t presPresent;      // 148
  double abspress;          // 152
  double relpress;          // 160
  uint8_t reserved[8];      // 168
  int32_t tsl237Present;    // 176
  uint8_t pad1[4];          // 180
  int64_t unknownLight;     // 184
  int32_t cloudsSafe;       // 192
  int32_t rainSafe;         // 196
  int32_t windSafe;         // 200
  int32_t lightSafe;        // 204
  int32_t humSafe;          // 208
  int32_t pressureSafe;     // 212
  char slddata[161];        // 216
  uint8_t pad2[7];          // 377
};

class TVLPersistent {
 public:
  explicit TVLPersistent(int forReading);
  ~TVLPersistent();
  TVLPersistent(const TVLPersistent&) = delete;
  TVLPersistent& operator=(const TVLPersistent&) = delete;

  int OpenedOk();
  // Save and Load first reopen the file when its path no longer names the
  // open one (removed, replaced, or not there at construction).
  int Save();
  int Load();
  // `sldData` is the whole 161-byte one-line text buffer; all of it is copied.
  int Update(int safe, int serialNum, int fwMajor, int fwMinor1, int fwMinor2,
             sharedDataType* station, const char* sldData);
  int UpdateAsUnknown(sharedDataType* station);
  int PrintfTheData();
  int FPrintfTheDataJSON(FILE* stream);
  int PrintfTheDataJSON();
  int HumSensorPresent();
  int AnemoPresent();
  int PressurePresent();
  int TSL237Present();
  long long GetUnknownLightValue();

  const TVLPersistentRecord& Record() const { return record; }

 private:
  void Open();
  void ReopenWhenReplaced();

  FILE* fhnd = nullptr;
  TVLPersistentRecord record;
  int forReading = 0;
  // The open file's identity, to tell when the path names another one.
  dev_t fileDev = 0;
  ino_t fileIno = 0;
  // An existing file longer than a record: its tail goes after the first
  // write, so the file is never shorter than a record meanwhile.
  bool trimTail = false;
};

#endif
