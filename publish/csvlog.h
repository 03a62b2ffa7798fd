// The CSV logs: two dome files rewritten every cycle, and a log on a
// removable medium appended every CSVPeriod seconds.
#ifndef PLIM_PUBLISH_CSVLOG_H
#define PLIM_PUBLISH_CSVLOG_H

#include <cstdio>
#include <ctime>

#include "station/tvl_record.h"

// When the next line of the removable-media log is due (0: not scheduled).
// A time_t, so the schedule does not overflow in 2038.
extern time_t timeToSave;
// 1: mount the medium when it is next seen.
extern int tocaMontar;

// Length of the header row, "\r\n" included.
constexpr int kCsvHeaderLength = 406;

int HeaderToCSVFile(FILE* stream);
int AppendToCSVFile(FILE* stream, int safe, int decimalComma, sharedDataType* station);
void UpdateScopeDome(int safe, sharedDataType* station);
int UpdateUserDataFileSiEso(int safe, sharedDataType* station);

#endif
