// plim-history's command line, and the commands beside the recorder.
#ifndef PLIM_HISTORY_COMMANDS_H
#define PLIM_HISTORY_COMMANDS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct HistoryOptions {
  std::string command = "run";  // run, import, export, nights
  std::string db;               // default: the path table's
  std::string record;           // default: the published record
  // The record tells the present for three of the daemon's cycles and then
  // some, as the other readers take it.
  int64_t staleAge = 60;
  int64_t keepDays = 0;         // 0: keep everything
  std::string stage;            // the staging database; default: the path table's
  // Minutes between two moves of the staged minutes to storage; 0 writes
  // each minute to storage directly. -1: the default, kStagedFlushMinutes
  // under the live layout, else 0.
  int64_t flushMinutes = -1;
  std::vector<std::string> files;  // import
  int64_t from = 0, to = 0;     // export
  bool haveFrom = false, haveTo = false;
  std::string format = "csv";
  int last = 7;                 // nights
  bool haveLocation = false;
  double latitude = 0, longitude = 0;
  bool help = false;
};

// Minutes staged before they move to storage under the live layout: a
// commit an hour keeps the storage's writes near 1 MB a day (each commit
// dirties a few pages of the database and its WAL), and a power cut loses
// at most the hour.
constexpr int64_t kStagedFlushMinutes = 60;

bool ParseHistoryOptions(int argc, char** argv, HistoryOptions* out, std::string* why);
void PrintHistoryUsage(FILE* f);

// "1767096000", "2026-12-30", "2026-12-30 22:15" or "2026-12-30T22:15:00"
// (local time). False when it is none of them.
bool ParseTimeArgument(const std::string& text, int64_t* out);

// import, export or nights; the exit status.
int RunHistoryCommand(const HistoryOptions& opt);

#endif
