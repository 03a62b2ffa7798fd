/*
 * Writes a cycle's decision as a flat JSON object and reads such a file back. On the way out,
 * PublishStatusFile bundles station and record for WriteStatus, which runs as the writer callback
 * of PublishThroughTemp. On the way in, ReadPublishedStatus fetches the text and ParseStatusText
 * has FlatJson split it into members, then checks their kinds and whether the decision agrees with
 * itself. Member names and decision words stand in both WriteStatus and ParseStatusText, so a
 * change to one needs the other. StatusBelongsTo then ties a parsed status to its record.
 */
#include "publish/status_file.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "link/paths.h"
#include "publish/readers.h"
#include "publish/replace.h"

namespace {

// The cover the Cloudy limit stands for: a sky past it is overcast.
constexpr double kCoverAtCloudy = 75.0;
// Far larger than any status the daemon writes (about 600 bytes); a larger
// file is not the daemon's.
constexpr size_t kStatusMaxBytes = 4096;

// The causes in the order people read them: the unit first, then the sky.
struct ReasonWord {
  unsigned bit;
  const char* word;
};
// WriteWordList walks this table from the top, so its order, not the bit values, sets the order in
// the file. A bit without an entry here is left out of the list without notice.
const ReasonWord kReasonWords[] = {
    {REASON_UNIT_LOST, "unit lost"}, {REASON_UNKNOWN, "unknown readings"},
    {REASON_RAIN, "rain"},           {REASON_WET, "wet"},
    {REASON_OVERCAST, "overcast"},   {REASON_CLOUDY, "cloudy"},
    {REASON_DAYLIGHT, "daylight"},   {REASON_WINDY, "windy"},
    {REASON_HUMIDITY, "humidity"},   {REASON_PRESSURE, "pressure"},
};
const ReasonWord kForcedWords[] = {
    {FORCE_SAFE_RAIN, "rain"},     {FORCE_SAFE_CLOUDS, "clouds"},  {FORCE_SAFE_LIGHT, "light"},
    {FORCE_SAFE_WIND, "wind"},     {FORCE_SAFE_HUM, "humidity"},   {FORCE_SAFE_PRESS, "pressure"},
};

// The class texts in lower case, as a sentence carries them.
const char* const kSkyWords[4] = {"clear", "cloudy", "overcast", "unknown"};
const char* const kRainWords[4] = {"dry", "wet", "rain", "unknown"};
const char* const kLightWords[4] = {"dark", "light", "very light", "unknown"};
const char* const kWindWords[4] = {"calm", "windy", "very windy", "unknown"};
const char* const kHumWords[4] = {"dry", "normal", "humid", "unknown"};
const char* const kPresWords[4] = {"low", "normal", "high", "unknown"};

// The class is a plain int used as an index, so the range is checked first: 4 or -1 reads
// "unknown", just as 3 does.
const char* Word(const char* const words[4], int cls) { return cls >= 0 && cls <= 3 ? words[cls] : "unknown"; }

// NaN marks a range that is not set; a single real number among them is enough to make
// CloudCoverPercent go by the score instead of the limits.
bool RangesConfigured(const sharedDataType& s) {
  for (float r : s.CloudTemperatureRanges) {
    if (!std::isnan(r)) return true;
  }
  return false;
}

// The separator stays empty until the first word is out, so rain and cloudy give ["rain",
// "cloudy"] and no bits give []. The line ends in a comma, so a list cannot be the object's last
// member.
void WriteWordList(FILE* out, const char* key, const ReasonWord* words, size_t n, unsigned bits) {
  fprintf(out, "\"%s\" : [", key);
  const char* sep = "";
  for (size_t i = 0; i < n; ++i) {
    if (bits & words[i].bit) {
      fprintf(out, "%s\"%s\"", sep, words[i].word);
      sep = ", ";
    }
  }
  fprintf(out, "],\n");
}

// The writer callback takes one pointer, so both inputs travel together. They are borrowed and
// must outlive the write.
struct StatusContext {
  const sharedDataType* station;
  const TVLPersistentRecord* record;
};

int WriteStatus(FILE* out, void* context) {
  const StatusContext& c = *static_cast<StatusContext*>(context);
  const sharedDataType& s = *c.station;
  const TVLPersistentRecord& r = *c.record;
  const SafetyReasonType& why = s.reason;
  // The record's safe flag wins over the cause bits. Not safe with a cause left is "Unsafe"; not
  // safe with no bits set is "Waiting".
  const char* decision = r.safe == 1 ? "Safe" : why.unsafeBits != 0 ? "Unsafe" : "Waiting";
  fprintf(out, "{\n");
  fprintf(out, "\"dataGMTTime\" : %lld,\n", static_cast<long long>(r.dataGMTTime));
  fprintf(out, "\"safe\" : %d,\n", r.safe == 1 ? 1 : 0);
  fprintf(out, "\"decision\" : \"%s\",\n", decision);
  // A safe record gets an empty list even if cause bits are still set, so "Safe" does not stand
  // beside reasons. The forced list below is written either way, since forcing may be why the
  // record is safe.
  WriteWordList(out, "reasons", kReasonWords, std::size(kReasonWords), r.safe == 1 ? 0 : why.unsafeBits);
  WriteWordList(out, "forced", kForcedWords, std::size(kForcedWords), static_cast<unsigned>(why.forcedBits));
  // The JSON string opened here stays open across the two sensor lines and is closed after them,
  // so whatever is added between must be valid inside a string.
  fprintf(out, "\"summary\" : \"%s, %s, %s, %s", Word(kSkyWords, s.cloudCond), Word(kRainWords, s.rainCond),
          Word(kWindWords, s.windCond), Word(kLightWords, s.lightCond));
  if (s.humSensorPresent) fprintf(out, ", humidity %s", Word(kHumWords, s.humCond));
  if (s.presSensorPresent) fprintf(out, ", pressure %s", Word(kPresWords, s.presCond));
  fprintf(out, "\",\n");
  fprintf(out, "\"unsafeSince\" : %lld,\n", static_cast<long long>(r.safe == 1 ? 0 : why.unsafeSince));
  fprintf(out, "\"safeNoSoonerThan\" : %lld,\n", static_cast<long long>(r.safe == 1 ? 0 : why.safeNoSoonerThan));
  fprintf(out, "\"delayAfterUnsafe\" : %d,\n", s.DelayAfterUnsafe);
  double cover = CloudCoverPercent(s, r.clouds, r.cloudsScore);
  // Unknown cover goes out as null, which ParseStatusText turns into cloudCoverKnown = false. This
  // is the last member and has no trailing comma, because the parser refuses one before the brace.
  if (cover < 0) {
    fprintf(out, "\"cloudCover\" : null\n");
  } else {
    fprintf(out, "\"cloudCover\" : %.1f\n", cover);
  }
  fprintf(out, "}\n");
  return 0;
}

// --- reading -----------------------------------------------------------

// A flat JSON object of numbers, null, strings and lists of strings: all the
// status file holds. Strict, so a file that is not the daemon's is refused.
struct Member {
  // The kind tells which field holds the value; the others keep their defaults.
  enum Kind { kNumber, kNull, kString, kList } kind = kNull;
  double number = 0;
  std::string text;
  std::vector<std::string> list;
};

// Parses in one forward pass with p_ as the cursor; names_[i] belongs to members_[i]. The cursor
// points into the caller's string, which must outlive Parse, while the members are copies.
class FlatJson {
 public:
  explicit FlatJson(const std::string& text) : p_(text.c_str()), end_(text.c_str() + text.size()) {}

  // After a comma the loop demands another key, so {"a" : 1,} is refused. Members read before a
  // failure stay stored, so Find is meaningful only after true.
  bool Parse() {
    Space();
    if (!Take('{')) return false;
    Space();
    if (Take('}')) return AtEnd();
    for (;;) {
      std::string key;
      Member m;
      Space();
      if (!String(&key)) return false;
      Space();
      if (!Take(':')) return false;
      Space();
      if (!Value(&m)) return false;
      names_.push_back(key);
      members_.push_back(m);
      Space();
      if (Take('}')) return AtEnd();
      if (!Take(',')) return false;
    }
  }

  // With a duplicate key the first one wins. The pointer leads into members_ and lives no longer
  // than this object.
  const Member* Find(const char* key) const {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == key) return &members_[i];
    }
    return nullptr;
  }

 private:
  bool AtEnd() {
    Space();
    return p_ == end_;
  }
  void Space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool Take(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // An escaped quote is consumed inside the loop and does not end it. The last Take tells a
  // closing quote from text that simply ran out.
  bool String(std::string* out) {
    if (!Take('"')) return false;
    while (p_ < end_ && *p_ != '"') {
      char c = *p_++;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c == '\\') {
        if (p_ >= end_) return false;
        char e = *p_++;
        switch (e) {
          case '"': case '\\': case '/': c = e; break;
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          default: return false;  // the daemon writes no other escape
        }
      }
      out->push_back(c);
    }
    return Take('"');
  }
  // The first character chooses the kind, and what is neither string, list nor null must be a
  // number: true fails because strtod converts nothing.
  bool Value(Member* m) {
    if (p_ < end_ && *p_ == '"') {
      m->kind = Member::kString;
      return String(&m->text);
    }
    if (p_ < end_ && *p_ == '[') {
      ++p_;
      m->kind = Member::kList;
      Space();
      if (Take(']')) return true;
      for (;;) {
        std::string item;
        Space();
        if (!String(&item)) return false;
        m->list.push_back(item);
        Space();
        if (Take(']')) return true;
        if (!Take(',')) return false;
      }
    }
    if (end_ - p_ >= 4 && strncmp(p_, "null", 4) == 0) {
      p_ += 4;
      m->kind = Member::kNull;
      return true;
    }
    // strtod would read past the text's end on no terminator; the buffer is
    // a std::string, NUL-terminated.
    char* after = nullptr;
    m->number = strtod(p_, &after);
    // Refuses text with no number in it and values such as 1e999 that overflow to infinity.
    if (after == p_ || after > end_ || !std::isfinite(m->number)) return false;
    // JSON has no hexadecimal, infinity or leading '+'.
    for (const char* q = p_; q < after; ++q) {
      if (!strchr("0123456789+-.eE", *q) || (q == p_ && *q == '+')) return false;
    }
    p_ = after;
    m->kind = Member::kNumber;
    return true;
  }

  const char* p_;
  const char* end_;
  std::vector<std::string> names_;
  std::vector<Member> members_;
};

// Accepts a null pointer so that Find's result can be passed straight in: a missing member fails
// like one of the wrong kind, and so does 1.5.
bool WholeNumber(const Member* m, int64_t* out) {
  if (m == nullptr || m->kind != Member::kNumber) return false;
  // Beyond 2^53 a double no longer holds every second.
  if (std::trunc(m->number) != m->number || std::fabs(m->number) > 9007199254740992.0) return false;
  *out = static_cast<int64_t>(m->number);
  return true;
}

void Tell(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

}  // namespace

double CloudCoverPercent(const sharedDataType& s, int skyPC, int score) {
  // Tested before the limits, which would otherwise take the unknown marker for a temperature.
  if (skyPC == s.unkSky) return -1;
  if (RangesConfigured(s)) {
    if (score < 0 || score > kCloudScoreMax) return -1;
    // A score of 3 gives 37.5.
    return score * 100.0 / kCloudScoreMax;
  }
  if (skyPC <= s.Clear) return 0;
  if (skyPC >= s.Overcast) return 100;
  // Limits out of their order leave a span empty: a sky past it takes the
  // span's far end, never a division by nothing.
  if (skyPC <= s.Cloudy) {
    if (s.Cloudy <= s.Clear) return kCoverAtCloudy;
    // With Clear -1000 and Cloudy -500, a sky of -800 is 200 of 500 along: 75 * 200 / 500 = 30.
    return kCoverAtCloudy * (skyPC - static_cast<double>(s.Clear)) / (s.Cloudy - static_cast<double>(s.Clear));
  }
  if (s.Overcast <= s.Cloudy) return 100;
  // With Cloudy -500 and Overcast 0, a sky of -250 is halfway: 75 + 25 * 250 / 500 = 87.5.
  return kCoverAtCloudy + (100 - kCoverAtCloudy) * (skyPC - static_cast<double>(s.Cloudy)) /
                              (s.Overcast - static_cast<double>(s.Cloudy));
}

int PublishStatusFile(const sharedDataType& station, const TVLPersistentRecord& record) {
  StatusContext c{&station, &record};
  return PublishThroughTemp(PlimPath(PATH_STATUS), "w", WriteStatus, &c, PLIM_REPLACE_TRANSIENT);
}

std::string PublishedStatus::ReasonText() const {
  std::string text;
  for (const std::string& r : reasons) {
    if (!text.empty()) text += ", ";
    text += r;
  }
  return text;
}

// Fills a local status and copies it at the end, so a refused text leaves *out as it was. Members
// with other names are ignored.
bool ParseStatusText(const std::string& text, PublishedStatus* out, std::string* why) {
  FlatJson json(text);
  if (!json.Parse()) {
    Tell(why, "not a JSON object of the status file");
    return false;
  }
  PublishedStatus s;
  int64_t safe = 0;
  const Member* decision = json.Find("decision");
  const Member* reasons = json.Find("reasons");
  const Member* forced = json.Find("forced");
  const Member* summary = json.Find("summary");
  const Member* cover = json.Find("cloudCover");
  // Each null check stands before the look at that member's kind; the && order must keep it so.
  bool ok = WholeNumber(json.Find("dataGMTTime"), &s.dataGMTTime) && WholeNumber(json.Find("safe"), &safe) &&
            WholeNumber(json.Find("unsafeSince"), &s.unsafeSince) &&
            WholeNumber(json.Find("safeNoSoonerThan"), &s.safeNoSoonerThan) &&
            WholeNumber(json.Find("delayAfterUnsafe"), &s.delayAfterUnsafe) && decision != nullptr &&
            decision->kind == Member::kString && reasons != nullptr && reasons->kind == Member::kList &&
            forced != nullptr && forced->kind == Member::kList && summary != nullptr &&
            summary->kind == Member::kString && cover != nullptr &&
            (cover->kind == Member::kNull || cover->kind == Member::kNumber);
  if (!ok) {
    Tell(why, "a member of the status file is missing or of another kind");
    return false;
  }
  // The number and the word must agree: 1 goes with "Safe" alone, 0 with "Unsafe" or "Waiting".
  if ((safe != 0 && safe != 1) ||
      (decision->text != "Safe" && decision->text != "Unsafe" && decision->text != "Waiting") ||
      (safe == 1) != (decision->text == "Safe")) {
    Tell(why, "the status file's decision is neither safe nor unsafe");
    return false;
  }
  s.safe = static_cast<int>(safe);
  s.decision = decision->text;
  s.reasons = reasons->list;
  s.forced = forced->list;
  s.summary = summary->text;
  // A cover outside 0 to 100 counts as unknown and does not refuse the file.
  s.cloudCoverKnown = cover->kind == Member::kNumber && cover->number >= 0 && cover->number <= 100;
  s.cloudCover = s.cloudCoverKnown ? cover->number : 0;
  *out = s;
  return true;
}

int ReadPublishedStatus(const char* path, PublishedStatus* out, std::string* why) {
  std::string text;
  const int result = ReadPublishedText(path, kStatusMaxBytes, &text, why);
  if (result != PUBLISHED_READ_OK) return result;
  // Exactly 4096 bytes still pass; one more is refused before any parsing.
  if (text.size() > kStatusMaxBytes) {
    Tell(why, std::string(path) + " is larger than a status file");
    return PUBLISHED_READ_SHORT;
  }
  std::string reason;
  if (!ParseStatusText(text, out, &reason)) {
    Tell(why, std::string(path) + ": " + reason);
    return PUBLISHED_READ_SHORT;
  }
  return PUBLISHED_READ_OK;
}

// For a record outside the path table, only the file name of the installed status path is used:
// "/data/x" gives "/data/" plus that name, and "x" gives the bare name.
std::string StatusPathBeside(const std::string& recordPath) {
  if (recordPath == PlimPath(PATH_TVLDATA)) return PlimPath(PATH_STATUS);
  const std::string installed = PlimPathInstalled(PATH_STATUS);
  const std::string name = installed.substr(installed.rfind('/') + 1);
  const size_t slash = recordPath.rfind('/');
  return slash == std::string::npos ? name : recordPath.substr(0, slash + 1) + name;
}

// The record's flag is folded to 0 or 1 as WriteStatus folds it, so a value other than 1 still
// matches the 0 in the file. Time and decision must both agree.
bool StatusBelongsTo(const PublishedStatus& status, const TVLPersistentRecord& record) {
  return status.dataGMTTime == record.dataGMTTime && status.safe == (record.safe == 1 ? 1 : 0);
}
