// The station's long-term history as plim-history records it (its schema
// is history/schema.sql), opened read-only for the dashboard's plots and
// nights and for the exports scripts ask for. The recorder may be absent, or
// hold the database for a moment: every answer then says so and the server
// goes on.
#ifndef PLIM_ALPACA_HISTORY_DB_H
#define PLIM_ALPACA_HISTORY_DB_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

struct sqlite3;
struct sqlite3_stmt;

// A plot holds at most this many points a series: a month of minutes is
// then read in half-hour steps, a night minute by minute.
constexpr int64_t kMaxPlotPoints = 1500;
// An export holds at most a week of minute rows (about 5 MB of CSV); a
// script asks again for the next week.
constexpr int64_t kMaxExportSeconds = 7 * 24 * 3600;
// The nights view goes back at most about two months.
constexpr int kMaxNights = 62;

class HistoryDb {
 public:
  // `stagePath`: the recorder's staging database, read with it ("" none).
  HistoryDb(std::string path, std::string stagePath);
  ~HistoryDb();
  HistoryDb(const HistoryDb&) = delete;
  HistoryDb& operator=(const HistoryDb&) = delete;

  const std::string& path() const { return path_; }

  // The first and last minute held; false with `why` when the database
  // cannot be read (absent, locked, not a history).
  bool Extent(int64_t* first, int64_t* last, std::string* why);

  // The readings of [from, to) in steps of whole minutes, at most
  // kMaxPlotPoints: per step the least of the minimums, the mean of the
  // means and the largest maximum, and the share of time safe. Steps that
  // hold no minute are left out. Spans of more than a few weeks read each
  // step at a few evenly spaced minutes (minutesPerStep in the answer).
  bool Plot(int64_t from, int64_t to, nlohmann::json* out, std::string* why);

  // The `count` nights (local noon to noon) up to the one holding `now`,
  // oldest first: the decision minute by minute ('S' safe all the minute,
  // 'P' partly, 'U' unsafe, '-' no record or stale), hours safe and clear,
  // and every unsafe stretch with the conditions that made it so.
  bool Nights(int64_t now, int count, nlohmann::json* out, std::string* why);

  // The minute rows of [from, to) (at most kMaxExportSeconds) as CSV with a
  // header line of the column names, or as JSON with the events.
  bool ExportCsv(int64_t from, int64_t to, std::string* out, std::string* why);
  bool ExportJson(int64_t from, int64_t to, nlohmann::json* out, std::string* why);

 private:
  // The open connection, reopened when the file was replaced; null with
  // `why` when there is none. Called with mutex_ held.
  sqlite3* Connect(std::string* why);
  void Close();
  // A staging database is attached to the connection.
  bool staged() const { return stageIno_ != 0; }
  // Opens path_ read-only (`asItStands`: as an unchanging file, without its
  // WAL) and reads its schema; the primary SQLite result code.
  int Open(bool asItStands);
  // A failed statement: the connection is dropped for the next request
  // unless the database was only busy.
  bool Failed(int rc, const char* what, std::string* why);
  // Every minute of [from, to) an export gives, the stored ones and then the
  // staged ones, each in key order; `first` sees the first statement before
  // any row, for its columns.
  bool EachExportedMinute(sqlite3* db, int64_t from, int64_t to,
                          const std::function<void(sqlite3_stmt*)>& first,
                          const std::function<void(sqlite3_stmt*)>& row, std::string* why);

  std::string path_;
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool closedCopy_ = false;  // db_ reads the file as it stood: for one request
  std::string stagePath_;
  // The staging database attached to db_: its file's identity, 0 for none.
  dev_t stageDev_ = 0;
  ino_t stageIno_ = 0;
};

// The local noon at or before `t`: where the nights begin.
int64_t NightStart(int64_t t);

#endif
