/*
 * Answers the history requests that HistoryFeedAnswers claims, turning a path and query string
 * into a status, a content type and a body. AnswerHistoryFeed parses the query first, so a
 * malformed one gets 400 before the database is touched, then branches on the path. Plots and
 * exports take their span from Range, which reads times through ParseHistoryTime. When the
 * database fails, a plot is rebuilt from the ring in the same shape, the nights view says it is
 * unavailable, and an export returns an error status.
 */
#include "alpaca/history_feed.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "alpaca/params.h"

namespace {

constexpr int64_t kDaySeconds = 24 * 3600;
// The ring holds a little over two days; the plots ask for no more of it.
constexpr int64_t kRingSpanSeconds = 2 * kDaySeconds;
// Used as it stands when no count is given, without the check against kMaxNights, so keep it from
// 1 to that limit.
constexpr int kDefaultNights = 30;
// Times before this are no station's (and keep the arithmetic far from
// overflow); after it, no one's yet.
constexpr int64_t kEarliestTime = 0;
constexpr int64_t kLatestTime = 32503680000;  // year 3000

const char kJson[] = "application/json";

FeedAnswer Text(int status, const std::string& text) {
  return {status, "text/plain; charset=utf-8", text + "\n"};
}

// One line of JSON. Bytes that are not valid UTF-8 become the replacement character; with the
// default handler dump() would throw on them, and paths and error texts are put into these
// answers.
FeedAnswer Json(const nlohmann::json& j) {
  return {200, kJson, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// from/to of a request, with defaults; false with an answer for the client.
bool Range(const AlpacaParams& p, int64_t defaultFrom, int64_t defaultTo, int64_t* from, int64_t* to,
           FeedAnswer* bad) {
  *from = defaultFrom;
  *to = defaultTo;
  // A parameter that is absent keeps its default, because ParseHistoryTime writes through `out`
  // only on success.
  for (auto [name, out] : {std::pair<const char*, int64_t*>{"from", from}, {"to", to}}) {
    std::string text;
    if (p.Find(name, &text) && !ParseHistoryTime(text, out)) {
      *bad = Text(400, std::string(name) +
                           " must be seconds since the epoch or a local YYYY-MM-DD[THH:MM[:SS]]: " + text);
      return false;
    }
  }
  // Checked after the defaults are in, so a lone `from` later than the default `to` is refused
  // too. Spans are half-open, so equal ends would hold nothing.
  if (*to <= *from) {
    *bad = Text(400, "to must be later than from");
    return false;
  }
  return true;
}

// The ring as the database's plot answer, one point per two-minute sample.
nlohmann::json RingPlot(HistoryKeeper* ring, int64_t now, int64_t from, int64_t to, double unknownLight,
                        const std::string& dbWhy) {
  // The whole ring span is fetched and cut to [from, to) below.
  nlohmann::json h = ring->Json(now, kRingSpanSeconds, unknownLight);
  const char* keys[] = {"sky", "ambient", "dew", "hum", "wind", "gust", "light", "rain", "heater", "pressure"};
  nlohmann::json t = nlohmann::json::array();
  nlohmann::json series = nlohmann::json::object();
  // `t` is still empty here and serves as the empty array for each part; this must come before the
  // loop that fills it.
  for (const char* k : keys) series[k] = {{"min", t}, {"mean", t}, {"max", t}};
  const nlohmann::json& times = h["t"];
  for (size_t i = 0; i < times.size(); ++i) {
    const int64_t at = times[i].get<int64_t>();
    if (at < from || at >= to) continue;
    t.push_back(at);
    for (const char* k : keys) {
      const nlohmann::json& v = h[k][i];
      // A ring sample has one value, so it stands for minimum, mean and maximum alike. Pushing to
      // all three for each time kept holds every array the same length as `t`.
      for (const char* part : {"min", "mean", "max"}) series[k][part].push_back(v);
    }
  }
  nlohmann::json out = {{"source", "ring"},
                        {"status", "the daemon's two-day ring: " + h["status"].get<std::string>() +
                                       "; no long-term history (" + dbWhy + ")"},
                        {"from", from}, {"to", to}, {"step", kHistSlotSeconds}, {"t", t},
                        {"series", series}, {"fetching", h["fetching"]}};
  // The ends of what the ring holds, not of the span asked for; both are null when it is empty.
  out["first"] = times.empty() ? nlohmann::json(nullptr) : times.front();
  out["last"] = times.empty() ? nlohmann::json(nullptr) : times.back();
  return out;
}

}  // namespace

bool ParseHistoryTime(const std::string& text, int64_t* out) {
  if (text.empty() || text.size() > 19) return false;
  // Digits alone are read as epoch seconds, so 20240105 is a moment in 1970 and not a date.
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    // Twelve digits keep stoll from throwing on overflow; the range check then does the exact
    // work.
    if (text.size() > 12) return false;
    const int64_t v = std::stoll(text);
    if (v < kEarliestTime || v > kLatestTime) return false;
    *out = v;
    return true;
  }
  struct tm tmv {};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
  const char* c = text.c_str();
  // %n gives the characters consumed and does not count in sscanf's result. Requiring 10 refuses
  // short forms: "2024-1-5" yields three numbers but n is 8.
  if (sscanf(c, "%4d-%2d-%2d%n", &y, &mo, &d, &n) != 3 || n != 10) return false;
  if (text.size() > 10) {
    int m = 0;
    if (text[10] != 'T' || sscanf(c + 11, "%2d:%2d%n", &h, &mi, &m) != 2 || m != 5) return false;
    if (text.size() > 16 && (text[16] != ':' || sscanf(c + 17, "%2d%n", &s, &m) != 1 || m != 2 ||
                             text.size() != 19)) {
      return false;
    }
    if (text.size() != 16 && text.size() != 19) return false;
  }
  if (y < 1970 || y > 2999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  tmv.tm_year = y - 1900;
  tmv.tm_mon = mo - 1;
  tmv.tm_mday = d;
  tmv.tm_hour = h;
  tmv.tm_min = mi;
  tmv.tm_sec = s;
  // Lets mktime work out whether summer time applies on that date; 0 would read summer times as
  // standard time.
  tmv.tm_isdst = -1;
  const time_t t = mktime(&tmv);
  // mktime carries an impossible day into the next month instead of failing: 31 February 2023
  // becomes 3 March, so tm_mday comes back as 3 and differs from `d`.
  if (t == static_cast<time_t>(-1) || tmv.tm_mday != d) return false;  // 31 February
  *out = static_cast<int64_t>(t);
  return true;
}

// Keep this list in step with AnswerHistoryFeed, which treats a path it does not compare against
// as the JSON export.
bool HistoryFeedAnswers(const std::string& path) {
  return path == "/dashboard/plot.json" || path == "/dashboard/nights.json" || path == "/history.json" ||
         path == "/history.csv";
}

FeedAnswer AnswerHistoryFeed(const HistoryFeed& feed, const std::string& path, const std::string& query,
                             int64_t now, double unknownLight) {
  AlpacaParams p;
  std::string why;
  if (!p.Parse(query, AlpacaParams::kAnyCase, &why)) return Text(400, "Malformed request: " + why);
  FeedAnswer bad;
  int64_t from = 0, to = 0;

  if (path == "/dashboard/plot.json") {
    const int64_t night = NightStart(now);
    if (!Range(p, night, night + kDaySeconds, &from, &to, &bad)) return bad;
    nlohmann::json out;
    int64_t first = 0, last = 0;
    // If either call fails, `why` holds the reason and goes into the ring's status text; whatever
    // `out` held is replaced.
    if (feed.db->Extent(&first, &last, &why) && feed.db->Plot(from, to, &out, &why)) {
      out["source"] = "database";
      out["status"] = "history database " + feed.db->path();
      out["first"] = first ? nlohmann::json(first) : nlohmann::json(nullptr);
      out["last"] = last ? nlohmann::json(last) : nlohmann::json(nullptr);
      out["fetching"] = false;
    } else {
      out = RingPlot(feed.ring, now, from, to, unknownLight, why);
    }
    out["now"] = now;
    return Json(out);
  }

  if (path == "/dashboard/nights.json") {
    int count = kDefaultNights;
    std::string text;
    uint32_t n = 0;
    if (p.Find("count", &text)) {
      if (!ParseUint32(text, &n) || n < 1 || n > static_cast<uint32_t>(kMaxNights)) {
        return Text(400, "count must be a whole number from 1 to " + std::to_string(kMaxNights) + ": " + text);
      }
      count = static_cast<int>(n);
    }
    nlohmann::json out;
    // Still status 200: the page gets the reason as data in place of the nights.
    if (!feed.db->Nights(now, count, &out, &why)) return Json({{"available", false}, {"status", why}, {"now", now}});
    out["available"] = true;
    out["status"] = "history database " + feed.db->path();
    out["now"] = now;
    return Json(out);
  }

  // The exports for scripts: the last day unless told.
  if (!Range(p, now - kDaySeconds, now, &from, &to, &bad)) return bad;
  const bool csv = path == "/history.csv";
  if (csv) {
    std::string body;
    // A failure on too long a span is the client's to mend, hence 400: eight days are 691200
    // seconds against the limit of 604800. Other failures get 503, since the same request may work
    // later.
    if (!feed.db->ExportCsv(from, to, &body, &why)) return Text(to - from > kMaxExportSeconds ? 400 : 503, why);
    return {200, "text/csv; charset=utf-8", body};
  }
  nlohmann::json out;
  if (!feed.db->ExportJson(from, to, &out, &why)) return Text(to - from > kMaxExportSeconds ? 400 : 503, why);
  return Json(out);
}
