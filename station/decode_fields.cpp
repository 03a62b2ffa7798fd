// The three values of an answer block, and conversions that stay defined
// whatever bytes the unit or the line delivers.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "station/decode.h"

namespace {

// strtoll saturates at the long long range, which is wider than int.
long long ParseWide(const char* text) { return strtoll(text, nullptr, 10); }

}  // namespace

int ParseIntField(const char* text) { return ClampToInt(ParseWide(text)); }

long ParseLongField(const char* text) { return ClampToLong(ParseWide(text)); }

int ParseRealField(const char* text, double* out) {
  char* end = nullptr;
  double v = strtod(text, &end);
  if (end == text || !std::isfinite(v)) return 0;
  *out = v;
  return 1;
}

void ReadAnswerBlock(const char* bytes, AnswerBlock* out) {
  *out = AnswerBlock();
  out->bytes = reinterpret_cast<const unsigned char*>(bytes);
  out->code = bytes[1];
  out->sub = bytes[2];
  // Blocks are not terminated and may hold zero bytes: parse private copies.
  memcpy(out->field, bytes + 3, kBlockLen - 3);
  memcpy(out->longField, bytes + 2, kBlockLen - 2);
  out->value = ParseIntField(out->field);
  out->longValue = ParseLongField(out->longField);
  out->present = out->value != kAbsentMarker;
}
