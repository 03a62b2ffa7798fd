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
  // Read only: no schema made, nothing written (export, nights). The
  // staging database at `stagePath`, when there is one, is read with it as
  // if its minutes were stored (history/stage_view.h).
  bool OpenReadOnly(const std::string& path, const std::string& stagePath, std::string* why);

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

  // The minutes and events staged in `stage` moved here: written in one
  // transaction (a minute replaces a row of the same minute, an event held
  // already is skipped), then deleted from the stage in another. A crash
  // between the two leaves them in both and the next move doubles nothing.
  // `keepBefore` > 0 drops older rows here in the same transaction.
  // `moved`: the minutes moved. False with `why` when nothing was written
  // here, or when the stage could not be cleared after (moved again then).
  bool MoveStaged(HistoryStore* stage, int64_t keepBefore, int64_t* moved, std::string* why);

  // At most the newest `keep` minutes kept here, the events older than the
  // oldest kept dropped with them; the number of minutes dropped.
  int64_t KeepNewest(int64_t keep);

  // Imported minutes: a minute already held is kept as it is. `added` gets
  // how many were new.
  bool Import(const std::vector<MinuteRow>& minutes, int* added, std::string* why);

 private:
  bool ReadOnly(const std::string& path, std::string* why);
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
  sqlite3_stmt* putEventOnce_ = nullptr;  // unless held already
  sqlite3_stmt* dropMinutes_ = nullptr;
  sqlite3_stmt* dropEvents_ = nullptr;
};

// Every column of the minutes table, in the order of the statements below.
std::string MinuteColumns();
// "INSERT ... INTO minutes (all columns) VALUES (?1 ...)" with `verb`.
std::string MinuteInsertSql(const char* verb);

#endif
