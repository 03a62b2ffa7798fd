// libFuzzer entry point: the fuzzer's bytes as what a client sends
// plim-alpaca, read by its request reader whole and in pieces of a size the
// first byte picks, as the network hands them over. Both reads must come to
// the same end: the same request (method, target, path, body, where it ends)
// or the same error, or both still waiting for more; a body is never larger
// than the limit, an error is a 400, 413 or 505, and nothing is read past
// the input. Not part of the default build: scripts/fuzz.sh builds it
// (-DPLIM_FUZZ=ON with clang) and runs it on the requests in seeds/http.
//
//   build/fuzz/fuzz/http_fuzz -max_total_time=60 CORPUS_DIR
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "alpaca/http_request.h"

namespace {

void Require(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "http_fuzz: %s\n", what);
    abort();
  }
}

// As the server does: a head that announces a body is fed again at once.
ParseStatus FeedAll(RequestParser* p, const std::string& in, HttpRequest* req) {
  for (;;) {
    ParseStatus s = p->Feed(in, req);
    if (s != ParseStatus::kHeadDone) return s;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 97;
  const std::string all(reinterpret_cast<const char*>(data) + 1, size - 1);

  RequestParser whole;
  HttpRequest a;
  const ParseStatus sa = FeedAll(&whole, all, &a);

  RequestParser pieces;
  HttpRequest b;
  std::string in;
  ParseStatus sb = ParseStatus::kNeedMore;
  for (size_t i = 0; i < all.size() && sb == ParseStatus::kNeedMore; i += step) {
    in.append(all, i, step);
    sb = FeedAll(&pieces, in, &b);
  }

  Require(sa == sb, "the whole input and its pieces end differently");
  if (sa == ParseStatus::kError) {
    const int status = whole.errorStatus();
    Require(status == 400 || status == 413 || status == 505, "an error status other than 400/413/505");
    Require(status == pieces.errorStatus(), "the pieces fail with another status");
    Require(!whole.errorReason().empty(), "an error without its reason");
  }
  if (sa == ParseStatus::kDone) {
    Require(whole.consumed() <= all.size() && whole.consumed() == pieces.consumed(),
            "the request ends at another byte in pieces");
    Require(a.method == b.method && a.target == b.target && a.path == b.path && a.body == b.body &&
                a.keepAlive == b.keepAlive && a.headers == b.headers,
            "the pieces read another request");
    Require(a.body.size() <= kMaxBodyBytes, "a body past the limit");
    Require(!a.method.empty() && !a.target.empty() && a.target[0] == '/', "a request without its line");
  }
  return 0;
}
