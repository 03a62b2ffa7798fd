// The dashboard's history requests on a ten-year database of made-up
// minutes (about 5.3 million rows, made once and kept at
// PLIM_HISTORY_BENCH_DB, default ./history-10y.sqlite): a night's, a week's
// and a month's plots, the nights view, a day's export, and a plot of a year
// and of everything, each whole as the server answers it (query and JSON),
// with an hour staged beside it as the recorder keeps one in memory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "alpaca/history.h"
#include "alpaca/history_db.h"
#include "alpaca/history_feed.h"

namespace {

constexpr int64_t kMinute = 60;
constexpr int64_t kDay = 86400;
constexpr int64_t kYears = 10;
// A year is taken as 365.25 days, scaled by 100 to stay in whole numbers: 10 * 36525 * 1440 / 100
// = 5,259,600 minutes.
constexpr int64_t kMinutes = kYears * 36525 * 1440 / 100;
// Rows a generated file must hold to be taken as this benchmark's.
constexpr int64_t kEnoughRows = kMinutes - 1440;

// Column name stems, four columns each. The order must match the values array in Generate, which
// is bound by position.
const char* const kReadings[] = {"sky_temp_c", "temp_c", "humidity_pct", "dew_point_c", "pressure_hpa",
                                 "wind_kmh", "gust_kmh", "sky_quality_mpsas", "light", "rain_freq",
                                 "cloud_cover_pct"};
// Same rule as kReadings: the order must match the verdicts array in Generate.
const char* const kConditions[] = {"clouds", "rain", "wind", "light", "hum", "pressure"};

std::string DbPath() {
  const char* p = getenv("PLIM_HISTORY_BENCH_DB");
  return p && *p ? p : "history-10y.sqlite";
}

bool Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
  fprintf(stderr, "history bench: %s\n", err ? err : "?");
  sqlite3_free(err);
  return false;
}

// Gives -1 when the file cannot be opened or has no minutes table, which the caller sees as too
// few rows. Opening read-only keeps a missing file from being created here.
int64_t Rows(const std::string& path) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM minutes", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return n;
}

// Ten years up to `end`: daylight unsafe by day, a cloudy spell every few
// evenings, rain now and then with the wait after it, as the recorder
// would have kept them.
bool Generate(const std::string& path, int64_t end) {
  remove(path.c_str());
  std::ifstream f(std::string(PLIM_SOURCE_DIR) + "/history/schema.sql");
  std::stringstream schema;
  schema << f.rdbuf();
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  // The synchronous setting cannot be changed inside a transaction, so it goes before BEGIN. One
  // transaction holds all the inserts; a commit for each of the five million rows would be far
  // slower.
  bool ok = Exec(db, schema.str()) && Exec(db, "PRAGMA synchronous = OFF") && Exec(db, "BEGIN");
  std::string cols = "minute, samples, stale_samples, safe_seconds, safe_worst";
  for (const char* c : kConditions) cols += std::string(", ") + c + "_worst";
  for (const char* r : kReadings) {
    for (const char* part : {"_min", "_mean", "_max", "_unknown"}) cols += std::string(", ") + r + part;
  }
  // 5 leading columns, 6 verdicts and 11 readings of 4 parts make 55. This must equal the number
  // of names in cols, or the prepare fails.
  const int count = 5 + 6 + 11 * 4;
  std::string marks = "?";
  for (int i = 1; i < count; ++i) marks += ",?";
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* ev = nullptr;
  ok = ok && sqlite3_prepare_v2(db, ("INSERT INTO minutes (" + cols + ") VALUES (" + marks + ")").c_str(), -1, &ins,
                                nullptr) == SQLITE_OK;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO events (time, kind, value, detail) VALUES (?, 'safe', ?, ?)", -1,
                                &ev, nullptr) == SQLITE_OK;
  // Neither 0 nor 1, so the first minute always records an event.
  int lastSafe = -1;
  uint32_t seed = 12345;
  // A fixed seed repeats the same sequence on every run. The shift drops the low bits, which
  // repeat quickly in a generator of this kind.
  auto rnd = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  int rainLeft = 0, cloudLeft = 0, waitLeft = 0;
  for (int64_t t = end - kMinutes * kMinute; ok && t < end; t += kMinute) {
    const int64_t dayMinute = (t % kDay) / kMinute;
    const bool day = dayMinute >= 7 * 60 && dayMinute < 17 * 60;
    // A dry minute starts rain with a chance of 1 in 20000, lasting 10 to 69 minutes. Clouds below
    // work alike: 1 in 3000, 30 to 209 minutes.
    if (rainLeft == 0 && rnd() % 20000 == 0) rainLeft = 10 + static_cast<int>(rnd() % 60);
    if (cloudLeft == 0 && rnd() % 3000 == 0) cloudLeft = 30 + static_cast<int>(rnd() % 180);
    const bool rain = rainLeft > 0, cloudy = cloudLeft > 0;
    // The flags above were taken before the counters drop, so the last minute of a spell still
    // counts as rain. With 5 set there, the following minutes see 4, 3, 2, 1 and 0, so four of
    // them are held unsafe by the wait.
    if (rainLeft > 0 && --rainLeft == 0) waitLeft = 5;
    else if (waitLeft > 0) --waitLeft;
    if (cloudLeft > 0) --cloudLeft;
    // In the order of kConditions: 2 where the condition makes the minute unsafe, otherwise 1.
    // Wind, humidity and pressure never do here.
    const int verdicts[6] = {cloudy ? 2 : 1, rain ? 2 : 1, 1, day ? 2 : 1, 1, 1};
    const bool safe = !day && !rain && !cloudy && waitLeft == 0;
    // SQLite parameters count from 1. The index runs on through every bind below, so the binds
    // must keep the order of cols.
    int i = 1;
    sqlite3_bind_int64(ins, i++, t);
    sqlite3_bind_int(ins, i++, 60);
    sqlite3_bind_int(ins, i++, 0);
    sqlite3_bind_int(ins, i++, safe ? 60 : 0);
    sqlite3_bind_int(ins, i++, safe ? 1 : 0);
    for (int v : verdicts) sqlite3_bind_int(ins, i++, v);
    const double wave = std::sin(static_cast<double>(t % kDay) / kDay * 2 * M_PI);
    // In the order of kReadings. The NAN stands at sky_quality_mpsas and is stored as four NULLs,
    // as for a reading that is absent.
    const double values[11] = {cloudy ? -4.0 : -20.0 + wave, 8.0 + 4 * wave, 60 - 10 * wave, 1.0 + wave,
                               1005 + 5 * wave, 7.0 + 3 * wave, 11.0 + 4 * wave, NAN,
                               day ? 800.0 : 19000.0, rain ? 1200.0 : 3400.0, cloudy ? 90.0 : 4.0};
    for (double v : values) {
      if (std::isnan(v)) {
        for (int k = 0; k < 4; ++k) sqlite3_bind_null(ins, i++);
        continue;
      }
      sqlite3_bind_double(ins, i++, v - 0.3);
      sqlite3_bind_double(ins, i++, v);
      sqlite3_bind_double(ins, i++, v + 0.3);
      sqlite3_bind_int(ins, i++, 0);
    }
    // The reset readies the statement for the next minute. It keeps the old bindings, which is
    // harmless because each one is bound again.
    ok = sqlite3_step(ins) == SQLITE_DONE && sqlite3_reset(ins) == SQLITE_OK;
    // Events mark changes only: a night of safe minutes adds one row, not one a minute.
    if (ok && (safe ? 1 : 0) != lastSafe) {
      lastSafe = safe ? 1 : 0;
      sqlite3_bind_int64(ev, 1, t);
      sqlite3_bind_int(ev, 2, lastSafe);
      // The detail of the previous event would survive the reset, so a safe event has to clear it.
      if (safe) sqlite3_bind_null(ev, 3);
      else sqlite3_bind_text(ev, 3, rain ? "rain" : cloudy ? "cloudy" : day ? "daylight" : "waiting", -1, SQLITE_STATIC);
      ok = sqlite3_step(ev) == SQLITE_DONE && sqlite3_reset(ev) == SQLITE_OK;
    }
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(ev);
  // After a failure nothing is committed, and closing rolls the rows back. The next run then
  // counts too few and generates again. Both statements are finalized first because sqlite3_close
  // refuses while one is open.
  ok = ok && Exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// An hour staged after the stored years, as the recorder keeps it in
// memory under the packaged layout: every request reads the two together.
bool Stage(const std::string& path, const std::string& stage) {
  // The side files go too, so that a log left by an earlier run is not taken for part of the new
  // database.
  for (const char* suffix : {"", "-wal", "-shm"}) remove((stage + suffix).c_str());
  std::ifstream f(std::string(PLIM_SOURCE_DIR) + "/history/schema.sql");
  std::stringstream schema;
  schema << f.rdbuf();
  sqlite3* db = nullptr;
  if (sqlite3_open(stage.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_stmt* s = nullptr;
  bool ok = Exec(db, schema.str()) &&
            sqlite3_prepare_v2(db, "ATTACH ?1 AS stored", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_bind_text(s, 1, path.c_str(), -1, SQLITE_STATIC) == SQLITE_OK && sqlite3_step(s) == SQLITE_DONE;
  sqlite3_finalize(s);
  // Unqualified names mean the stage file, which is the main database here. The last 60 stored
  // minutes are copied and moved an hour on: with the newest at M, they cover M+60 to M+3600,
  // directly after the stored ones. The event falls half an hour before the new end.
  ok = ok && Exec(db,
                  "INSERT INTO minutes SELECT * FROM stored.minutes WHERE minute > "
                  "(SELECT max(minute) FROM stored.minutes) - 3600;"
                  "UPDATE minutes SET minute = minute + 3600;"
                  "INSERT INTO events (time, kind, value, detail) SELECT max(minute) - 1800, 'safe', 0, 'rain' "
                  "FROM minutes;"
                  "DETACH stored");
  sqlite3_close(db);
  return ok;
}

// What all the requests share: the database, made only if too small, the staged hour and the
// extent of the data. The ring gets paths that do not exist, so it has no recorder's files to
// read.
struct Bench {
  Bench() : ring(HistoryPaths{"/nonexistent/pid", "/nonexistent/hist", "/nonexistent/flag"}, 3600, 1) {
    const std::string path = DbPath();
    // Rounded down to a whole minute, since Generate steps by minutes from it.
    const int64_t now = static_cast<int64_t>(time(nullptr)) / kMinute * kMinute;
    if (Rows(path) < kEnoughRows) {
      fprintf(stderr, "history bench: making %s (%lld minutes; a minute or two)\n", path.c_str(),
              static_cast<long long>(kMinutes));
      if (!Generate(path, now)) fprintf(stderr, "history bench: could not make %s\n", path.c_str());
    }
    // PLIM_HISTORY_BENCH_STAGE=0: the stored minutes alone, for the cost of
    // the staged ones beside them.
    const char* staging = getenv("PLIM_HISTORY_BENCH_STAGE");
    std::string stage = path + "-stage";
    // Only the exact text "0" turns staging off; an empty stage path then tells HistoryDb there is
    // none.
    if (staging != nullptr && strcmp(staging, "0") == 0) {
      stage.clear();
    } else if (!Stage(path, stage)) {
      fprintf(stderr, "history bench: could not make %s\n", stage.c_str());
    }
    fprintf(stderr, "history bench: %s\n", stage.empty() ? "nothing staged" : "an hour staged");
    db.reset(new HistoryDb(path, stage));
    int64_t first = 0;
    std::string why;
    if (db->Extent(&first, &last, &why)) {
      fprintf(stderr, "history bench: %s, %lld rows\n", path.c_str(), static_cast<long long>(Rows(path)));
    } else {
      fprintf(stderr, "history bench: %s\n", why.c_str());
    }
    // One past the last minute, so a range ending here includes it. It follows the data and not
    // the clock, so a database kept from an earlier run still has rows in each span.
    end = last + kMinute;
  }
  HistoryKeeper ring;
  std::unique_ptr<HistoryDb> db;
  int64_t last = 0;
  int64_t end = 0;
};

// Built on the first request and kept for the process. Request calls it before its timed loop, so
// making the database stays out of the figures.
Bench& State() {
  static Bench b;
  return b;
}

// Times one whole answer for a span in seconds. A span of exactly kDay means the last complete
// night, 0 means a request without a range, and any other span is counted back from the end of the
// data.
void Request(benchmark::State& state, const std::string& path, int64_t span) {
  Bench& b = State();
  const HistoryFeed feed{b.db.get(), &b.ring};
  // The last complete night, and the spans before the end.
  const int64_t night = NightStart(b.end) - kDay;
  const int64_t from = span == kDay ? night : b.end - span;
  const int64_t to = span == kDay ? night + kDay : b.end;
  const std::string query = span ? "from=" + std::to_string(from) + "&to=" + std::to_string(to) : "";
  size_t bytes = 0;
  for (auto _ : state) {
    FeedAnswer a = AnswerHistoryFeed(feed, path, query, b.end, NAN);
    // A plot may be answered from elsewhere than the database, and its body names the source.
    // Without this check such an answer would be timed as if it were a database query.
    const bool fromDb = path != "/dashboard/plot.json" || a.body.find("\"database\"") != std::string::npos;
    if (a.status != 200 || !fromDb) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError(a.body.substr(0, 200).c_str());
      break;
    }
    bytes = a.body.size();
    benchmark::DoNotOptimize(a.body.data());
  }
  // Size of the last answer, reported beside the time.
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_PlotNight(benchmark::State& s) { Request(s, "/dashboard/plot.json", kDay); }
void BM_PlotWeek(benchmark::State& s) { Request(s, "/dashboard/plot.json", 7 * kDay); }
void BM_PlotMonth(benchmark::State& s) { Request(s, "/dashboard/plot.json", 30 * kDay); }
void BM_Nights30(benchmark::State& s) { Request(s, "/dashboard/nights.json", 0); }
// The extra second keeps the span from equalling kDay, which Request would turn into the last
// night. This asks for the final 86401 seconds instead.
void BM_ExportCsvDay(benchmark::State& s) { Request(s, "/history.csv", kDay + 1); }
void BM_ExportJsonDay(benchmark::State& s) { Request(s, "/history.json", kDay + 1); }
void BM_PlotYear(benchmark::State& s) { Request(s, "/dashboard/plot.json", 365 * kDay); }
void BM_PlotTenYears(benchmark::State& s) { Request(s, "/dashboard/plot.json", kMinutes * kMinute); }

}  // namespace

BENCHMARK(BM_PlotNight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotWeek)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotMonth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nights30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsvDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportJsonDay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotYear)->Unit(benchmark::kMillisecond);
// Three fixed iterations, in place of the library's own choice, bound the run time of the largest
// plot.
BENCHMARK(BM_PlotTenYears)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
