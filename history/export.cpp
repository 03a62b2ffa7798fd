/*
 * Reads a half-open span of rows from SQLite and writes them to an open stream as it steps through
 * them. Both exports take the same path: Prepare binds the span, the step loop turns columns into
 * text through Value, and Done frees the statement and tells a finished read from a failed one.
 * Output written before a failure stays in the stream, so the caller has to check the result.
 */
#include "history/export.h"

#include <sqlite3.h>

#include <cmath>

namespace {

// On success the caller owns the statement and must pass it to Done; on failure there is none to
// finalize. With `from` 0 and `to` 120, minutes 0 and 60 match and 120 falls to the next span.
bool Prepare(sqlite3* db, const char* sql, int64_t from, int64_t to, sqlite3_stmt** s, std::string* why) {
  if (sqlite3_prepare_v2(db, sql, -1, s, nullptr) != SQLITE_OK) {
    *why = std::string("cannot read the history: ") + sqlite3_errmsg(db);
    return false;
  }
  sqlite3_bind_int64(*s, 1, from);
  sqlite3_bind_int64(*s, 2, to);
  return true;
}

// `rc` is what ended the step loop. The statement is freed on both paths, and a failed step's
// message stays on the connection for errmsg.
bool Done(sqlite3* db, sqlite3_stmt* s, int rc, std::string* why) {
  sqlite3_finalize(s);
  if (rc == SQLITE_DONE) return true;
  *why = std::string("cannot read the history: ") + sqlite3_errmsg(db);
  return false;
}

// A value as written: whole numbers without a point, others to the digits
// they carry.
std::string Value(sqlite3_stmt* s, int col) {
  char text[40];
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_NULL: return "";
    case SQLITE_INTEGER:
      snprintf(text, sizeof text, "%lld", static_cast<long long>(sqlite3_column_int64(s, col)));
      return text;
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(s, col);
      snprintf(text, sizeof text, "%.10g", v);
      return text;
    }
    default: {
      const unsigned char* t = sqlite3_column_text(s, col);
      return t ? reinterpret_cast<const char*>(t) : "";
    }
  }
}

// Quotes a field that a comma, quote or line break would split, doubling inner quotes: a,"b"
// becomes "a,""b""".
std::string CsvField(const std::string& v) {
  if (v.find_first_of(",\"\n\r") == std::string::npos) return v;
  std::string q = "\"";
  for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

void JsonRow(sqlite3_stmt* s, FILE* out) {
  fputc('{', out);
  for (int c = 0; c < sqlite3_column_count(s); ++c) {
    if (c) fputc(',', out);
    fprintf(out, "%s:", JsonString(sqlite3_column_name(s, c)).c_str());
    const int type = sqlite3_column_type(s, c);
    // Value gives an empty string for NULL, which would leave the key without a value here.
    if (type == SQLITE_NULL) fputs("null", out);
    else if (type == SQLITE_TEXT) fputs(JsonString(Value(s, c)).c_str(), out);
    else fputs(Value(s, c).c_str(), out);
  }
  fputc('}', out);
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string q = "\"";
  // Unsigned, so UTF-8 bytes from 0x80 up pass through; as negative chars they would count as
  // control characters.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      q += esc;
    } else {
      q += static_cast<char>(c);
    }
  }
  return q + "\"";
}

bool ExportCsv(sqlite3* db, int64_t from, int64_t to, FILE* out, std::string* why) {
  sqlite3_stmt* s = nullptr;
  if (!Prepare(db, "SELECT * FROM minutes WHERE minute >= ?1 AND minute < ?2 ORDER BY minute", from, to,
               &s, why)) {
    return false;
  }
  // The names are known before the first step, so an empty span still gets its header.
  for (int c = 0; c < sqlite3_column_count(s); ++c) fprintf(out, "%s%s", c ? "," : "", sqlite3_column_name(s, c));
  fputc('\n', out);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(s); ++c) {
      fprintf(out, "%s%s", c ? "," : "", CsvField(Value(s, c)).c_str());
    }
    fputc('\n', out);
  }
  return Done(db, s, rc, why);
}

bool ExportJson(sqlite3* db, int64_t from, int64_t to, FILE* out, std::string* why) {
  sqlite3_stmt* s = nullptr;
  if (!Prepare(db, "SELECT * FROM minutes WHERE minute >= ?1 AND minute < ?2 ORDER BY minute", from, to,
               &s, why)) {
    return false;
  }
  fprintf(out, "{\"from\":%lld,\"to\":%lld,\"minutes\":[", static_cast<long long>(from),
          static_cast<long long>(to));
  int rc, n = 0;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (n++) fputc(',', out);
    JsonRow(s, out);
  }
  // Frees the minutes statement before `s` is reused for the events.
  if (!Done(db, s, rc, why)) return false;
  if (!Prepare(db, "SELECT time, kind, value, detail FROM events WHERE time >= ?1 AND time < ?2 ORDER BY time, id",
               from, to, &s, why)) {
    return false;
  }
  fputs("],\"events\":[", out);
  n = 0;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (n++) fputc(',', out);
    JsonRow(s, out);
  }
  if (!Done(db, s, rc, why)) return false;
  fputs("]}\n", out);
  return true;
}
