/*
 * Reads CSV logs into minute rows and stores them. Each file gets its own map from minute to row;
 * a line is checked in full, from its quoting to its numbers, before it touches that map, so a
 * refused line leaves no trace in the rows. Accepted lines of the same minute are folded into one
 * row. Once a file is read, the safe seconds are worked out from the finished counts and its rows
 * go to the store in one call. A file that fails does not stop the ones after it.
 */
#include "history/csv_import.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t kCsvFields = 24;
// A line far longer than the daemon's (about 200 bytes) is not one of its.
constexpr size_t kMaxLineBytes = 4096;

// Zero-based positions in a split line; messages add 1. The highest, 23, is in reach because
// SplitCsvLine insists on 24 fields.
enum Column {
  kDate = 0, kTime = 1, kCloudCond = 2, kRainCond = 3, kLightCond = 4, kCloudValue = 5,
  kAmbient = 9, kRainValue = 7, kBrightness = 8, kSafeStatus = 16, kWindCond = 17,
  kWindValue = 18, kHumCond = 19, kRhValue = 20, kAbsPressure = 23
};

// A number of the log, written with a decimal point or a decimal comma,
// with an optional trailing percent sign.
bool Number(std::string text, double* out) {
  if (!text.empty() && text.back() == '%') text.pop_back();
  for (char& c : text) {
    // "12,5" becomes "12.5". Thousands separators are not understood: "1.234,5" becomes "1.234.5",
    // strtod stops at the second point and the text is refused.
    if (c == ',') c = '.';
  }
  // Tested after the percent sign is gone, so "%" alone fails. It also lets the *end test below
  // catch text without a number, where `end` stays on the first character.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = strtod(text.c_str(), &end);
  if (errno || *end || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool LocalTime(const std::string& date, const std::string& clock, int64_t* out) {
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  const std::string both = date + " " + clock;
  const char* end = strptime(both.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  // strptime takes single digits too, so the lengths hold the text to the padded form: "2026-1-5"
  // has 8 characters, not 10, and is refused.
  if (end == nullptr || *end || date.size() != 10 || clock.size() != 8) return false;
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  if (t == static_cast<time_t>(-1)) return false;
  *out = t;
  return true;
}

Reading Value(double v) { return {ReadingState::kValue, v}; }
Reading Unknown() { return {ReadingState::kUnknown, 0}; }

}  // namespace

// Doubled quotes are not an escape: in "a""b" the field ends at the second quote and the missing
// comma is reported. After a failure `fields` holds what was split so far.
bool SplitCsvLine(const std::string& line, std::vector<std::string>* fields, std::string* why) {
  fields->clear();
  size_t i = 0;
  while (true) {
    // Also meets the end of the line after a comma: 24 fields and a trailing comma give "field 25
    // is not quoted".
    if (i >= line.size() || line[i] != '"') {
      *why = "field " + std::to_string(fields->size() + 1) + " is not quoted";
      return false;
    }
    const size_t close = line.find('"', i + 1);
    if (close == std::string::npos) {
      *why = "field " + std::to_string(fields->size() + 1) + " is not closed";
      return false;
    }
    fields->push_back(line.substr(i + 1, close - i - 1));
    i = close + 1;
    if (i == line.size()) break;
    if (line[i] != ',') {
      *why = "no comma after field " + std::to_string(fields->size());
      return false;
    }
    ++i;
  }
  if (fields->size() != kCsvFields) {
    *why = std::to_string(fields->size()) + " fields, not " + std::to_string(kCsvFields);
    return false;
  }
  return true;
}

// Adds to `minutes` and `result` without clearing them.
void ReadCsvLog(FILE* in, std::map<int64_t, MinuteRow>* minutes, CsvImportResult* result) {
  std::string line;
  std::vector<std::string> f;
  int number = 0;
  int c;
  bool more = true;
  while (more) {
    line.clear();
    bool tooLong = false;
    while ((c = fgetc(in)) != EOF && c != '\n') {
      // The rest of an overlong line is read but not kept, which bounds the memory and leaves the
      // next read at the start of a line.
      if (line.size() < kMaxLineBytes) line += static_cast<char>(c);
      else tooLong = true;
    }
    more = c != EOF;
    // A last line without a newline is still handled; this leaves just when nothing follows the
    // final newline.
    if (!more && line.empty()) break;
    // Counted before any line is skipped, so reported numbers match the file, blank lines and
    // headers included.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // Headers are recognised anywhere, not just on the first line, so joined logs can be read.
    if (line.compare(0, 6, "\"Date\"") == 0) {
      ++result->headers;
      continue;
    }
    std::string why;
    if (tooLong) {
      result->malformed.emplace_back(number, "longer than " + std::to_string(kMaxLineBytes) + " bytes");
      continue;
    }
    // The number and time parsers work on C strings and would stop at the NUL, taking "12", NUL,
    // "x" for 12.
    if (line.find('\0') != std::string::npos) {
      result->malformed.emplace_back(number, "holds a NUL byte");
      continue;
    }
    if (!SplitCsvLine(line, &f, &why)) {
      result->malformed.emplace_back(number, why);
      continue;
    }
    int64_t t = 0;
    if (!LocalTime(f[kDate], f[kTime], &t)) {
      result->malformed.emplace_back(number, "no date and time: \"" + f[kDate] + "\" \"" + f[kTime] + "\"");
      continue;
    }
    if (f[kSafeStatus] != "Safe" && f[kSafeStatus] != "Unsafe") {
      result->malformed.emplace_back(number, "Safe Status is \"" + f[kSafeStatus] + "\"");
      continue;
    }
    double sky, ambient, rain, light, wind, rh, abs;
    // Tries the columns in turn and keeps the first that fails, or -1. A value has to be a number
    // even where its condition says "Unknown".
    const int bad = !Number(f[kCloudValue], &sky) ? kCloudValue
                    : !Number(f[kAmbient], &ambient) ? kAmbient
                    : !Number(f[kRainValue], &rain) ? kRainValue
                    : !Number(f[kBrightness], &light) ? kBrightness
                    : !Number(f[kWindValue], &wind) ? kWindValue
                    : !Number(f[kRhValue], &rh) ? kRhValue
                    : !Number(f[kAbsPressure], &abs) ? kAbsPressure
                                                      : -1;
    if (bad >= 0) {
      result->malformed.emplace_back(number, "field " + std::to_string(bad + 1) + " is not a number: \"" +
                                                 f[static_cast<size_t>(bad)] + "\"");
      continue;
    }
    ++result->lines;
    const int64_t m = MinuteOf(t);
    auto it = minutes->find(m);
    // The first line of a minute creates its row; later ones, adjacent or not, add to it.
    if (it == minutes->end()) it = minutes->emplace(m, MinuteRow(m)).first;
    MinuteRow& row = it->second;
    const bool safe = f[kSafeStatus] == "Safe";
    ++row.samples;
    if (safe) ++row.safeSamples;
    else row.allSafe = false;
    // The log holds no verdicts: those columns say unknown.
    row.worst.fill(scUnknown);
    auto& r = row.readings;
    r[kSkyTemp].Add(f[kCloudCond] == "Unknown" ? Unknown() : Value(sky));
    r[kTemp].Add(Value(ambient));
    r[kHumidity].Add(f[kHumCond] == "Unknown" ? Unknown() : Value(rh));
    // Pressure is judged by its value alone: zero or less counts as unknown. Wind and rain go by
    // their condition and also refuse negative values.
    r[kPressure].Add(abs > 0 ? Value(abs) : Unknown());
    r[kWind].Add(f[kWindCond] == "Unknown" || wind < 0 ? Unknown() : Value(wind));
    r[kLight].Add(f[kLightCond] == "Unknown" ? Unknown() : Value(light));
    r[kRainFreq].Add(f[kRainCond] == "Unknown" || rain < 0 ? Unknown() : Value(rain));
  }
}

int ImportCsvFiles(HistoryStore* store, const std::vector<std::string>& files, FILE* out, FILE* err) {
  // Turns 1 at the first file that fails and stays so; malformed lines alone leave it 0.
  int status = 0;
  for (const std::string& name : files) {
    FILE* in = fopen(name.c_str(), "rb");
    if (in == nullptr) {
      fprintf(err, "plim-history: %s: %s\n", name.c_str(), strerror(errno));
      status = 1;
      continue;
    }
    std::map<int64_t, MinuteRow> minutes;
    CsvImportResult result;
    ReadCsvLog(in, &minutes, &result);
    fclose(in);
    std::vector<MinuteRow> rows;
    rows.reserve(minutes.size());
    // The map hands the rows over in time order. A row exists only once a line was counted, so
    // `samples` is at least 1 in the division. Multiplying first matters: with 1 safe line of 3,
    // dividing first would give 0.
    for (auto& m : minutes) {
      MinuteRow& row = m.second;
      // A line tells the decision of an instant: the minute's safe seconds
      // go by the share of its lines that said safe.
      row.safeSeconds = static_cast<int>(kMinuteSeconds * row.safeSamples / row.samples);
      rows.push_back(row);
    }
    int added = 0;
    std::string why;
    // On failure the file's malformed lines and its summary are not printed.
    if (!store->Import(rows, &added, &why)) {
      fprintf(err, "plim-history: %s: %s\n", name.c_str(), why.c_str());
      status = 1;
      continue;
    }
    for (const auto& bad : result.malformed) {
      fprintf(err, "plim-history: %s:%d: malformed line: %s\n", name.c_str(), bad.first, bad.second.c_str());
    }
    // "Already held" is not counted by itself: it is the rows less those added, so 10 minutes with
    // 7 new give 3.
    fprintf(out, "%s: %d lines, %zu minutes, %d new, %d already held, %zu malformed\n", name.c_str(),
            result.lines, rows.size(), added, static_cast<int>(rows.size()) - added,
            result.malformed.size());
  }
  return status;
}
