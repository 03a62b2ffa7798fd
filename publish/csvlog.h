// The CSV logs: two dome files rewritten every cycle, and a log on a
// removable medium appended every CSVPeriod seconds.
#ifndef PLIM_PUBLISH_CSVLOG_H
#define PLIM_PUBLISH_CSVLOG_H

#include <cstdio>

#include "station/tvl_record.h"

extern int timeToSave;
extern int tocaMontar;

int HeaderToCSVFile(FILE* stream);
int AppendToCSVFile(FILE* stream, int safe, int decimalComma, sharedDataType* station);
void UpdateScopeDome(int safe, sharedDataType* station);
int UpdateUserDataFileSiEso(int safe, sharedDataType* station);

#endif
