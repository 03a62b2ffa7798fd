#include "station/config_check.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "source/b_ini.h"
#include "source/b_str.h"

namespace {

// Long enough for any key, value or section anyone writes by hand; a longer
// quote (a pasted binary, a 2 kB line) only pushes the point off the screen.
constexpr size_t kQuoteMax = 60;

// How far a name may be from a known one to be offered as what was meant:
// one slip in a short name, two in a longer one. More than that offers a
// name that has nothing to do with what was typed.
int NearEnough(const char* name) { return strlen(name) <= 4 ? 1 : 2; }

std::string SectionLabel(const char* section) {
  return section == nullptr ? std::string("(top)") : "[" + ConfigQuote(section) + "]";
}

std::string Num(double v) {
  char text[32];
  snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// The same bytes, as a name of a sound file nearly always is, spare the
// byte-wise mapping.
bool SameName(const char* a, const char* b) { return strcmp(a, b) == 0 || B_stricmp(a, b) == 0; }

bool IsSeparator(char c) { return c == ',' || c == ' ' || c == '\t'; }

// The whole text is one decimal integer, sign allowed.
bool IsWhole(const char* text) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  return *p == '\0';
}

// The whole of [begin, end) is one finite decimal number. Only decimal
// digits, a sign, a point and an exponent: strtod also takes hexadecimal,
// "inf" and "nan", which nobody means in a limit.
bool IsDecimal(const char* begin, const char* end) {
  if (begin == end) return false;
  for (const char* p = begin; p != end; ++p) {
    if (!strchr("0123456789+-.eE", *p)) return false;
  }
  std::string text(begin, end);
  errno = 0;
  char* stop = nullptr;
  double v = strtod(text.c_str(), &stop);
  return stop == text.c_str() + text.size() && errno == 0 && std::isfinite(v);
}

// B_toupper of every byte, taken once: a name is hashed byte by byte.
struct FoldTable {
  unsigned char upper[256];
  FoldTable() {
    for (int c = 0; c < 256; ++c) upper[c] = static_cast<unsigned char>(B_toupper(c));
  }
};

// A name's hash as B_stricmp compares names: equal names hash alike.
uint32_t FoldedHash(const char* name, uint32_t h) {
  static const FoldTable fold;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p)
    h = (h ^ fold.upper[*p]) * 16777619u;
  return h;
}

constexpr uint32_t kHashStart = 2166136261u;

uint32_t SectionHash(const char* section) {
  return section == nullptr ? kHashStart : FoldedHash(section, kHashStart ^ 0x5bd1e995u) * 16777619u;
}

// The known keys found by name: every key of the file is looked up, and a
// file may hold thousands of lines. The names are the same at every read, so
// the index is made once and kept while they stay so (see Of).
class KeyIndex {
 public:
  // The index of these keys' names, the one kept when it has the same names
  // (the very same texts of the same key table, as every read gives).
  static const KeyIndex& Of(const std::vector<ConfigKeyView>& keys) {
    static KeyIndex kept;
    if (!kept.IsFor(keys)) kept.Build(keys);
    kept.keys_ = &keys;
    return kept;
  }

 private:
  KeyIndex() = default;

  // Same pointers and, as a text behind a pointer may have changed since, the
  // same bytes.
  bool IsFor(const std::vector<ConfigKeyView>& keys) const {
    if (names_.size() != keys.size()) return false;
    for (size_t i = 0; i < keys.size(); ++i) {
      const Name& n = names_[i];
      const ConfigKeyView& k = keys[i];
      if (n.section != k.section || n.key != k.key || n.keyText != k.key) return false;
      if (k.section != nullptr && n.sectionText != k.section) return false;
    }
    return true;
  }

  void Build(const std::vector<ConfigKeyView>& keys) {
    keys_ = &keys;
    names_.clear();
    sections_.clear();
    size_t size = 16;
    while (size < 4 * keys.size()) size *= 2;
    mask_ = size - 1;
    inSection_.assign(size, kEmpty);
    byName_.assign(size, kEmpty);
    for (size_t i = 0; i < keys.size(); ++i) {
      const ConfigKeyView& k = keys[i];
      names_.push_back({k.section, k.key, k.section ? k.section : "", k.key});
      // The first of equal entries wins, as a search from the top would.
      if (FindIn(k.section, k.key) == keys.size()) Insert(&inSection_, Hash(k.section, k.key), i);
      if (FindAnywhere(k.key) == keys.size()) Insert(&byName_, FoldedHash(k.key, kHashStart), i);
      if (k.section == nullptr) continue;
      bool seen = false;
      for (const char* s : sections_) seen = seen || SameName(s, k.section);
      if (!seen) sections_.push_back(k.section);
    }
  }

 public:

  static bool InSection(const ConfigKeyView& k, const char* section) {
    if (section == nullptr || k.section == nullptr) return section == k.section;
    return SameName(section, k.section);
  }

  // The index of `key` of `section` (null: the top), or keys.size().
  size_t FindIn(const char* section, const char* key) const {
    const std::vector<ConfigKeyView>& keys = *keys_;
    for (size_t slot = Hash(section, key) & mask_; inSection_[slot] != kEmpty; slot = (slot + 1) & mask_) {
      const ConfigKeyView& k = keys[inSection_[slot]];
      if (SameName(k.key, key) && InSection(k, section)) return inSection_[slot];
    }
    return keys.size();
  }

  // The first known key of that name in any section, or keys.size().
  size_t FindAnywhere(const char* key) const {
    const std::vector<ConfigKeyView>& keys = *keys_;
    for (size_t slot = FoldedHash(key, kHashStart) & mask_; byName_[slot] != kEmpty; slot = (slot + 1) & mask_) {
      if (SameName(keys[byName_[slot]].key, key)) return byName_[slot];
    }
    return keys.size();
  }

  // The known sections, each once, in the order of the keys.
  const std::vector<const char*>& Sections() const { return sections_; }

 private:
  static constexpr size_t kEmpty = SIZE_MAX;

  static uint32_t Hash(const char* section, const char* key) { return FoldedHash(key, SectionHash(section)); }

  void Insert(std::vector<size_t>* table, uint32_t hash, size_t index) {
    size_t slot = hash & mask_;
    while ((*table)[slot] != kEmpty) slot = (slot + 1) & mask_;
    (*table)[slot] = index;
  }

  // The names the index was made of, and their texts then.
  struct Name {
    const char* section;
    const char* key;
    std::string sectionText, keyText;
  };

  const std::vector<ConfigKeyView>* keys_ = nullptr;  // of the read in progress
  std::vector<Name> names_;
  size_t mask_ = 0;
  std::vector<size_t> inSection_, byName_;
  std::vector<const char*> sections_;
};

// The nearest known name to `name` among those offered, or null when none
// is near enough. Each name only has to beat the best so far, so most
// distances stop early.
class NearestName {
 public:
  explicit NearestName(const char* name) : name_(name), bestDistance_(NearEnough(name) + 1) {}
  void Offer(const char* candidate) {
    if (bestDistance_ == 0) return;
    int d = ConfigNameDistance(name_, candidate, bestDistance_ - 1);
    if (d < bestDistance_) {
      best_ = candidate;
      bestDistance_ = d;
    }
  }
  const char* Best() const { return best_; }

 private:
  const char* name_;
  const char* best_ = nullptr;
  int bestDistance_;
};

struct Checker {
  const char* path;
  const std::vector<ConfigKeyView>& keys;
  const KeyIndex& index;
  std::vector<long> lineOf;  // first line of each known key in the file, 0 when absent
  std::vector<ConfigProblem> problems;

  void Add(long line, const std::string& text) { problems.push_back({line, ConfigPlace(path, line) + text}); }

  std::string KeyLabel(const char* section, const char* key) { return SectionLabel(section) + " " + ConfigQuote(key); }

  void UnknownKey(const char* section, tagIniItem* item) {
    const char* name = B_IniItemGetName(item);
    const long line = B_IniItemGetLine(item);
    std::string text = KeyLabel(section, name) + ": unknown key, ignored";
    // Not known in this section, so any key of that name is of another one.
    const size_t elsewhere = index.FindAnywhere(name);
    if (elsewhere != keys.size()) {
      Add(line, text + " (it belongs in " + SectionLabel(keys[elsewhere].section) + ")");
      return;
    }
    NearestName near(name);
    for (const ConfigKeyView& k : keys)
      if (KeyIndex::InSection(k, section)) near.Offer(k.key);
    Add(line, near.Best() ? text + " (did you mean " + near.Best() + "?)" : text);
  }

  // "[Section] Key=value" of a problem line; made only for a problem, as
  // nearly every key of a file has none.
  std::string ValueLabel(const char* section, const ConfigKeyView& k, const char* value) {
    return KeyLabel(section, k.key) + "=" + ConfigQuote(value);
  }

  void CheckList(const char* section, const ConfigKeyView& k, const char* value, long line) {
    const char* p = value;
    bool first = true;
    double previous = 0;
    for (;;) {
      while (IsSeparator(*p)) ++p;
      if (*p == '\0') break;
      const char* end = p;
      while (*end != '\0' && !IsSeparator(*end)) ++end;
      std::string entry(p, end);
      if (!IsDecimal(p, end)) {
        Add(line, ValueLabel(section, k, value) + ": entry " + ConfigQuote(entry.c_str()) + " is not a number; " +
                      Num(strtod(entry.c_str(), nullptr)) + " is used for it");
      } else {
        double v = strtod(entry.c_str(), nullptr);
        if (k.ascending && !first && !(v > previous)) {
          Add(line, ValueLabel(section, k, value) + ": the entries must rise, but " + ConfigQuote(entry.c_str()) +
                        " follows " + Num(previous));
        }
        previous = v;
        first = false;
      }
      p = end;
    }
  }

  void CheckValue(const char* section, const ConfigKeyView& k, tagIniItem* item) {
    const char* value = B_IniItemGetValue(item);
    const long line = B_IniItemGetLine(item);
    if (value[0] == '\0') return;  // the default is filled in, as documented
    auto mistake = [&](const char* what) {
      Add(line, ValueLabel(section, k, value) + what + "; " + k.inForce + " is in force");
    };
    switch (k.kind) {
      case ConfigValueKind::Text:
        break;
      case ConfigValueKind::Whole:
        if (!IsWhole(value)) {
          mistake(": not a whole number");
        } else if (strtod(value, nullptr) != k.number) {
          mistake(": beyond what the station takes");
        }
        break;
      case ConfigValueKind::Real:
        if (!IsDecimal(value, value + strlen(value))) mistake(": not a number");
        break;
      case ConfigValueKind::YesNo:
        if (!SameName(value, "yes") && !SameName(value, "no")) mistake(": neither Yes nor No");
        break;
      case ConfigValueKind::List:
        CheckList(section, k, value, line);
        break;
    }
    if (!std::isnan(k.low) && (k.number < k.low || k.number > k.high)) {
      // The debug log has told this one in its own words since long before.
      Add(line, KeyLabel(section, k.key) + "=" + k.inForce + ": outside its meaningful range " + Num(k.low) +
                    " to " + Num(k.high) + ", kept as read");
      problems.back().logged = true;
    }
  }

  // The keys of one section (or of the top) in file order.
  void CheckItems(const char* section, tagIniDir* dir, const std::string& dirPath) {
    const long n = B_IniDirGetNumItems(dir);
    for (long i = 0; i < n; ++i) {
      tagIniItem* item = B_IniDirGetItem(dir, i);
      const long line = B_IniItemGetLine(item);
      if (line == 0) continue;  // added by this read, not written by anyone
      if (B_IniItemGetType(item) == B_INI_DIR) {
        if (section != nullptr) {
          Add(line, "[" + ConfigQuote((dirPath + "\\" + B_IniItemGetName(item)).c_str()) +
                        "]: unknown section, ignored with everything in it");
        } else {
          CheckSection(reinterpret_cast<tagIniDir*>(item));
        }
        continue;
      }
      if (B_IniItemGetType(item) != B_INI_KEY) continue;
      const size_t known = index.FindIn(section, B_IniItemGetName(item));
      if (known == keys.size()) {
        UnknownKey(section, item);
      } else if (lineOf[known] != 0) {
        Add(line, KeyLabel(section, keys[known].key) + ": repeated, ignored; the value of line " +
                      std::to_string(lineOf[known]) + " is in force");
      } else {
        lineOf[known] = line;
        CheckValue(section, keys[known], item);
      }
    }
  }

  void CheckSection(tagIniDir* dir) {
    const char* name = B_IniItemGetName(&dir->item);
    for (const char* s : index.Sections()) {
      if (SameName(s, name)) {
        CheckItems(s, dir, name);
        return;
      }
    }
    std::string text = "[" + ConfigQuote(name) + "]: unknown section, ignored with everything in it";
    NearestName near(name);
    for (const char* s : index.Sections()) near.Offer(s);
    Add(B_IniItemGetLine(&dir->item), near.Best() ? text + " (did you mean [" + near.Best() + "]?)" : text);
  }

  // Limits that split one reading into classes: each must lie on the right
  // side of the next, or a class is empty and another takes its readings.
  struct Order {
    const char* first;
    const char* second;
    bool rising;       // first below second; else first above second
    bool strict;       // equal is out of order too
    const char* what;  // what goes wrong when they are not
  };

  const ConfigKeyView* Find(const char* key, size_t* at) {
    *at = index.FindAnywhere(key);
    return *at == keys.size() ? nullptr : &keys[*at];
  }

  void CheckOrders() {
    static const Order kOrders[] = {
        {"Clear", "Cloudy", true, true, "the cloudy class is empty"},
        {"Cloudy", "Overcast", true, true, "the overcast class is empty"},
        {"Dry", "Wet", false, true, "the wet class is empty"},
        {"Wet", "Rain", false, true, "the rain class is empty"},
        {"Calm", "Windy", true, true, "the windy class is empty"},
        {"Windy", "VeryWindy", true, true, "the very windy class is empty"},
        {"Light", "Dark", true, true, "the light class is empty"},
        {"RHDry", "Normal", true, true, "the normal humidity class is empty"},
        {"Normal", "Humid", true, true, "the humid class is empty"},
        {"PressLow", "PressMed", true, true, "the normal pressure class is empty"},
        {"PressMed", "PressHigh", true, true, "the high pressure class is empty"},
        {"tempLow", "tempHigh", true, false, "the heater's goal jumps between them"},
    };
    for (const Order& o : kOrders) {
      size_t ia = 0, ib = 0;
      const ConfigKeyView* a = Find(o.first, &ia);
      const ConfigKeyView* b = Find(o.second, &ib);
      if (a == nullptr || b == nullptr || std::isnan(a->number) || std::isnan(b->number)) continue;
      if (lineOf[ia] == 0 && lineOf[ib] == 0) continue;  // both defaults: in order by design
      bool inOrder = o.rising ? (o.strict ? a->number < b->number : a->number <= b->number)
                              : (o.strict ? a->number > b->number : a->number >= b->number);
      if (inOrder) continue;
      const char* relation = o.rising ? (o.strict ? "is not below" : "is above")
                                      : (o.strict ? "is not above" : "is below");
      auto side = [&](const ConfigKeyView& k, size_t i) {
        return std::string(k.key) + "=" + k.inForce +
               (lineOf[i] != 0 ? " (line " + std::to_string(lineOf[i]) + ")" : std::string(" (default)"));
      };
      const long line = lineOf[ia] != 0 ? lineOf[ia] : lineOf[ib];
      Add(line, SectionLabel(a->section) + " " + side(*a, ia) + " " + relation + " " + side(*b, ib) + ": " + o.what);
    }
  }
};

}  // namespace

std::string ConfigPlace(const char* path, long line) {
  return line > 0 ? std::string(path) + ":" + std::to_string(line) + ": " : std::string(path) + ": ";
}

std::string ConfigQuote(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (out.size() == kQuoteMax) {
      out += "...";
      break;
    }
    unsigned char c = static_cast<unsigned char>(*p);
    // Plain ASCII only: a problem line ends up in the journal, in a one-line
    // file and in JSON, none of which takes a stray control or half a character.
    out += (c < 0x20 || c >= 0x7f) ? '?' : static_cast<char>(c);
  }
  return out;
}

int ConfigNameDistance(const char* a, const char* b, int cap) {
  const size_t n = strlen(a), m = strlen(b);
  if (static_cast<long>(n > m ? n - m : m - n) > cap) return cap + 1;
  // ASCII lower case of every byte, looked up rather than worked out in the
  // inner loop.
  struct Lower {
    unsigned char of[256];
    Lower() {
      for (int c = 0; c < 256; ++c) of[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  };
  static const Lower lower;
  // Two rows and b in lower case on the stack for any name of a sound file;
  // a longer one (a pasted line) on the heap.
  constexpr size_t kRoom = 64;
  int rowRoom[kRoom + 1], nextRoom[kRoom + 1];
  unsigned char bRoom[kRoom];
  std::vector<int> rowHeap, nextHeap;
  std::vector<unsigned char> bHeap;
  int* row = rowRoom;
  int* next = nextRoom;
  unsigned char* lb = bRoom;
  if (m > kRoom) {
    rowHeap.resize(m + 1);
    nextHeap.resize(m + 1);
    bHeap.resize(m);
    row = rowHeap.data();
    next = nextHeap.data();
    lb = bHeap.data();
  }
  for (size_t j = 0; j < m; ++j) lb[j] = lower.of[static_cast<unsigned char>(b[j])];
  // A cell further than the cap off the diagonal is always further than the
  // cap: only the band around it is worked out, a few cells a row (every
  // unknown name is measured against each known one). Cells outside it are
  // `far`; any distance past the cap comes out as more than the cap.
  const int far = cap + 1;
  const size_t band = static_cast<size_t>(cap);
  for (size_t j = 0; j <= m; ++j) row[j] = j < static_cast<size_t>(far) ? static_cast<int>(j) : far;
  for (size_t i = 1; i <= n; ++i) {
    const size_t lo = i > band ? i - band : 1;
    const size_t hi = std::min(m, i + band);
    next[lo - 1] = lo == 1 && i < static_cast<size_t>(far) ? static_cast<int>(i) : far;
    int best = next[lo - 1];
    const unsigned char ca = lower.of[static_cast<unsigned char>(a[i - 1])];
    for (size_t j = lo; j <= hi; ++j) {
      int d = row[j - 1] + (ca != lb[j - 1]);
      const int step = (row[j] < next[j - 1] ? row[j] : next[j - 1]) + 1;
      if (step < d) d = step;
      next[j] = d;
      if (d < best) best = d;
    }
    if (hi < m) next[hi + 1] = far;
    if (best > cap) return far;
    std::swap(row, next);
  }
  return std::min(row[m], far);
}

std::vector<ConfigProblem> CheckConfigTree(tagIniFile* file, const char* path, const std::vector<ConfigKeyView>& keys) {
  Checker c{path, keys, KeyIndex::Of(keys), std::vector<long>(keys.size(), 0), {}};
  c.CheckItems(nullptr, B_IniFileGetRootDir(file), "");
  c.CheckOrders();
  std::stable_sort(c.problems.begin(), c.problems.end(),
                   [](const ConfigProblem& a, const ConfigProblem& b) { return a.line < b.line; });
  return c.problems;
}
