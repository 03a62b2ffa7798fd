#include "history/stage_view.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// The staged minutes newer than the stored ones: those older (stored by a
// move that was cut short before it cleared the stage) are held already.
// Staged events get ids past any stored one's, so an order by time and id
// keeps each second's events in the order they were written.
const char kViews[] =
    "CREATE TEMP VIEW minutes AS "
    "SELECT * FROM main.minutes UNION ALL "
    "SELECT * FROM stage.minutes WHERE minute > ifnull((SELECT max(minute) FROM main.minutes), -1);"
    "CREATE TEMP VIEW events AS "
    "SELECT * FROM main.events UNION ALL "
    "SELECT s.id + 4611686018427387904, s.time, s.kind, s.value, s.detail FROM stage.events AS s "
    "WHERE NOT EXISTS (SELECT 1 FROM main.events AS e WHERE e.kind = s.kind AND e.time = s.time "
    "AND e.value IS s.value AND e.detail IS s.detail);";

int Attach(sqlite3* db, const std::string& uri) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS stage", -1, &s, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(s, 1, uri.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  sqlite3_finalize(s);
  // The attach reads nothing yet: the staged minutes tell whether it can be read.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT 1 FROM stage.minutes LIMIT 1", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) sqlite3_exec(db, "DETACH DATABASE stage", nullptr, nullptr, nullptr);
  return rc & 0xff;
}

}  // namespace

std::string UriPath(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

StageView AttachStage(sqlite3* db, const std::string& stagePath, std::string* why) {
  struct stat st;
  // Only a regular file: SQLite would block opening a FIFO.
  if (stagePath.empty() || stat(stagePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return StageView::kNone;
  StageView view = StageView::kLive;
  int rc = Attach(db, "file:" + UriPath(stagePath) + "?mode=ro");
  // Read-only beside no -wal file (which this reader may not make): its
  // writer closed it cleanly, so the file holds everything.
  if (rc == SQLITE_CANTOPEN && access((stagePath + "-wal").c_str(), F_OK) != 0 && errno == ENOENT) {
    rc = Attach(db, "file:" + UriPath(stagePath) + "?immutable=1");
    view = StageView::kAsItStands;
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kViews, nullptr, nullptr, nullptr) & 0xff;
  if (rc != SQLITE_OK) {
    if (why) *why = "the staged history " + stagePath + " cannot be read: " + sqlite3_errstr(rc);
    sqlite3_exec(db, "DROP VIEW IF EXISTS temp.minutes; DROP VIEW IF EXISTS temp.events", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "DETACH DATABASE stage", nullptr, nullptr, nullptr);
    return StageView::kNone;
  }
  return view;
}

void BeginStagedRead(sqlite3* db) {
  sqlite3_exec(db, "BEGIN; SELECT 1 FROM main.minutes LIMIT 1; SELECT 1 FROM stage.minutes LIMIT 1", nullptr,
               nullptr, nullptr);
}

void EndStagedRead(sqlite3* db) {
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}
