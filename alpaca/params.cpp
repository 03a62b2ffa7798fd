/*
 * Splits a query string or form body into decoded name and value pairs, and converts such texts to
 * numbers and booleans. Parse fills the list that Find scans, so it must run first, and the case
 * rule given to it governs the later lookups. The converters stand apart from the class: a caller
 * finds a text, then converts it, and on false their output is left untouched.
 */
#include "alpaca/params.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works on the half-open range from..to of the whole text, so an escape cut short by the end of
// its own part fails even when more text follows: in "a=%4&b=1" the range of the first value ends
// after the 4.
bool Decode(const std::string& in, size_t from, size_t to, std::string* out) {
  out->clear();
  for (size_t i = from; i < to; ++i) {
    char c = in[i];
    if (c == '+') {
      out->push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= to) return false;
      int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  return true;
}

}  // namespace

bool AlpacaParams::Parse(const std::string& text, Names names, std::string* why) {
  items_.clear();
  names_ = names;
  size_t start = 0;
  // The <= lets an empty last part be seen and still ends the loop, since start becomes size + 1
  // after it. Empty parts, as in "a=1&&b=2", are skipped and do not count toward the limit.
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) {
      if (items_.size() >= kMaxParams) {
        *why = "more than " + std::to_string(kMaxParams) + " parameters";
        items_.clear();
        return false;
      }
      size_t eq = text.find('=', start);
      // A '=' beyond this part belongs to a later one: in "a&b=1" it is found at 3, past the end
      // at 1, so a gets an empty value.
      if (eq == std::string::npos || eq > end) eq = end;
      std::string name, value;
      if (!Decode(text, start, eq, &name) ||
          (eq < end && !Decode(text, eq + 1, end, &value))) {
        *why = "a broken percent escape in the parameters";
        items_.clear();
        return false;
      }
      items_.emplace_back(std::move(name), std::move(value));
    }
    start = end + 1;
  }
  return true;
}

bool AlpacaParams::Find(const std::string& name, std::string* value) const {
  for (const auto& item : items_) {
    const bool same = names_ == kExactCase ? item.first == name
                                           : item.first.size() == name.size() &&
                                                 strcasecmp(item.first.c_str(), name.c_str()) == 0;
    if (same) {
      *value = item.second;
      return true;
    }
  }
  return false;
}

bool ParseUint32(const std::string& text, uint32_t* out) {
  // Ten digits at most keep v below 10^10, so the sum cannot wrap before the range test:
  // 4294967296 passes the loop and is refused there.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseBool(const std::string& text, bool* out) {
  // strcasecmp stops at a zero byte, which %00 can put into a value; the size test refuses "true"
  // with anything after it.
  if (strcasecmp(text.c_str(), "true") == 0 && text.size() == 4) {
    *out = true;
    return true;
  }
  if (strcasecmp(text.c_str(), "false") == 0 && text.size() == 5) {
    *out = false;
    return true;
  }
  return false;
}

bool ParseDouble(const std::string& text, double* out) {
  if (text.empty() || text.size() > 64) return false;
  errno = 0;
  char* end = nullptr;
  double v = strtod(text.c_str(), &end);
  // A value too large, such as 1e999, sets errno; text left over moves end short of the size;
  // "inf" and "nan" parse without error and are caught by isfinite.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}
