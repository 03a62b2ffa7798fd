#include "alpaca/history_db.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "history/stage_view.h"

namespace {

// The recorder's one transaction a minute takes milliseconds and, in WAL
// mode, blocks no reader; a lock held longer is someone else's (a sqlite3
// shell, a backup). The server answers everything from one thread, so it
// waits no longer than this: the answer says the database is busy instead.
constexpr int kBusyTimeoutMs = 100;
constexpr int64_t kMinute = 60;
// The most of the database mapped into memory; address space, not memory.
constexpr int64_t kMapBytes = 256LL << 20;
constexpr double kKmhPerMs = 3.6;
// An export's events beside its week of minutes: far more than a week of
// changes, short of a flood from a flapping sensor.
constexpr int kMaxExportEvents = 20000;
// A plot of more minutes than this reads each of its steps at a few
// minutes, at most kMaxProbes in all, instead of every minute: a longer
// span would hold the server (one thread) for seconds.
constexpr int64_t kMaxScannedMinutes = 46 * 1440;
constexpr int64_t kMaxProbes = 9000;
// A 'safe' event this long before an unsafe stretch's first minute still
// tells why it began (the event is to the second, the minute is not).
constexpr int64_t kReasonLeadSeconds = 60;

// What the page plots, from which columns of the minutes table.
struct Series {
  const char* key;
  const char* column;  // <column>_min, _mean, _max
  double scale;        // divides the stored value
};
const Series kSeries[] = {
    {"sky", "sky_temp_c", 1},         {"ambient", "temp_c", 1},
    {"dew", "dew_point_c", 1},        {"hum", "humidity_pct", 1},
    {"cover", "cloud_cover_pct", 1},  {"wind", "wind_kmh", kKmhPerMs},
    {"gust", "gust_kmh", kKmhPerMs},  {"light", "light", 1},
    {"sqm", "sky_quality_mpsas", 1},  {"rain", "rain_freq", 1},
    {"pressure", "pressure_hpa", 1},
};

// The six verdicts of a minute, by the names people read.
struct Condition {
  const char* column;
  const char* name;
};
const Condition kConditions[] = {
    {"clouds_worst", "clouds"}, {"rain_worst", "rain"},     {"wind_worst", "wind"},
    {"light_worst", "daylight"}, {"hum_worst", "humidity"}, {"pressure_worst", "pressure"},
};
constexpr int kConditionCount = sizeof kConditions / sizeof kConditions[0];
constexpr int kVerdictSafe = 1;
constexpr int kVerdictUnsafe = 2;

// A request's reads as of one moment of both databases (history/stage_view.h).
// It holds the connection's own pointer: a failed read closes the
// connection, and there is then nothing left to end.
class StagedRead {
 public:
  StagedRead(sqlite3* const* connection, bool staged) : connection_(connection), db_(*connection) {
    if (!staged) db_ = nullptr;
    if (db_ != nullptr) BeginStagedRead(db_);
  }
  ~StagedRead() {
    if (db_ != nullptr && *connection_ == db_) EndStagedRead(db_);
  }
  StagedRead(const StagedRead&) = delete;
  StagedRead& operator=(const StagedRead&) = delete;

 private:
  sqlite3* const* connection_;
  sqlite3* db_;
};

// One statement, finalized on every path.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) { rc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  int rc() const { return rc_; }
  sqlite3_stmt* get() const { return s_; }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(s_, i, v); }
  void Bind(int i, const char* text) { sqlite3_bind_text(s_, i, text, -1, SQLITE_STATIC); }
  int Step() { return rc_ = sqlite3_step(s_); }
  void Reset() { sqlite3_reset(s_); }
  bool Null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
  int64_t Int(int col) const { return sqlite3_column_int64(s_, col); }
  double Real(int col) const { return sqlite3_column_double(s_, col); }

 private:
  sqlite3_stmt* s_ = nullptr;
  int rc_ = SQLITE_OK;
};

// The minutes of [?1, ?2) stored, or staged (`part` 1) and newer than the
// stored ones. Each is read on its own, the stored ones first: through the
// view that unites them (history/stage_view.h) SQLite would merge the two
// row by row, which costs a month's plot half as much again.
std::string FromMinutes(int part) {
  return part == 0 ? " FROM main.minutes WHERE minute >= ?1 AND minute < ?2"
                   : " FROM stage.minutes WHERE minute >= ?1 AND minute < ?2 AND minute > "
                     "ifnull((SELECT max(minute) FROM main.minutes), -1)";
}

// The minutes of a span in the order of the primary key, so SQLite reads
// them straight from the table; the steps are summed up here (a GROUP BY
// would sort every row through a temporary tree first, ten times slower).
std::string PlotSql(int part) {
  std::string sql = "SELECT minute, safe_seconds";
  for (const Series& s : kSeries) {
    const std::string c = s.column;
    sql += ", " + c + "_min, " + c + "_mean, " + c + "_max";
  }
  return sql + FromMinutes(part) + " ORDER BY minute LIMIT ?3";
}

constexpr int kSeriesCount = sizeof kSeries / sizeof kSeries[0];

// One step of a plot, summed up from its minutes.
struct Step {
  int64_t minutes = 0;
  int64_t safeSeconds = 0;
  double min[kSeriesCount], max[kSeriesCount], sum[kSeriesCount];
  int64_t known[kSeriesCount];
  Step() { Clear(); }
  void Clear() {
    minutes = safeSeconds = 0;
    for (int i = 0; i < kSeriesCount; ++i) {
      min[i] = INFINITY;
      max[i] = -INFINITY;
      sum[i] = 0;
      known[i] = 0;
    }
  }
  void Add(const Statement& s) {
    ++minutes;
    safeSeconds += s.Int(1);
    for (int i = 0; i < kSeriesCount; ++i) {
      const int col = 2 + 3 * i;
      if (!s.Null(col)) min[i] = std::min(min[i], s.Real(col));
      if (!s.Null(col + 1)) {
        sum[i] += s.Real(col + 1);
        ++known[i];
      }
      if (!s.Null(col + 2)) max[i] = std::max(max[i], s.Real(col + 2));
    }
  }
};

nlohmann::json Finite(double v, double scale) { return std::isfinite(v) ? nlohmann::json(v / scale) : nlohmann::json(nullptr); }

std::string NightsSql(int part) {
  std::string sql = "SELECT minute, samples, safe_seconds, safe_worst";
  for (const Condition& c : kConditions) sql += std::string(", ") + c.column;
  return sql + FromMinutes(part) + " ORDER BY minute";
}

// Local time arithmetic for the nights: mktime mends a day of the month
// out of range and finds the offset of summer time itself.
int64_t LocalNoon(struct tm day, int daysBack) {
  day.tm_mday -= daysBack;
  day.tm_hour = 12;
  day.tm_min = 0;
  day.tm_sec = 0;
  day.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&day));
}

// The minutes of one night, filled from the rows.
struct NightMinutes {
  int64_t from = 0, to = 0;
  std::string states;                  // one letter a minute
  std::vector<uint8_t> unsafe, unknown;  // bit i: condition i unsafe / unknown
  int64_t safeSeconds = 0;
  int64_t clearMinutes = 0;
  int64_t recordedMinutes = 0;
};

nlohmann::json Span(int64_t from, int64_t to) { return {{"from", from}, {"to", to}}; }

// Every run of minutes not safe all through, and what made each so: the
// conditions judged unsafe, readings unknown, and otherwise the wait after
// an unsafe spell. `said` holds the daemon's reasons at its changes to unsafe.
nlohmann::json Stretches(const NightMinutes& n, const std::vector<std::pair<int64_t, std::string>>& said) {
  nlohmann::json out = nlohmann::json::array();
  const size_t count = n.states.size();
  for (size_t i = 0; i < count;) {
    if (n.states[i] != 'U' && n.states[i] != 'P') {
      ++i;
      continue;
    }
    size_t end = i;
    int64_t first[kConditionCount], last[kConditionCount];
    for (int c = 0; c < kConditionCount; ++c) first[c] = last[c] = -1;
    int64_t waitFrom = -1, waitTo = -1, unknownFrom = -1, unknownTo = -1;
    for (; end < count && (n.states[end] == 'U' || n.states[end] == 'P'); ++end) {
      const int64_t t = n.from + static_cast<int64_t>(end) * kMinute;
      for (int c = 0; c < kConditionCount; ++c) {
        if (n.unsafe[end] & (1u << c)) {
          if (first[c] < 0) first[c] = t;
          last[c] = t + kMinute;
        }
      }
      if (n.unsafe[end] == 0 && n.unknown[end] != 0) {
        if (unknownFrom < 0) unknownFrom = t;
        unknownTo = t + kMinute;
      } else if (n.unsafe[end] == 0) {
        if (waitFrom < 0) waitFrom = t;
        waitTo = t + kMinute;
      }
    }
    const int64_t from = n.from + static_cast<int64_t>(i) * kMinute;
    const int64_t to = n.from + static_cast<int64_t>(end) * kMinute;
    nlohmann::json s = Span(from, to);
    s["conditions"] = nlohmann::json::array();
    for (int c = 0; c < kConditionCount; ++c) {
      if (first[c] >= 0) {
        nlohmann::json item = Span(first[c], last[c]);
        item["name"] = kConditions[c].name;
        s["conditions"].push_back(item);
      }
    }
    s["unknown"] = unknownFrom >= 0 ? Span(unknownFrom, unknownTo) : nlohmann::json(nullptr);
    s["waiting"] = waitFrom >= 0 ? Span(waitFrom, waitTo) : nlohmann::json(nullptr);
    s["said"] = nullptr;
    for (const auto& [t, text] : said) {
      if (t >= from - kReasonLeadSeconds && t < to && !text.empty()) {
        s["said"] = text;
        break;
      }
    }
    out.push_back(s);
    i = end;
  }
  return out;
}

std::string CsvField(sqlite3_stmt* s, int col) {
  char buf[40];
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_NULL:
      return "";
    case SQLITE_INTEGER:
      snprintf(buf, sizeof buf, "%lld", static_cast<long long>(sqlite3_column_int64(s, col)));
      return buf;
    case SQLITE_FLOAT:
      snprintf(buf, sizeof buf, "%.10g", sqlite3_column_double(s, col));
      return buf;
    default: {
      // Texts are quoted whole, inner quotes doubled, as CSV readers expect.
      const unsigned char* t = sqlite3_column_text(s, col);
      std::string out = "\"";
      for (const unsigned char* p = t; p != nullptr && *p != '\0'; ++p) {
        if (*p == '"') out += '"';
        out += static_cast<char>(*p);
      }
      return out + "\"";
    }
  }
}

nlohmann::json JsonField(sqlite3_stmt* s, int col) {
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return sqlite3_column_int64(s, col);
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, col);
    default:
      return reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  }
}

bool ExportRange(int64_t from, int64_t to, std::string* why) {
  if (to <= from) {
    *why = "to must be later than from";
    return false;
  }
  if (to - from > kMaxExportSeconds) {
    *why = "at most " + std::to_string(kMaxExportSeconds / 86400) +
           " days of minutes per request; ask again for the rest";
    return false;
  }
  return true;
}

}  // namespace

int64_t NightStart(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm day;
  if (localtime_r(&tt, &day) == nullptr) return t - t % 86400;
  int64_t noon = LocalNoon(day, 0);
  return noon <= t ? noon : LocalNoon(day, 1);
}

HistoryDb::HistoryDb(std::string path, std::string stagePath)
    : path_(std::move(path)), stagePath_(std::move(stagePath)) {}

HistoryDb::~HistoryDb() { Close(); }

void HistoryDb::Close() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
  closedCopy_ = false;
}

int HistoryDb::Open(bool asItStands) {
  const std::string name = asItStands ? "file:" + UriPath(path_) + "?immutable=1" : path_;
  int rc = sqlite3_open_v2(name.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                           nullptr);
  if (rc == SQLITE_OK) sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  // The open itself reads nothing: the schema tells whether it can be read.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  return rc & 0xff;
}

sqlite3* HistoryDb::Connect(std::string* why) {
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) {
    Close();
    *why = "no history database at " + path_ + " (" + strerror(errno) + "): is plim-history running?";
    return nullptr;
  }
  // SQLite would block opening a FIFO planted at the name.
  if (!S_ISREG(st.st_mode)) {
    Close();
    *why = path_ + " is not a regular file, so not a history database";
    return nullptr;
  }
  // The stage made, replaced or removed since it was attached.
  struct stat stage;
  const bool staged = !stagePath_.empty() && stat(stagePath_.c_str(), &stage) == 0 && S_ISREG(stage.st_mode);
  const bool stageMoved = staged ? stage.st_dev != stageDev_ || stage.st_ino != stageIno_ : stageIno_ != 0;
  if (db_ != nullptr && (st.st_dev != dev_ || st.st_ino != ino_ || closedCopy_ || stageMoved)) Close();
  if (db_ != nullptr) return db_;
  int rc = Open(false);
  // A WAL database is opened read-only only beside its -wal and -shm files
  // (they cannot be made here when the directory is read-only to this
  // server). Without a -wal file the last writer closed it cleanly and the
  // file holds everything: it is read as it stands, for this request only,
  // so that a writer starting meanwhile is seen by the next one.
  if (rc == SQLITE_CANTOPEN && access((path_ + "-wal").c_str(), F_OK) != 0 && errno == ENOENT) {
    Close();
    rc = Open(true);
    closedCopy_ = rc == SQLITE_OK;
  }
  if (rc != SQLITE_OK) {
    if (rc == SQLITE_CANTOPEN) {
      *why = "cannot open the history database " + path_ + ": " +
             (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    } else {
      Failed(rc, "schema", why);
    }
    Close();
    return nullptr;
  }
  // A month of minutes is about 20 MB of pages: mapped, they are read from
  // the system's cache in place instead of copied in through the library's
  // small one, which halves the time of a month's plot.
  const std::string map = "PRAGMA mmap_size = " + std::to_string(kMapBytes);
  sqlite3_exec(db_, map.c_str(), nullptr, nullptr, nullptr);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  // A stage that cannot be read (its recorder making it, say) is looked at
  // again at the next request; the stored minutes are answered meanwhile.
  stageDev_ = 0;
  stageIno_ = 0;
  std::string stageWhy;
  const StageView view = staged ? AttachStage(db_, stagePath_, &stageWhy) : StageView::kNone;
  if (view != StageView::kNone) {
    stageDev_ = stage.st_dev;
    stageIno_ = stage.st_ino;
  }
  if (view == StageView::kAsItStands || (staged && view == StageView::kNone)) closedCopy_ = true;
  return db_;
}

bool HistoryDb::Failed(int rc, const char* what, std::string* why) {
  const int primary = rc & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    *why = "the history database " + path_ + " is busy (locked by another program); try again";
  } else {
    *why = std::string("the history database ") + path_ + " cannot be read (" + what + "): " +
           (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    Close();
  }
  return false;
}

bool HistoryDb::Extent(int64_t* first, int64_t* last, std::string* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3* db = Connect(why);
  if (db == nullptr) return false;
  // Both ends of the primary key: two lookups, not a scan (also through the
  // view over the staged minutes, where MIN and MAX would scan).
  Statement s(db,
              "SELECT (SELECT minute FROM minutes ORDER BY minute LIMIT 1), "
              "(SELECT minute FROM minutes ORDER BY minute DESC LIMIT 1)");
  if (s.rc() != SQLITE_OK || s.Step() != SQLITE_ROW) return Failed(s.rc(), "extent", why);
  *first = s.Null(0) ? 0 : s.Int(0);
  *last = s.Null(1) ? 0 : s.Int(1);
  return true;
}

bool HistoryDb::Plot(int64_t from, int64_t to, nlohmann::json* out, std::string* why) {
  const int64_t span = to > from ? to - from : kMinute;
  const int64_t perPoint = (span + kMaxPlotPoints - 1) / kMaxPlotPoints;
  const int64_t step = std::max<int64_t>(1, (perPoint + kMinute - 1) / kMinute) * kMinute;
  // Past a few weeks, each step is read at a few evenly spaced minutes, not
  // whole: a request then costs about as much as a month's, however long.
  const int64_t steps = (span + step - 1) / step;
  const int64_t probes = span / kMinute > kMaxScannedMinutes ? std::max<int64_t>(1, kMaxProbes / steps) : 0;
  const int64_t spacing = probes ? std::max<int64_t>(1, step / kMinute / probes) * kMinute : 0;
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3* db = Connect(why);
  if (db == nullptr) return false;
  const StagedRead snapshot(&db_, staged());
  static const std::string kSql[2] = {PlotSql(0), PlotSql(1)};
  nlohmann::json t = nlohmann::json::array(), safe = t;
  std::vector<nlohmann::json> parts(3 * kSeriesCount, nlohmann::json::array());
  Step acc;
  int64_t current = -1;
  auto flush = [&] {
    if (acc.minutes == 0) return;
    t.push_back(from + current * step);
    // The share of the step's recorded minutes the decision was safe.
    safe.push_back(static_cast<double>(acc.safeSeconds) / static_cast<double>(acc.minutes * kMinute));
    for (int i = 0; i < kSeriesCount; ++i) {
      parts[3 * i].push_back(Finite(acc.min[i], kSeries[i].scale));
      parts[3 * i + 1].push_back(acc.known[i] ? Finite(acc.sum[i] / acc.known[i], kSeries[i].scale)
                                              : nlohmann::json(nullptr));
      parts[3 * i + 2].push_back(Finite(acc.max[i], kSeries[i].scale));
    }
    acc.Clear();
  };
  auto read = [&](Statement& s, int64_t a, int64_t b, int64_t limit) {
    s.Reset();
    s.Bind(1, a);
    s.Bind(2, b);
    s.Bind(3, limit);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      const int64_t index = (s.Int(0) - from) / step;
      if (index != current) {
        flush();
        current = index;
      }
      acc.Add(s);
    }
    return rc;
  };
  for (int part = 0; part < (staged() ? 2 : 1); ++part) {
    Statement s(db, kSql[part]);
    if (s.rc() != SQLITE_OK) return Failed(s.rc(), "plot", why);
    // The staged minutes (an hour or so) are read whole.
    if (probes == 0 || part == 1) {
      const int rc = read(s, from, to, -1);
      if (rc != SQLITE_DONE) return Failed(rc, "plot", why);
    } else {
      for (int64_t p = from; p < to; p += spacing) {
        const int rc = read(s, p, std::min(to, p + spacing), 1);
        if (rc != SQLITE_DONE) return Failed(rc, "plot", why);
      }
    }
  }
  flush();
  nlohmann::json series = nlohmann::json::object();
  for (int i = 0; i < kSeriesCount; ++i) {
    series[kSeries[i].key] = {{"min", std::move(parts[3 * i])}, {"mean", std::move(parts[3 * i + 1])},
                              {"max", std::move(parts[3 * i + 2])}};
  }
  *out = {{"from", from}, {"to", to}, {"step", step}, {"t", t}, {"safe", safe}, {"series", series},
          {"minutesPerStep", probes ? nlohmann::json(probes) : nlohmann::json(nullptr)}};
  return true;
}

bool HistoryDb::Nights(int64_t now, int count, nlohmann::json* out, std::string* why) {
  if (count < 1) count = 1;
  if (count > kMaxNights) count = kMaxNights;
  const int64_t current = NightStart(now);
  time_t tt = static_cast<time_t>(current);
  struct tm day;
  if (localtime_r(&tt, &day) == nullptr) {
    *why = "the local time of " + std::to_string(now) + " is unknown";
    return false;
  }
  std::vector<NightMinutes> nights(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    NightMinutes& n = nights[static_cast<size_t>(i)];
    n.from = LocalNoon(day, count - 1 - i);
    n.to = LocalNoon(day, count - 2 - i);
    const size_t minutes = static_cast<size_t>(std::max<int64_t>(0, (n.to - n.from) / kMinute));
    n.states.assign(minutes, '-');
    n.unsafe.assign(minutes, 0);
    n.unknown.assign(minutes, 0);
  }

  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3* db = Connect(why);
  if (db == nullptr) return false;
  const StagedRead snapshot(&db_, staged());
  static const std::string kSql[2] = {NightsSql(0), NightsSql(1)};
  int rc = SQLITE_DONE;
  for (int part = 0; part < (staged() ? 2 : 1) && (rc == SQLITE_DONE || rc == SQLITE_ROW); ++part) {
    Statement s(db, kSql[part]);
    if (s.rc() != SQLITE_OK) return Failed(s.rc(), "nights", why);
    s.Bind(1, nights.front().from);
    s.Bind(2, nights.back().to);
    size_t at = 0;
    while ((rc = s.Step()) == SQLITE_ROW) {
      const int64_t minute = s.Int(0);
      while (at < nights.size() && minute >= nights[at].to) ++at;
      if (at == nights.size()) break;
      NightMinutes& n = nights[at];
      const int64_t index = (minute - n.from) / kMinute;
      if (index < 0 || index >= static_cast<int64_t>(n.states.size())) continue;
      const size_t i = static_cast<size_t>(index);
      // A minute of stale looks only, or one the recorder left without a
      // decision, is a gap: no data, neither safe nor unsafe.
      if (s.Int(1) <= 0 || s.Null(3)) continue;
      ++n.recordedMinutes;
      const int64_t safeSeconds = s.Int(2);
      n.safeSeconds += safeSeconds;
      n.states[i] = s.Int(3) == 1 ? 'S' : safeSeconds > 0 ? 'P' : 'U';
      for (int c = 0; c < kConditionCount; ++c) {
        const int col = 4 + c;
        const int64_t v = s.Null(col) ? 0 : s.Int(col);
        if (v == kVerdictUnsafe) n.unsafe[i] |= static_cast<uint8_t>(1u << c);
        else if (v != kVerdictSafe) n.unknown[i] |= static_cast<uint8_t>(1u << c);
        if (c == 0 && v == kVerdictSafe) ++n.clearMinutes;
      }
    }
  }
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) return Failed(rc, "nights", why);

  // What the daemon said at each change to unsafe.
  std::vector<std::pair<int64_t, std::string>> said;
  Statement e(db, "SELECT time, detail FROM events WHERE kind = 'safe' AND value = 0 AND time >= ?1 AND time < ?2 ORDER BY time");
  if (e.rc() != SQLITE_OK) return Failed(e.rc(), "events", why);
  e.Bind(1, nights.front().from - kReasonLeadSeconds);
  e.Bind(2, nights.back().to);
  while ((rc = e.Step()) == SQLITE_ROW) {
    const unsigned char* d = sqlite3_column_text(e.get(), 1);
    said.emplace_back(e.Int(0), d != nullptr ? reinterpret_cast<const char*>(d) : "");
  }
  if (rc != SQLITE_DONE) return Failed(rc, "events", why);

  nlohmann::json list = nlohmann::json::array();
  for (const NightMinutes& n : nights) {
    list.push_back({{"from", n.from},
                    {"to", n.to},
                    {"minutes", n.states},
                    {"safeHours", n.safeSeconds / 3600.0},
                    {"clearHours", n.clearMinutes / 60.0},
                    {"recordedHours", n.recordedMinutes / 60.0},
                    {"stretches", Stretches(n, said)}});
  }
  *out = {{"nights", list}};
  return true;
}

bool HistoryDb::EachExportedMinute(sqlite3* db, int64_t from, int64_t to,
                                   const std::function<void(sqlite3_stmt*)>& first,
                                   const std::function<void(sqlite3_stmt*)>& row, std::string* why) {
  for (int part = 0; part < (staged() ? 2 : 1); ++part) {
    Statement s(db, "SELECT *" + FromMinutes(part) + " ORDER BY minute");
    if (s.rc() != SQLITE_OK) return Failed(s.rc(), "export", why);
    s.Bind(1, from);
    s.Bind(2, to);
    if (part == 0) first(s.get());
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) row(s.get());
    if (rc != SQLITE_DONE) return Failed(rc, "export", why);
  }
  return true;
}

bool HistoryDb::ExportCsv(int64_t from, int64_t to, std::string* out, std::string* why) {
  if (!ExportRange(from, to, why)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3* db = Connect(why);
  if (db == nullptr) return false;
  const StagedRead snapshot(&db_, staged());
  std::string text;
  const bool read = EachExportedMinute(
      db, from, to,
      [&](sqlite3_stmt* s) {
        const int cols = sqlite3_column_count(s);
        for (int c = 0; c < cols; ++c) text += std::string(c ? "," : "") + sqlite3_column_name(s, c);
        text += "\n";
      },
      [&](sqlite3_stmt* s) {
        const int cols = sqlite3_column_count(s);
        for (int c = 0; c < cols; ++c) {
          if (c) text += ',';
          text += CsvField(s, c);
        }
        text += '\n';
      },
      why);
  if (!read) return false;
  *out = std::move(text);
  return true;
}

bool HistoryDb::ExportJson(int64_t from, int64_t to, nlohmann::json* out, std::string* why) {
  if (!ExportRange(from, to, why)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  sqlite3* db = Connect(why);
  if (db == nullptr) return false;
  const StagedRead snapshot(&db_, staged());
  nlohmann::json minutes = nlohmann::json::array();
  const bool read = EachExportedMinute(
      db, from, to, [](sqlite3_stmt*) {},
      [&](sqlite3_stmt* s) {
        nlohmann::json row = nlohmann::json::object();
        const int cols = sqlite3_column_count(s);
        for (int c = 0; c < cols; ++c) row[sqlite3_column_name(s, c)] = JsonField(s, c);
        minutes.push_back(std::move(row));
      },
      why);
  if (!read) return false;
  int rc;
  Statement e(db, "SELECT time, kind, value, detail FROM events WHERE time >= ?1 AND time < ?2 ORDER BY time, id LIMIT ?3");
  if (e.rc() != SQLITE_OK) return Failed(e.rc(), "export events", why);
  e.Bind(1, from);
  e.Bind(2, to);
  e.Bind(3, kMaxExportEvents + 1);
  nlohmann::json events = nlohmann::json::array();
  bool truncated = false;
  while ((rc = e.Step()) == SQLITE_ROW) {
    if (events.size() == static_cast<size_t>(kMaxExportEvents)) {
      truncated = true;
      break;
    }
    events.push_back({{"time", JsonField(e.get(), 0)},
                      {"kind", JsonField(e.get(), 1)},
                      {"value", JsonField(e.get(), 2)},
                      {"detail", JsonField(e.get(), 3)}});
  }
  if (rc != SQLITE_DONE && !truncated) return Failed(rc, "export events", why);
  *out = {{"from", from}, {"to", to}, {"minutes", minutes}, {"events", events},
          {"eventsTruncated", truncated}};
  return true;
}
