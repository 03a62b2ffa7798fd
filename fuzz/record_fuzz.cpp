// libFuzzer entry point: the fuzzer's bytes as the current-readings file,
// read the way plim-data and the network servers read it and rendered every
// way it is rendered. Both reads must take exactly the file's first 384
// bytes (the servers' read refuses a shorter file); the record's age must be
// its time's distance from the clock, held at the ends of the range where it
// does not fit (bytes past the record give the clock); the JSON object and
// the HTTP response must be valid JSON with every key in order, whatever the
// bytes (quotes, control bytes, no terminators, undefined numbers); the
// key=value lines must carry every key in order; the presence answers must
// be the record's flags. Not part of the default build: scripts/fuzz.sh
// builds it (-DPLIM_FUZZ=ON with clang) and runs it on the records in
// seeds/record, written by the daemon against the simulator.
//
//   build/fuzz/fuzz/record_fuzz -max_total_time=60 CORPUS_DIR
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/scratch_root.h"
#include "publish/persistent.h"
#include "publish/readers.h"

namespace {

constexpr size_t kRecordSize = sizeof(TVLPersistentRecord);

const char* const kLineKeys[] = {"dataGMTTime", "tvlinfo", "clouds", "cloudsSafe", "temp", "wind",
                                 "windSafe", "gust", "rain", "rainSafe", nullptr /* light */,
                                 "lightSafe", "switch", "safe", "hum", "humSafe", "dewp", "rawir",
                                 "abspress", "relpress", "pressureSafe"};
const char* const kJsonKeys[] = {"dataGMTTime", "tvlinfo", "slddata", "clouds", "cloudsSafe", "cloudsScore",
                                 "temp", "wind", "windSafe", "gust", "rain", "rainSafe",
                                 nullptr /* light */, "lightSafe", "switch", "safe", "hum", "humSafe",
                                 "dewp", "rawir", "abspress", "relpress", "pressureSafe"};

[[noreturn]] void Fail(const char* what, const std::string& text) {
  fprintf(stderr, "%s:\n%s\n", what, text.c_str());
  abort();
}

// A strict reader of one JSON text; object keys are collected in order.
class Json {
 public:
  explicit Json(const std::string& text) : s_(text) {}

  bool Document(std::vector<std::string>* keys) {
    keys_ = keys;
    Blank();
    if (!Value(0)) return false;
    Blank();
    return i_ == s_.size();
  }

 private:
  bool Value(int depth) {
    if (depth > 8 || i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') return Object(depth);
    if (c == '"') return String(nullptr);
    if (c == '-' || (c >= '0' && c <= '9')) return Number();
    for (const char* word : {"null", "true", "false"}) {
      if (s_.compare(i_, strlen(word), word) == 0) {
        i_ += strlen(word);
        return true;
      }
    }
    return false;
  }

  bool Object(int depth) {
    ++i_;
    Blank();
    if (Take('}')) return true;
    for (;;) {
      std::string key;
      Blank();
      if (!String(&key)) return false;
      if (keys_ != nullptr && depth == 0) keys_->push_back(key);
      Blank();
      if (!Take(':')) return false;
      Blank();
      if (!Value(depth + 1)) return false;
      Blank();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  bool String(std::string* out) {
    if (!Take('"')) return false;
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (i_ >= s_.size()) return false;
        char e = s_[i_++];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k, ++i_) {
            if (i_ >= s_.size() || !isxdigit(static_cast<unsigned char>(s_[i_]))) return false;
          }
        } else if (strchr("\"\\/bfnrt", e) == nullptr || e == '\0') {
          return false;
        }
      }
      if (out != nullptr) out->push_back(static_cast<char>(c));
    }
    return false;
  }

  bool Number() {
    Take('-');
    if (Take('0')) {
    } else if (!Digits()) {
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    return true;
  }

  bool Digits() {
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }

  bool Take(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  void Blank() {
    while (i_ < s_.size() && strchr(" \t\r\n", s_[i_]) != nullptr && s_[i_] != '\0') ++i_;
  }

  const std::string& s_;
  size_t i_ = 0;
  std::vector<std::string>* keys_ = nullptr;
};

// What a rendering writes to standard output, caught in memory.
template <typename F>
std::string Captured(F render) {
  char* text = nullptr;
  size_t length = 0;
  FILE* mem = open_memstream(&text, &length);
  if (mem == nullptr) abort();
  FILE* saved = stdout;
  stdout = mem;
  render();
  stdout = saved;
  fclose(mem);
  std::string out(text, length);
  free(text);
  return out;
}

void CheckJson(const std::string& json, bool tsl) {
  std::vector<std::string> keys;
  if (!Json(json).Document(&keys)) Fail("not valid JSON", json);
  std::vector<std::string> expected;
  for (const char* k : kJsonKeys) expected.push_back(k ? k : tsl ? "lightmpsas" : "light");
  if (keys != expected) Fail("JSON keys out of order or missing", json);
}

void CheckLines(const std::string& lines, bool tsl) {
  const std::string text = "\n" + lines;
  size_t at = 0;
  for (const char* k : kLineKeys) {
    const std::string key = "\n" + std::string(k ? k : tsl ? "lightmpsas" : "light") + "=";
    size_t found = text.find(key, at);
    if (found == std::string::npos) Fail(("no line " + key.substr(1)).c_str(), lines);
    at = found + key.size();
  }
  if (lines.back() != '\n') Fail("the lines do not end with a line end", lines);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!MakeFuzzRoot()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4 * kRecordSize) return 0;
  if (!WriteWholeFile(PlimPath(PATH_TVLDATA), data, size)) abort();

  TVLPersistent reader(1);
  if (!reader.OpenedOk()) abort();
  const size_t loaded = size < kRecordSize ? size : kRecordSize;
  if (reader.Load() != static_cast<int>(loaded)) abort();
  // The bytes of the file, and zero where a short file ends.
  std::vector<unsigned char> expected(kRecordSize, 0);
  if (loaded > 0) memcpy(expected.data(), data, loaded);
  const TVLPersistentRecord& r = reader.Record();
  if (memcmp(&r, expected.data(), kRecordSize) != 0) abort();
  if (reader.GetUnknownLightValue() != r.unknownLight) abort();
  const bool tsl = r.tsl237Present != 0;

  TVLPersistentRecord settled;
  int read = ReadPublishedRecord(PlimPath(PATH_TVLDATA), &settled, nullptr);
  if (read != (size < kRecordSize ? PUBLISHED_READ_SHORT : PUBLISHED_READ_OK)) abort();
  if (read == PUBLISHED_READ_OK && memcmp(&settled, &r, kRecordSize) != 0) abort();

  int64_t now = 1767225600;  // 2026-01-01
  if (size >= kRecordSize + sizeof now) memcpy(&now, data + kRecordSize, sizeof now);
  const __int128 exact = static_cast<__int128>(now) - r.dataGMTTime;
  const int64_t age = RecordAgeSeconds(r, now);
  if (exact > INT64_MAX ? age != INT64_MAX : exact < INT64_MIN ? age != INT64_MIN : age != exact) abort();

  CheckLines(Captured([&] { reader.PrintfTheData(); }), tsl);

  std::string json = Captured([&] { reader.FPrintfTheDataJSON(stdout); });
  CheckJson(json, tsl);

  std::string cgi = Captured([&] { reader.PrintfTheDataJSON(); });
  const std::string header = "Content-type: application/json\n\n";
  const std::string wrapped = header + "{ \"LastReadings\": " + json + "}\n";
  if (cgi != wrapped) Fail("the HTTP response is not the header and the wrapped object", cgi);
  std::vector<std::string> outer;
  if (!Json(cgi.substr(header.size())).Document(&outer) || outer != std::vector<std::string>{"LastReadings"})
    Fail("the HTTP response body is not one object of the readings", cgi);

  const std::string flags = Captured([&] {
    reader.HumSensorPresent();
    reader.AnemoPresent();
    reader.PressurePresent();
    reader.TSL237Present();
  });
  std::string want;
  for (int32_t flag : {r.humPresent, r.anemoPresent, r.presPresent, r.tsl237Present}) want += flag ? "1" : "0";
  if (flags != want) Fail("presence answers differ from the record's flags", flags);
  return 0;
}
