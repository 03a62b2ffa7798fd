// The parameters of an Alpaca request: a query string (GET), whose names
// match in any case, or a form body (PUT), whose names match only as the
// Alpaca reference spells them. Values are kept as sent.
#ifndef PLIM_ALPACA_PARAMS_H
#define PLIM_ALPACA_PARAMS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// More than any Alpaca member takes (three at most, with the two ids); a
// request with more is refused before anything looks at them.
constexpr size_t kMaxParams = 64;

class AlpacaParams {
 public:
  enum Names { kAnyCase, kExactCase };

  // Parses "a=1&b=x%20y" (+ for space). False, with `why`, on more than
  // kMaxParams parameters or a broken percent escape.
  bool Parse(const std::string& text, Names names, std::string* why);

  // The first value of `name`, matched as Parse was told; false when absent.
  bool Find(const std::string& name, std::string* value) const;

  size_t size() const { return items_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
  Names names_ = kAnyCase;
};

// A whole decimal number 0 to 4294967295, as Alpaca sends its ids.
bool ParseUint32(const std::string& text, uint32_t* out);

// "true" or "false" in any case, as the ASCOM clients send booleans.
bool ParseBool(const std::string& text, bool* out);

// A finite decimal number.
bool ParseDouble(const std::string& text, double* out);

#endif
