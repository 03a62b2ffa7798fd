// The history database: opened (and made, from the schema) once, its
// statements prepared once, one transaction per minute written.
#ifndef PLIM_HISTORY_STORE_H
#define PLIM_HISTORY_STORE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "history/minute.h"

struct sqlite3;
struct sqlite3_stmt;

extern const char kHistorySchemaSql[];

struct HistoryEvent {
  int64_t time = 0;
  std::string kind;  // "safe", a condition, "stale", "config"
  int value = 0;
  std::string detail;  // empty: NULL
};

// What the database last said of each event kind, to go on from there.
struct LastEvent {
  int value = 0;
  std::string detail;
};

class HistoryStore {
 public:
  HistoryStore() = default;
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Opens (creating it with the schema when new) the database at `path`.
  // False with `why`.
  bool Open(const std::string& path, std::string* why);
  // Read only: no schema made, nothing written (export, nights).
  bool OpenReadOnly(const std::string& path, std::string* why);

  sqlite3* db() const { return db_; }

  // The last minute held, or INT64_MIN for an empty history.
  int64_t LastMinute();
  // The newest event of each kind.
  std::map<std::string, LastEvent> LastEvents();

  // The minutes and events in one transaction; minutes replace any row of
  // the same minute. With `keepBefore` > 0, older rows are dropped in it.
  // False with `why` (nothing of it written).
  bool Write(const std::vector<MinuteRow>& minutes, const std::vector<HistoryEvent>& events,
             int64_t keepBefore, std::string* why);

  // Imported minutes: a minute already held is kept as it is. `added` gets
  // how many were new.
  bool Import(const std::vector<MinuteRow>& minutes, int* added, std::string* why);

 private:
  bool Prepare(std::string* why);
  bool BindMinute(sqlite3_stmt* s, const MinuteRow& m);
  bool Fail(const char* what, std::string* why);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
  sqlite3_stmt* putMinute_ = nullptr;
  sqlite3_stmt* addMinute_ = nullptr;  // insert or ignore, for imports
  sqlite3_stmt* putEvent_ = nullptr;
  sqlite3_stmt* dropMinutes_ = nullptr;
  sqlite3_stmt* dropEvents_ = nullptr;
};

// A path as the path of a file: URI ('%', '?' and '#' escaped).
std::string UriPath(const std::string& path);

// "INSERT ... INTO minutes (all columns) VALUES (?1 ...)" with `verb`.
std::string MinuteInsertSql(const char* verb);

#endif
