// The daemon's CSV logs (the USB log and the dome files, decimal points or
// decimal commas) read into the history: one minute row per minute that holds
// a line. A minute already held is kept; a malformed line is counted, told
// with its line number, and passed over.
#ifndef PLIM_HISTORY_CSV_IMPORT_H
#define PLIM_HISTORY_CSV_IMPORT_H

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "history/minute.h"
#include "history/store.h"

// The 24 quoted fields of a data line, or false with `why`.
bool SplitCsvLine(const std::string& line, std::vector<std::string>* fields, std::string* why);

struct CsvImportResult {
  int lines = 0;      // data lines taken
  int headers = 0;
  std::vector<std::pair<int, std::string>> malformed;  // line number, why
};

// Folds the lines of `in` into `minutes` (by minute start).
void ReadCsvLog(FILE* in, std::map<int64_t, MinuteRow>* minutes, CsvImportResult* result);

// Imports each file; prints a line a file on `out`, the malformed lines on
// `err`. 0, or 1 when a file could not be read or the database written.
int ImportCsvFiles(HistoryStore* store, const std::vector<std::string>& files, FILE* out, FILE* err);

#endif
