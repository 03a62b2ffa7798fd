/*
 * Reads one HTTP request out of a connection's growing buffer, as a state machine that can stop at
 * any byte and go on at the next call. Feed gathers the head line by line and hands it to
 * ParseHead, which fills in the request and picks the framing: no body, a fixed length, or chunks,
 * which ParseChunked decodes. Positions are offsets into the caller's buffer, so its front must
 * stay in place until the request is done; the caller then drops consumed() bytes and calls Reset.
 * Give each request a fresh HttpRequest, since chunks are appended to its body.
 */
#include "alpaca/http_request.h"

#include <strings.h>

#include <cstring>

namespace {

// A chunk-size line: up to 16 hex digits and a short extension.
constexpr size_t kMaxChunkLine = 256;
// Content-Length digits: more than any body this server takes, fewer than
// overflow 64 bits.
constexpr size_t kMaxLengthDigits = 18;

bool IsTchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also finds the terminating zero of the set, so a NUL byte has to be ruled out
  // separately.
  return strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Field values: visible bytes, spaces and tabs; no other control byte.
bool IsFieldByte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The sizes are compared first because strcasecmp stops at a NUL, which a std::string may hold in
// its middle.
bool EqualsNoCase(const std::string& a, const char* b) {
  return a.size() == strlen(b) && strcasecmp(a.c_str(), b) == 0;
}

// Returns -1 for anything else, which ParseChunked relies on to find the end of the size digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once, so "%2541" becomes "%41" and stays so. A '+' is kept as it is.
bool PercentDecode(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    // Two digits must follow: in "a%4" the sign is at 1 and 1 + 2 reaches the size 3, so it is
    // refused.
    if (i + 2 >= in.size()) return false;
    int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
    // %00 is refused as well, as a NUL would cut the path short wherever it is used as a C string.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Comma-separated tokens of a header value, each trimmed.
template <typename F>
void EachToken(const std::string& value, F f) {
  size_t start = 0;
  // With <= an empty value still gives one empty token, as does a trailing comma; callers must put
  // up with those.
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    size_t a = start, b = end;
    while (a < b && IsSpace(value[a])) ++a;
    while (b > a && IsSpace(value[b - 1])) --b;
    f(value.substr(a, b - a));
    start = end + 1;
  }
}

}  // namespace

// An absent field and one with an empty value look the same to the caller.
std::string HttpRequest::header(const char* name) const {
  for (const auto& h : headers) {
    if (EqualsNoCase(h.first, name)) return h.second;
  }
  return std::string();
}

void RequestParser::Reset() { *this = RequestParser(); }

// The nonzero status is what makes the error last: state kDone alone would let the next Feed
// report success.
ParseStatus RequestParser::Fail(int status, const char* reason) {
  errorStatus_ = status;
  errorReason_ = reason;
  state_ = State::kDone;
  return ParseStatus::kError;
}

ParseStatus RequestParser::Feed(const std::string& in, HttpRequest* req) {
  if (errorStatus_ != 0) return ParseStatus::kError;
  if (state_ == State::kHead) {
    // Line by line: every line ends in CRLF, the head in an empty line.
    // Empty lines before the request line are skipped, as clients may send
    // one after a body.
    while (true) {
      // scan_ stays at the start of the unfinished line, so lines already checked are not searched
      // again.
      size_t lf = in.find('\n', scan_);
      if (lf == std::string::npos) break;
      if (lf == 0 || in[lf - 1] != '\r') return Fail(400, "A line of the request ends without CR");
      const bool empty = lf == scan_ + 1;
      // While the head is being read, bodyStart_ marks where the head begins. Moving it past stray
      // empty lines keeps them out of the size limit.
      if (empty && scan_ == bodyStart_) {
        scan_ = bodyStart_ = lf + 1;  // a stray CRLF before the request line
        continue;
      }
      scan_ = lf + 1;
      if (scan_ - bodyStart_ > kMaxHeadBytes) return Fail(400, "Request head too large");
      if (empty) {
        ParseStatus s = ParseHead(in, lf + 1, req);
        if (s != ParseStatus::kHeadDone) return s;
        // ParseHead reports kHeadDone for a request without a body too; it is turned into kDone
        // here, so the caller does not wait for more.
        if (state_ == State::kDone) return ParseStatus::kDone;
        return ParseStatus::kHeadDone;
      }
    }
    // The same limit for a line that has not ended yet; without it the buffer could grow for as
    // long as no newline came.
    if (in.size() - bodyStart_ > kMaxHeadBytes) return Fail(400, "Request head too large");
    return ParseStatus::kNeedMore;
  }
  if (state_ == State::kFixedBody) {
    // Bytes past the length are left alone: they belong to the next request on the connection.
    if (in.size() - bodyStart_ < length_) return ParseStatus::kNeedMore;
    req->body.assign(in, bodyStart_, length_);
    consumed_ = bodyStart_ + length_;
    state_ = State::kDone;
    return ParseStatus::kDone;
  }
  if (state_ == State::kDone) return ParseStatus::kDone;
  return ParseChunked(in, req);
}

// The head is in[bodyStart_ .. end): request line, fields, empty line.
ParseStatus RequestParser::ParseHead(const std::string& in, size_t end, HttpRequest* req) {
  const size_t headStart = bodyStart_;
  // Cannot fail, since Feed calls this only after finding the CRLF of the empty line.
  size_t lineEnd = in.find("\r\n", headStart);
  const std::string line = in.substr(headStart, lineEnd - headStart);

  // method SP target SP HTTP/1.x, one space each.
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
  // Exactly two spaces, neither part before them empty. In "GET /a HTTP/1.1" they are at 3 and 6;
  // a doubled space makes sp2 equal sp1 + 1.
  if (sp1 == std::string::npos || sp2 == std::string::npos || sp1 == 0 || sp2 == sp1 + 1 ||
      line.find(' ', sp2 + 1) != std::string::npos) {
    return Fail(400, "Malformed request line");
  }
  req->method = line.substr(0, sp1);
  req->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = line.substr(sp2 + 1);
  for (unsigned char c : req->method) {
    if (!IsTchar(c)) return Fail(400, "Malformed request method");
  }
  for (unsigned char c : req->target) {
    if (c <= 0x20 || c == 0x7f) return Fail(400, "Malformed request target");
  }
  if (version == "HTTP/1.1") {
    req->minorVersion = 1;
  } else if (version == "HTTP/1.0") {
    req->minorVersion = 0;
  } else if (version.size() == 8 && version.compare(0, 5, "HTTP/") == 0 && isdigit(version[5]) &&
             version[6] == '.' && isdigit(version[7])) {
    return Fail(505, "Only HTTP/1.0 and HTTP/1.1 are served");
  } else {
    return Fail(400, "Malformed HTTP version");
  }
  if (req->target.empty() || req->target[0] != '/') {
    return Fail(400, "The request target must be a path");
  }
  // The query is cut off before decoding, so an escaped %3F stays part of the path.
  if (!PercentDecode(req->target.substr(0, req->target.find('?')), &req->path)) {
    return Fail(400, "A broken percent escape in the path");
  }

  // Header fields: a token, a colon straight after it, a value of visible
  // bytes. No folded lines: each would be a second way to read the head.
  req->headers.clear();
  size_t pos = lineEnd + 2;
  while (pos + 2 <= end && !(in[pos] == '\r' && in[pos + 1] == '\n')) {
    size_t eol = in.find("\r\n", pos);
    if (IsSpace(in[pos])) return Fail(400, "Folded header lines are not taken");
    size_t colon = pos;
    while (colon < eol && IsTchar(static_cast<unsigned char>(in[colon]))) ++colon;
    // The scan stops at the first byte that is not a token character, so a space before the colon
    // ends up here as an error.
    if (colon == pos || colon == eol || in[colon] != ':') {
      return Fail(400, "Malformed header field name (no space before the colon)");
    }
    size_t a = colon + 1, b = eol;
    while (a < b && IsSpace(in[a])) ++a;
    while (b > a && IsSpace(in[b - 1])) --b;
    // Lines are split at CRLF, so a lone CR would still be inside the value; this check refuses
    // it.
    for (size_t i = a; i < b; ++i) {
      if (!IsFieldByte(static_cast<unsigned char>(in[i]))) {
        return Fail(400, "A control byte in a header field");
      }
    }
    if (req->headers.size() >= kMaxHeaders) return Fail(400, "Too many header fields");
    req->headers.emplace_back(in.substr(pos, colon - pos), in.substr(a, b - a));
    pos = eol + 2;
  }
  // From here on bodyStart_ is the first byte of the body, and the body limits count from it.
  bodyStart_ = end;

  // Framing: one Content-Length, or chunked alone.
  std::string length, encoding;
  int lengths = 0, encodings = 0, hosts = 0;
  req->keepAlive = req->minorVersion == 1;
  for (const auto& h : req->headers) {
    if (EqualsNoCase(h.first, "Content-Length")) {
      // Digits only, so signs and lists such as "5, 5" are refused. At most 18 digits also keeps
      // strtoull below from overflowing.
      if (h.second.empty() || h.second.size() > kMaxLengthDigits ||
          h.second.find_first_not_of("0123456789") != std::string::npos) {
        return Fail(400, "Malformed Content-Length");
      }
      // Repeats are compared as text: "5" twice passes, "5" and "05" conflict.
      if (lengths++ > 0 && h.second != length) return Fail(400, "Conflicting Content-Length");
      length = h.second;
    } else if (EqualsNoCase(h.first, "Transfer-Encoding")) {
      ++encodings;
      encoding = h.second;
    } else if (EqualsNoCase(h.first, "Host")) {
      ++hosts;
    } else if (EqualsNoCase(h.first, "Connection")) {
      // HTTP/1.1 starts out as keep-alive and HTTP/1.0 as close. In 1.1 the keep-alive token
      // changes nothing, so "close" holds wherever it stands in the list.
      EachToken(h.second, [req](const std::string& t) {
        if (EqualsNoCase(t, "close")) req->keepAlive = false;
        if (EqualsNoCase(t, "keep-alive") && req->minorVersion == 0) req->keepAlive = true;
      });
    } else if (EqualsNoCase(h.first, "Expect")) {
      req->expectContinue = req->minorVersion == 1 && EqualsNoCase(h.second, "100-continue");
    }
  }
  if (hosts > 1) return Fail(400, "More than one Host");
  if (encodings > 0) {
    if (lengths > 0) return Fail(400, "Both Content-Length and Transfer-Encoding");
    if (req->minorVersion == 0) return Fail(400, "Transfer-Encoding in an HTTP/1.0 request");
    if (encodings > 1 || !EqualsNoCase(encoding, "chunked")) {
      return Fail(400, "Only Transfer-Encoding: chunked is taken");
    }
    state_ = State::kChunkSize;
    pos_ = bodyStart_;
    return ParseStatus::kHeadDone;
  }
  length_ = lengths > 0 ? static_cast<size_t>(strtoull(length.c_str(), nullptr, 10)) : 0;
  // Refused on the declared length, before the caller is told to go on and read the body.
  if (length_ > kMaxBodyBytes) return Fail(413, "Request body too large");
  if (length_ == 0) {
    // No body at all, as a PUT with neither header has: an empty form.
    consumed_ = bodyStart_;
    state_ = State::kDone;
    // There is no body to wait for, so no "100 Continue" is due.
    req->expectContinue = false;
    return ParseStatus::kHeadDone;
  }
  state_ = State::kFixedBody;
  return ParseStatus::kHeadDone;
}

// Each pass takes one whole piece (a size line, a chunk with its CRLF, or a trailer line) and
// moves pos_ past it. When a piece is incomplete pos_ stays put, and the next call starts on it
// again.
ParseStatus RequestParser::ParseChunked(const std::string& in, HttpRequest* req) {
  while (true) {
    // Limits the raw bytes, which the body limit does not see. A one-byte chunk takes 6 bytes, so
    // 1707 of them make 10242, over the limit of 10240, with just 1707 bytes of body.
    if (pos_ - bodyStart_ > kMaxBodyBytes + kMaxChunkedOverheadBytes) {
      return Fail(413, "Request body too large");
    }
    if (state_ == State::kChunkData) {
      if (in.size() < pos_ + length_ + 2) return ParseStatus::kNeedMore;
      if (in[pos_ + length_] != '\r' || in[pos_ + length_ + 1] != '\n') {
        return Fail(400, "A chunk does not end where its size says");
      }
      req->body.append(in, pos_, length_);
      pos_ += length_ + 2;
      state_ = State::kChunkSize;
      continue;
    }
    size_t lf = in.find('\n', pos_);
    if (lf == std::string::npos) {
      if (in.size() - pos_ > kMaxChunkLine) return Fail(400, "Malformed chunk size");
      return ParseStatus::kNeedMore;
    }
    // lf == pos_ comes first, as in[lf - 1] would then lie before this line.
    if (lf == pos_ || in[lf - 1] != '\r' || lf - pos_ > kMaxChunkLine) {
      return Fail(400, "Malformed chunk line");
    }
    const size_t lineEnd = lf - 1;
    if (state_ == State::kTrailer) {
      // The empty line is needed even without trailers: a body ends in "0", CRLF, CRLF. Trailer
      // fields are checked and dropped, not added to the headers.
      if (lineEnd == pos_) {
        consumed_ = lf + 1;
        state_ = State::kDone;
        return ParseStatus::kDone;
      }
      for (size_t i = pos_; i < lineEnd; ++i) {
        if (!IsFieldByte(static_cast<unsigned char>(in[i]))) return Fail(400, "Malformed trailer");
      }
      pos_ = lf + 1;
      continue;
    }
    // chunk-size [; extension]
    size_t i = pos_;
    size_t size = 0;
    while (i < lineEnd && HexValue(in[i]) >= 0) {
      size = size * 16 + static_cast<size_t>(HexValue(in[i]));
      // Tested after each digit, so `size` cannot overflow however many follow. "2001" runs 2, 32,
      // 512, 8193 and fails at the last.
      if (size > kMaxBodyBytes) return Fail(413, "Request body too large");
      ++i;
    }
    if (i == pos_ || (i < lineEnd && in[i] != ';')) return Fail(400, "Malformed chunk size");
    for (; i < lineEnd; ++i) {
      if (!IsFieldByte(static_cast<unsigned char>(in[i]))) return Fail(400, "Malformed chunk size");
    }
    // The limit for all chunks together: two of 5000 bytes each pass the check above, but the
    // second brings the sum to 10000 and is refused before its data is awaited.
    if (req->body.size() + size > kMaxBodyBytes) return Fail(413, "Request body too large");
    pos_ = lf + 1;
    if (size == 0) {
      state_ = State::kTrailer;
    } else {
      length_ = size;
      state_ = State::kChunkData;
    }
  }
}
