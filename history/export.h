// The history's rows of a span, for scripts: CSV (the minute rows, a header
// line of the column names, empty for NULL) or JSON (minutes and events).
#ifndef PLIM_HISTORY_EXPORT_H
#define PLIM_HISTORY_EXPORT_H

#include <cstdint>
#include <cstdio>
#include <string>

struct sqlite3;

bool ExportCsv(sqlite3* db, int64_t from, int64_t to, FILE* out, std::string* why);
bool ExportJson(sqlite3* db, int64_t from, int64_t to, FILE* out, std::string* why);

// `text` as a JSON string, quotes included.
std::string JsonString(const std::string& text);

#endif
