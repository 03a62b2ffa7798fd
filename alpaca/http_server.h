// The HTTP server under the Alpaca routes: the library's request parsing,
// with this program's own connection handling around it, so that no client
// (silent, dripping bytes, sending megabytes, opening hundreds of
// connections) can hold the server or grow it without bound.
#ifndef PLIM_ALPACA_HTTP_SERVER_H
#define PLIM_ALPACA_HTTP_SERVER_H

#include <httplib.h>

#include <cstddef>

struct HttpLimits {
  // Connections served at once; more than the few programs and browsers of
  // an observatory, few enough that a flood makes no more threads.
  size_t workers = 16;
  // Accepted connections waiting for a worker; beyond, new ones are closed.
  size_t queued = 64;
  // A client on the network sends each part of its request within this;
  // a silent one gives its worker back.
  int readTimeoutMs = 5000;
  int writeTimeoutMs = 5000;
  // An idle kept-alive connection holds a worker this long at most.
  int keepAliveIdleMs = 3000;
  size_t keepAliveRequests = 100;
  // A whole request and its answer: a client dripping a byte at a time
  // within the read time-out still loses its worker after this.
  int requestDeadlineMs = 15000;
  // A whole connection, however many requests it carries.
  int connectionDeadlineMs = 60000;
  // Request line, headers and body together, read from the socket.
  size_t maxRequestBytes = 64 * 1024;
  // Alpaca forms are a few dozen bytes.
  size_t maxBodyBytes = 8 * 1024;
};

class HardenedHttpServer : public httplib::Server {
 public:
  explicit HardenedHttpServer(const HttpLimits& limits);

  const HttpLimits& limits() const { return limits_; }

 private:
  bool process_and_close_socket(socket_t sock) override;

  HttpLimits limits_;
};

#endif
