/*
 * Writes a configuration check as a small text file and reads it back, refusing one that departs
 * from the expected shape. A format line comes first, then the fields "read", "file" and
 * "problems", then one problem per line up to a listing limit. The reader takes the fields by
 * position, so WriteReport and ReadConfigCheck have to change together.
 */
#include "publish/confcheck.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "publish/readers.h"
#include "publish/replace.h"

namespace {

const char kFormatLine[] = "plim configuration check 1";
// The listed lines of kConfigProblemsListed problems fit easily; a larger
// file is not the daemon's.
constexpr size_t kConfigCheckMaxBytes = 64 * 1024;

int WriteReport(FILE* out, void* context) {
  const ConfigCheckReport& r = *static_cast<const ConfigCheckReport*>(context);
  fprintf(out, "%s\nread %" PRId64 "\nfile %s\nproblems %d\n", kFormatLine, r.readTime, r.configPath.c_str(),
          r.problemCount);
  size_t listed = 0;
  for (const std::string& p : r.problems) {
    // The count written above is not capped, so it may exceed the number of lines listed here.
    if (listed++ == static_cast<size_t>(kConfigProblemsListed)) break;
    fprintf(out, "%s\n", p.c_str());
  }
  return ferror(out) ? -1 : 0;
}

// On false *pos stays put, both at the end of the text and before an unfinished line.
bool TakeLine(const std::string& text, size_t* pos, std::string* line) {
  if (*pos >= text.size()) return false;
  size_t end = text.find('\n', *pos);
  if (end == std::string::npos) return false;  // a whole file ends every line
  *line = text.substr(*pos, end - *pos);
  *pos = end + 1;
  return true;
}

// "word value" with the word as given; the rest of the line in *value.
bool TakeField(const std::string& text, size_t* pos, const char* word, std::string* value) {
  std::string line;
  if (!TakeLine(text, pos, &line)) return false;
  size_t n = strlen(word);
  // "file " with nothing after the space gives an empty value; "file" alone fails.
  if (line.compare(0, n, word) != 0 || line.size() <= n || line[n] != ' ') return false;
  *value = line.substr(n + 1);
  return true;
}

bool ParseWhole(const std::string& text, long long lo, long long hi, long long* out) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it, so an older error would refuse a good
  // number.
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

int PublishConfigCheck(const char* path, const ConfigCheckReport& report) {
  // The cast only fits the callback's void pointer; WriteReport reads the report as const.
  return PublishThroughTemp(path, "w", WriteReport, const_cast<ConfigCheckReport*>(&report));
}

int ReadConfigCheck(const char* path, ConfigCheckReport* out, std::string* why) {
  std::string text;
  const int result = ReadPublishedText(path, kConfigCheckMaxBytes, &text, why);
  if (result != PUBLISHED_READ_OK) return result;
  auto bad = [&](const char* what) {
    if (why) *why = std::string(path) + ": " + what;
    return PUBLISHED_READ_SHORT;
  };
  if (text.size() > kConfigCheckMaxBytes) return bad("larger than a configuration check");
  size_t pos = 0;
  std::string line, value;
  if (!TakeLine(text, &pos, &line) || line != kFormatLine) return bad("not a configuration check");
  ConfigCheckReport r;
  long long v = 0;
  if (!TakeField(text, &pos, "read", &value) || !ParseWhole(value, INT64_MIN, INT64_MAX, &v))
    return bad("no time of reading");
  r.readTime = v;
  if (!TakeField(text, &pos, "file", &r.configPath)) return bad("no configuration file named");
  if (!TakeField(text, &pos, "problems", &value) || !ParseWhole(value, 0, INT32_MAX, &v))
    return bad("no count of problems");
  r.problemCount = static_cast<int>(v);
  while (TakeLine(text, &pos, &line)) r.problems.push_back(line);
  // TakeLine fails alike at the end and on an unfinished line; only the position tells which.
  if (pos != text.size()) return bad("ends inside a line");
  // `v` still holds the count of problems: a count of 0 allows no lines, one above the limit needs
  // exactly the limit.
  const size_t expected = static_cast<size_t>(std::min<long long>(v, kConfigProblemsListed));
  if (r.problems.size() != expected) return bad("problem lines do not match their count");
  *out = std::move(r);
  return 0;
}
