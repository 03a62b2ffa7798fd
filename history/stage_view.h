// The staging database seen through the database on storage: readers
// attach it and query `minutes` and `events` as if every staged minute and
// event were stored already.
#ifndef PLIM_HISTORY_STAGE_VIEW_H
#define PLIM_HISTORY_STAGE_VIEW_H

#include <string>

struct sqlite3;

// How the staging database was attached.
enum class StageView {
  kNone,       // absent, unreadable or not a history: nothing staged
  kLive,       // attached read-only, beside its writer
  kAsItStands  // its writer closed it and took its -wal away: read as it stood
};

// Attaches the staging database at `stagePath` to `db` (opened with
// SQLITE_OPEN_URI) read-only, and makes the TEMP views `minutes` and
// `events`: the stored rows, then the staged ones not stored yet. Queries
// that name the tables without a schema then read both; a range in the
// order of the minute stays two key range scans merged. With nothing
// staged, no view is made. `why` tells a stage that could not be read.
StageView AttachStage(sqlite3* db, const std::string& stagePath, std::string* why);

// Begins a read transaction on `db` and reads both databases at once, so
// that a move between the two (stored, then cleared from the stage) is seen
// whole or not at all by every statement until `EndStagedRead`.
void BeginStagedRead(sqlite3* db);
void EndStagedRead(sqlite3* db);

// A path as the path of a file: URI ('%', '?' and '#' escaped).
std::string UriPath(const std::string& path);

#endif
