#include "station/config_check.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

bool SameName(const char* a, const char* b) { return B_stricmp(a, b) == 0; }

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

struct Checker {
  const char* path;
  const std::vector<ConfigKeyView>& keys;
  std::vector<long> lineOf;  // first line of each known key in the file, 0 when absent
  std::vector<ConfigProblem> problems;

  void Add(long line, const std::string& text) { problems.push_back({line, ConfigPlace(path, line) + text}); }

  std::string KeyLabel(const char* section, const char* key) { return SectionLabel(section) + " " + ConfigQuote(key); }

  // The nearest known name among `names`, or null when none is near enough.
  const char* Nearest(const char* name, const std::vector<const char*>& names) {
    const int cap = NearEnough(name);
    const char* best = nullptr;
    int bestDistance = cap + 1;
    for (const char* n : names) {
      int d = ConfigNameDistance(name, n, cap);
      if (d < bestDistance) {
        best = n;
        bestDistance = d;
      }
    }
    return best;
  }

  std::vector<const char*> Sections() {
    std::vector<const char*> out;
    for (const ConfigKeyView& k : keys) {
      if (k.section == nullptr) continue;
      bool seen = false;
      for (const char* s : out) seen = seen || SameName(s, k.section);
      if (!seen) out.push_back(k.section);
    }
    return out;
  }

  bool InSection(const ConfigKeyView& k, const char* section) {
    if (section == nullptr || k.section == nullptr) return section == k.section;
    return SameName(section, k.section);
  }

  void UnknownKey(const char* section, tagIniItem* item) {
    const char* name = B_IniItemGetName(item);
    const long line = B_IniItemGetLine(item);
    std::string text = KeyLabel(section, name) + ": unknown key, ignored";
    for (const ConfigKeyView& k : keys) {
      if (!InSection(k, section) && SameName(name, k.key)) {
        Add(line, text + " (it belongs in " + SectionLabel(k.section) + ")");
        return;
      }
    }
    std::vector<const char*> names;
    for (const ConfigKeyView& k : keys)
      if (InSection(k, section)) names.push_back(k.key);
    const char* near = Nearest(name, names);
    Add(line, near ? text + " (did you mean " + near + "?)" : text);
  }

  void CheckList(const std::string& label, const ConfigKeyView& k, const char* value, long line) {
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
        Add(line, label + ": entry " + ConfigQuote(entry.c_str()) + " is not a number; " +
                      Num(strtod(entry.c_str(), nullptr)) + " is used for it");
      } else {
        double v = strtod(entry.c_str(), nullptr);
        if (k.ascending && !first && !(v > previous)) {
          Add(line, label + ": the entries must rise, but " + ConfigQuote(entry.c_str()) + " follows " +
                        Num(previous));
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
    const std::string label = KeyLabel(section, k.key) + "=" + ConfigQuote(value);
    const std::string inForce = "; " + k.inForce + " is in force";
    switch (k.kind) {
      case ConfigValueKind::Text:
        break;
      case ConfigValueKind::Whole:
        if (!IsWhole(value)) {
          Add(line, label + ": not a whole number" + inForce);
        } else if (strtod(value, nullptr) != k.number) {
          Add(line, label + ": beyond what the station takes" + inForce);
        }
        break;
      case ConfigValueKind::Real:
        if (!IsDecimal(value, value + strlen(value))) Add(line, label + ": not a number" + inForce);
        break;
      case ConfigValueKind::YesNo:
        if (!SameName(value, "yes") && !SameName(value, "no"))
          Add(line, label + ": neither Yes nor No" + inForce);
        break;
      case ConfigValueKind::List:
        CheckList(label, k, value, line);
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
      size_t known = keys.size();
      for (size_t j = 0; j < keys.size() && known == keys.size(); ++j)
        if (InSection(keys[j], section) && SameName(B_IniItemGetName(item), keys[j].key)) known = j;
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
    for (const char* s : Sections()) {
      if (SameName(s, name)) {
        CheckItems(s, dir, name);
        return;
      }
    }
    std::string text = "[" + ConfigQuote(name) + "]: unknown section, ignored with everything in it";
    const char* near = Nearest(name, Sections());
    Add(B_IniItemGetLine(&dir->item), near ? text + " (did you mean [" + near + "]?)" : text);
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

  const ConfigKeyView* Find(const char* key, size_t* index) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (SameName(keys[i].key, key)) {
        *index = i;
        return &keys[i];
      }
    }
    return nullptr;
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
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<int> row(m + 1), next(m + 1);
  for (size_t j = 0; j <= m; ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; ++i) {
    next[0] = static_cast<int>(i);
    int best = next[0];
    for (size_t j = 1; j <= m; ++j) {
      int cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + cost});
      best = std::min(best, next[j]);
    }
    if (best > cap) return cap + 1;
    row.swap(next);
  }
  return std::min(row[m], cap + 1);
}

std::vector<ConfigProblem> CheckConfigTree(tagIniFile* file, const char* path, const std::vector<ConfigKeyView>& keys) {
  Checker c{path, keys, std::vector<long>(keys.size(), 0), {}};
  c.CheckItems(nullptr, B_IniFileGetRootDir(file), "");
  c.CheckOrders();
  std::stable_sort(c.problems.begin(), c.problems.end(),
                   [](const ConfigProblem& a, const ConfigProblem& b) { return a.line < b.line; });
  return c.problems;
}
