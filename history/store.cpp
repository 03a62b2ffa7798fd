/*
 * Keeps minutes and events in one SQLite connection and moves staged ones from another store into
 * it. Open makes the schema first and then runs Prepare, whose long-lived statements the writing
 * methods share through Step. OpenReadOnly skips Prepare, so such a store serves reading alone. A
 * write takes the lock with begin_, goes on while its steps succeed, and ends in commit_ or, after
 * a failure, in rollback_. MinuteColumns sets the column order that the insert statements,
 * BindMinute and MoveStaged all depend on.
 */
#include "history/store.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "history/stage_view.h"

namespace {

// A reader (the dashboard) holds the database for a moment at most; the
// minute's write waits that long rather than fail.
constexpr int kBusyTimeoutMs = 5000;

void Finalize(sqlite3_stmt*& s) {
  sqlite3_finalize(s);
  s = nullptr;
}

// Bound with no value: SQL NULL.
int Step(sqlite3_stmt* s) {
  // The reset makes the statement ready for its next run and ends its hold on the database. It
  // keeps the bindings, so a caller that binds just some parameters must clear the old ones first.
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc;
}

}  // namespace

// Five fixed columns, one per condition, then four per reading. A column added here must also be
// counted in MinuteInsertSql and bound at the same place in BindMinute.
std::string MinuteColumns() {
  std::string cols = "minute, samples, stale_samples, safe_seconds, safe_worst";
  for (int c = 0; c < kConditionCount; ++c) cols += std::string(", ") + kConditionKinds[c] + "_worst";
  for (int i = 0; i < kReadingCount; ++i) {
    const std::string r = kReadingColumns[i];
    cols += ", " + r + "_min, " + r + "_mean, " + r + "_max, " + r + "_unknown";
  }
  return cols;
}

std::string MinuteInsertSql(const char* verb) {
  const std::string cols = MinuteColumns();
  std::string values;
  const int n = 5 + kConditionCount + 4 * kReadingCount;
  // The numbered parameters make a bind index equal to the column's position, counted from 1. Two
  // conditions and three readings, for example, would give 5 + 2 + 12 = 19 parameters.
  for (int i = 1; i <= n; ++i) values += (i > 1 ? ", ?" : "?") + std::to_string(i);
  return std::string(verb) + " INTO minutes (" + cols + ") VALUES (" + values + ")";
}

HistoryStore::~HistoryStore() {
  // The statements go before the connection, since sqlite3_close refuses to close while one is
  // left. Those never prepared are null, which sqlite3_finalize accepts.
  for (sqlite3_stmt** s : {&begin_, &commit_, &rollback_, &putMinute_, &addMinute_, &putEvent_,
                           &putEventOnce_, &dropMinutes_, &dropEvents_}) {
    Finalize(*s);
  }
  sqlite3_close(db_);
}

// Returns false in every case, so that a caller can return it directly. It reads the connection's
// latest error and must therefore run before another call on db_ replaces that.
bool HistoryStore::Fail(const char* what, std::string* why) {
  if (why) *why = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "no database");
  return false;
}

bool HistoryStore::Open(const std::string& path, std::string* why) {
  // SQLite usually hands back a connection even when opening fails. It stays in db_ so that Fail
  // can read its message and the destructor can close it.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    return Fail(("cannot open " + path).c_str(), why);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // The -wal and -shm files are kept at close: a reader that may not write
  // beside the database (the dashboard's home is read-only to it) can open
  // a WAL database only when they are there.
  int persist = 1;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  // Each minute's commit is on storage when it returns: a power cut loses at
  // most the minute in progress, like a crash.
  if (sqlite3_exec(db_, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db_, kHistorySchemaSql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Fail(("cannot make the history in " + path).c_str(), why);
  }
  sqlite3_exec(db_, "INSERT OR IGNORE INTO meta (key, value) VALUES ('schema_version', '1')", nullptr,
               nullptr, nullptr);
  return Prepare(why);
}

bool HistoryStore::OpenReadOnly(const std::string& path, const std::string& stagePath, std::string* why) {
  if (!ReadOnly(path, why)) return false;
  std::string stageWhy;
  // A stage that is merely absent leaves stageWhy empty and passes silently. One that cannot be
  // read is told on stderr, and the open still succeeds with the stored minutes.
  if (AttachStage(db_, stagePath, &stageWhy) == StageView::kNone) {
    if (!stageWhy.empty()) fprintf(stderr, "plim-history: %s; the stored minutes only\n", stageWhy.c_str());
  } else {
    BeginStagedRead(db_);  // the command's one moment; ended at the close
  }
  return true;
}

bool HistoryStore::ReadOnly(const std::string& path, std::string* why) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
    return Fail(("cannot open " + path).c_str(), why);
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_stmt* s = nullptr;
  // Opening does not read the file yet; preparing a query makes SQLite read the schema. This is
  // where a file that is no database, or has no minutes table, shows itself.
  int rc = sqlite3_prepare_v2(db_, "SELECT minute FROM minutes LIMIT 1", -1, &s, nullptr);
  sqlite3_finalize(s);
  // A WAL database is opened read-only only beside its -wal and -shm files,
  // which a reader may not be allowed to make. Without a -wal file the last
  // writer closed it cleanly and the file holds everything: it is read as
  // it stands (the moment of a command's reading).
  if ((rc & 0xff) == SQLITE_CANTOPEN && access((path + "-wal").c_str(), F_OK) != 0 && errno == ENOENT) {
    sqlite3_close(db_);
    db_ = nullptr;
    // The path becomes a URI here, so UriPath must escape it: a '?' in a file name would otherwise
    // start the parameters. With immutable=1 SQLite uses neither locks nor a -wal file.
    if (sqlite3_open_v2(("file:" + UriPath(path) + "?immutable=1").c_str(), &db_,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
      return Fail(("cannot open " + path).c_str(), why);
    }
    rc = sqlite3_prepare_v2(db_, "SELECT minute FROM minutes LIMIT 1", -1, &s, nullptr);
    sqlite3_finalize(s);
  }
  return rc == SQLITE_OK || Fail((path + " is not a history").c_str(), why);
}

// Needs the tables to exist already. BEGIN IMMEDIATE takes the write lock at the start, so the
// wait for another writer happens there and not halfway through. putEventOnce_ compares with IS
// because two NULL details must count as equal, which = would not do.
bool HistoryStore::Prepare(std::string* why) {
  struct {
    sqlite3_stmt** s;
    std::string sql;
  } all[] = {
      {&begin_, "BEGIN IMMEDIATE"},
      {&commit_, "COMMIT"},
      {&rollback_, "ROLLBACK"},
      {&putMinute_, MinuteInsertSql("INSERT OR REPLACE")},
      {&addMinute_, MinuteInsertSql("INSERT OR IGNORE")},
      {&putEvent_, "INSERT INTO events (time, kind, value, detail) VALUES (?1, ?2, ?3, ?4)"},
      {&putEventOnce_,
       "INSERT INTO events (time, kind, value, detail) SELECT ?1, ?2, ?3, ?4 WHERE NOT EXISTS "
       "(SELECT 1 FROM events WHERE kind = ?2 AND time = ?1 AND value IS ?3 AND detail IS ?4)"},
      {&dropMinutes_, "DELETE FROM minutes WHERE minute < ?1"},
      {&dropEvents_, "DELETE FROM events WHERE time < ?1"},
  };
  for (auto& a : all) {
    if (sqlite3_prepare_v3(db_, a.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, a.s, nullptr) != SQLITE_OK) {
      return Fail("cannot prepare the history's statements", why);
    }
  }
  return true;
}

int64_t HistoryStore::LastMinute() {
  sqlite3_stmt* s = nullptr;
  int64_t last = INT64_MIN;
  // max() over an empty table still gives one row, holding NULL, so the column type has to be
  // checked as well as the row.
  if (sqlite3_prepare_v2(db_, "SELECT max(minute) FROM minutes", -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL) {
    last = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  return last;
}

// The newest event is the one with the highest id, not the latest time, so the order of insertion
// decides. A NULL detail comes back as the empty string, the reverse of what Write does.
std::map<std::string, LastEvent> HistoryStore::LastEvents() {
  std::map<std::string, LastEvent> out;
  sqlite3_stmt* s = nullptr;
  const char* sql =
      "SELECT kind, value, detail FROM events WHERE id IN (SELECT max(id) FROM events GROUP BY kind)";
  if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* kind = sqlite3_column_text(s, 0);
      const unsigned char* detail = sqlite3_column_text(s, 2);
      if (kind == nullptr) continue;
      out[reinterpret_cast<const char*>(kind)] =
          LastEvent{sqlite3_column_int(s, 1), detail ? reinterpret_cast<const char*>(detail) : ""};
    }
  }
  sqlite3_finalize(s);
  return out;
}

bool HistoryStore::BindMinute(sqlite3_stmt* s, const MinuteRow& m) {
  // Clearing sets every parameter to NULL, and the branches below rely on it: whatever they skip
  // is stored as NULL instead of the previous minute's value.
  sqlite3_clear_bindings(s);
  int i = 1;
  sqlite3_bind_int64(s, i++, m.minute);
  sqlite3_bind_int(s, i++, m.samples);
  sqlite3_bind_int(s, i++, m.staleSamples);
  sqlite3_bind_int(s, i++, m.safeSeconds);
  // A minute without samples has no verdicts, so safe_worst and the conditions stay NULL rather
  // than claim safe or unsafe. The index still moves past them.
  const bool gap = m.samples == 0;
  if (!gap) sqlite3_bind_int(s, i, m.allSafe ? 1 : 0);
  ++i;
  for (int c = 0; c < kConditionCount; ++c, ++i) {
    if (!gap) sqlite3_bind_int(s, i, m.worst[c]);
  }
  for (const ReadingStats& r : m.readings) {
    if (!r.absent()) {
      // A reading that was there but never known stores its unknown count beside NULL min, mean
      // and max; an absent one leaves all four NULL. If a reading starts at index 8, its unknown
      // count is at 11 and the next reading starts at 12.
      if (r.known) {
        sqlite3_bind_double(s, i, r.min);
        sqlite3_bind_double(s, i + 1, r.mean());
        sqlite3_bind_double(s, i + 2, r.max);
      }
      sqlite3_bind_int(s, i + 3, r.unknown);
    }
    i += 4;
  }
  return true;
}

bool HistoryStore::Write(const std::vector<MinuteRow>& minutes, const std::vector<HistoryEvent>& events,
                         int64_t keepBefore, std::string* why) {
  if (Step(begin_) != SQLITE_DONE) return Fail("cannot begin the minute's write", why);
  bool ok = true;
  for (const MinuteRow& m : minutes) {
    BindMinute(putMinute_, m);
    // After a first failure the short circuit keeps further rows from being written, and the
    // events and the pruning are skipped too.
    ok = ok && Step(putMinute_) == SQLITE_DONE;
  }
  for (const HistoryEvent& e : events) {
    if (!ok) break;
    sqlite3_bind_int64(putEvent_, 1, e.time);
    sqlite3_bind_text(putEvent_, 2, e.kind.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(putEvent_, 3, e.value);
    if (e.detail.empty()) sqlite3_bind_null(putEvent_, 4);
    else sqlite3_bind_text(putEvent_, 4, e.detail.c_str(), -1, SQLITE_TRANSIENT);
    ok = Step(putEvent_) == SQLITE_DONE;
  }
  // One cutoff serves both tables, and a row exactly at keepBefore stays.
  if (ok && keepBefore > 0) {
    sqlite3_bind_int64(dropMinutes_, 1, keepBefore);
    sqlite3_bind_int64(dropEvents_, 1, keepBefore);
    ok = Step(dropMinutes_) == SQLITE_DONE && Step(dropEvents_) == SQLITE_DONE;
  }
  if (ok && Step(commit_) == SQLITE_DONE) return true;
  // The message is taken before the rollback, which would replace it. The rollback is also needed
  // after a failed commit, which can leave the transaction open and block the next begin.
  Fail("cannot write the minute", why);
  Step(rollback_);
  return false;
}

bool HistoryStore::Import(const std::vector<MinuteRow>& minutes, int* added, std::string* why) {
  *added = 0;
  if (Step(begin_) != SQLITE_DONE) return Fail("cannot begin the import", why);
  for (const MinuteRow& m : minutes) {
    BindMinute(addMinute_, m);
    // A minute already held is ignored without an error and counts as 0 changes, a new one as 1:
    // three minutes with one held add 2. Any failure undoes the whole import, so the count goes
    // back to 0.
    if (Step(addMinute_) != SQLITE_DONE) {
      Fail("cannot import", why);
      Step(rollback_);
      *added = 0;
      return false;
    }
    *added += sqlite3_changes(db_);
  }
  if (Step(commit_) == SQLITE_DONE) return true;
  Fail("cannot import", why);
  Step(rollback_);
  *added = 0;
  return false;
}

namespace {

// One statement of a read, finalized on every path.
struct Query {
  // When preparing fails, s stays null and rc holds the reason, so callers test rc before they
  // trust the rows.
  Query(sqlite3* db, const std::string& sql) { rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr); }
  ~Query() { sqlite3_finalize(s); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  sqlite3_stmt* s = nullptr;
  int rc;
};

// The one integer of `sql`, or INT64_MIN for none (NULL or an error).
int64_t Scalar(sqlite3* db, const char* sql) {
  Query q(db, sql);
  if (q.rc != SQLITE_OK || sqlite3_step(q.s) != SQLITE_ROW || sqlite3_column_type(q.s, 0) == SQLITE_NULL) {
    return INT64_MIN;
  }
  return sqlite3_column_int64(q.s, 0);
}

}  // namespace

bool HistoryStore::MoveStaged(HistoryStore* stage, int64_t keepBefore, int64_t* moved, std::string* why) {
  *moved = 0;
  sqlite3* from = stage->db_;
  // What is staged now; minutes staged meanwhile wait for the next move.
  const int64_t lastMinute = Scalar(from, "SELECT max(minute) FROM minutes");
  const int64_t lastEvent = Scalar(from, "SELECT max(id) FROM events");
  // With nothing staged the write lock is not taken, unless old rows are still to be dropped.
  if (lastMinute == INT64_MIN && lastEvent == INT64_MIN && keepBefore <= 0) return true;

  if (Step(begin_) != SQLITE_DONE) return Fail("cannot begin moving the staged minutes", why);
  bool ok = true;
  int64_t count = 0;
  {
    Query m(from, "SELECT " + MinuteColumns() + " FROM minutes WHERE minute <= ?1 ORDER BY minute");
    ok = m.rc == SQLITE_OK;
    sqlite3_bind_int64(m.s, 1, lastMinute);
    const int cols = sqlite3_column_count(m.s);
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(m.s)) == SQLITE_ROW) {
      sqlite3_clear_bindings(putMinute_);
      // Values are copied by position, which works because the SELECT and putMinute_ both take
      // their columns from MinuteColumns. A NULL stays NULL.
      for (int c = 0; c < cols; ++c) sqlite3_bind_value(putMinute_, c + 1, sqlite3_column_value(m.s, c));
      ok = Step(putMinute_) == SQLITE_DONE;
      ++count;
    }
    // The loop also ends when reading the stage fails. That must count as a failure, or the rows
    // not read would be deleted from the stage below.
    ok = ok && rc == SQLITE_DONE;
  }
  if (ok) {
    // Reading by id gives the events new ids in the order they were staged, which LastEvents
    // depends on.
    Query e(from, "SELECT time, kind, value, detail FROM events WHERE id <= ?1 ORDER BY id");
    ok = e.rc == SQLITE_OK;
    sqlite3_bind_int64(e.s, 1, lastEvent);
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(e.s)) == SQLITE_ROW) {
      for (int c = 0; c < 4; ++c) sqlite3_bind_value(putEventOnce_, c + 1, sqlite3_column_value(e.s, c));
      ok = Step(putEventOnce_) == SQLITE_DONE;
    }
    ok = ok && rc == SQLITE_DONE;
  }
  if (ok && keepBefore > 0) {
    sqlite3_bind_int64(dropMinutes_, 1, keepBefore);
    sqlite3_bind_int64(dropEvents_, 1, keepBefore);
    ok = Step(dropMinutes_) == SQLITE_DONE && Step(dropEvents_) == SQLITE_DONE;
  }
  if (!ok || Step(commit_) != SQLITE_DONE) {
    Fail("cannot move the staged minutes", why);
    Step(rollback_);
    return false;
  }
  *moved = count;
  // Stored: now out of the stage.
  sqlite3_bind_int64(stage->dropMinutes_, 1, lastMinute == INT64_MIN ? INT64_MIN : lastMinute + 1);
  // Events go by id, so those staged since the ids were read stay. The minutes' bound is one past
  // lastMinute because dropMinutes_ deletes strictly below it: for 1200 it is 1201.
  Query clear(from, "DELETE FROM events WHERE id <= ?1");
  sqlite3_bind_int64(clear.s, 1, lastEvent);
  // The store has committed by now, so a failure here returns false with the count in moved still
  // standing. The rows remain staged, and the next move replaces the minutes and skips the events
  // already held.
  if (Step(stage->begin_) != SQLITE_DONE || Step(stage->dropMinutes_) != SQLITE_DONE ||
      sqlite3_step(clear.s) != SQLITE_DONE || Step(stage->commit_) != SQLITE_DONE) {
    stage->Fail("moved, but the stage is not cleared", why);
    Step(stage->rollback_);
    return false;
  }
  return true;
}

int64_t HistoryStore::KeepNewest(int64_t keep) {
  Query first(db_, "SELECT minute FROM minutes ORDER BY minute DESC LIMIT 1 OFFSET ?1");
  // Skipping keep - 1 rows from the newest lands on the oldest to keep. With minutes 10, 20, 30,
  // 40, 50 and keep 3 that is 30, and two are dropped. With fewer than keep there is no row and
  // nothing to do.
  sqlite3_bind_int64(first.s, 1, keep - 1);
  if (first.rc != SQLITE_OK || sqlite3_step(first.s) != SQLITE_ROW) return 0;
  const int64_t oldestKept = sqlite3_column_int64(first.s, 0);
  if (Step(begin_) != SQLITE_DONE) return 0;
  sqlite3_bind_int64(dropMinutes_, 1, oldestKept);
  sqlite3_bind_int64(dropEvents_, 1, oldestKept);
  const bool ok = Step(dropMinutes_) == SQLITE_DONE;
  // Read before dropEvents_ runs, whose own count would replace it.
  const int64_t dropped = sqlite3_changes64(db_);
  if (ok && Step(dropEvents_) == SQLITE_DONE && Step(commit_) == SQLITE_DONE) return dropped;
  Step(rollback_);
  return 0;
}
