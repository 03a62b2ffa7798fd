// One HTTP/1.x request read from a stranger, strictly: the framing is taken
// only when it is unambiguous (one Content-Length, or Transfer-Encoding
// exactly "chunked", never both), so a front proxy and this server can never
// disagree on where a request ends. Anything else is an error that ends the
// connection.
#ifndef PLIM_ALPACA_HTTP_REQUEST_H
#define PLIM_ALPACA_HTTP_REQUEST_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Request line and headers together; Alpaca requests are a few hundred bytes.
constexpr size_t kMaxHeadBytes = 8 * 1024;
constexpr size_t kMaxHeaders = 64;
// Alpaca forms are a few dozen bytes.
constexpr size_t kMaxBodyBytes = 8 * 1024;
// Chunk sizes and extensions around a body of at most kMaxBodyBytes.
constexpr size_t kMaxChunkedOverheadBytes = 2 * 1024;

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded, without the query
  int minorVersion = 1;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool keepAlive = true;
  bool expectContinue = false;
  std::string remoteAddress;

  // The first value of the named header (any case); empty when absent.
  std::string header(const char* name) const;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;

  void set_content(std::string text, const char* type) {
    body = std::move(text);
    contentType = type;
  }
  void set_header(const char* name, std::string value) { headers.emplace_back(name, std::move(value)); }
};

enum class ParseStatus { kNeedMore, kHeadDone, kDone, kError };

// Reads one request from the start of a connection's input as it grows.
// Feed it the whole buffer each time; it remembers how far it looked.
class RequestParser {
 public:
  void Reset();

  // kHeadDone once (the head is whole, the body still to come: the caller
  // may answer "100 Continue"), then kNeedMore until kDone or kError. After
  // kDone, `consumed()` bytes of `in` belong to this request; after kError,
  // `errorStatus()` and `errorReason()` say what to answer before closing.
  ParseStatus Feed(const std::string& in, HttpRequest* req);

  size_t consumed() const { return consumed_; }
  int errorStatus() const { return errorStatus_; }
  const std::string& errorReason() const { return errorReason_; }
  bool headDone() const { return state_ != State::kHead; }

 private:
  enum class State { kHead, kFixedBody, kChunkSize, kChunkData, kTrailer, kDone };

  ParseStatus Fail(int status, const char* reason);
  ParseStatus ParseHead(const std::string& in, size_t end, HttpRequest* req);
  ParseStatus ParseChunked(const std::string& in, HttpRequest* req);

  State state_ = State::kHead;
  size_t scan_ = 0;       // where the search for the end of the head goes on
  size_t bodyStart_ = 0;  // first byte after the head
  size_t pos_ = 0;        // chunked: first byte not yet taken
  size_t length_ = 0;     // fixed body length, or the current chunk's
  size_t consumed_ = 0;
  int errorStatus_ = 0;
  std::string errorReason_;
};

#endif
