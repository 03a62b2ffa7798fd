// The HTTP server under the Alpaca routes: one thread, one epoll set, every
// connection a small record. No client, silent, dripping bytes, sending
// megabytes or opening thousands of connections, can hold the server: each
// address gets a bounded share of the connections, each request a deadline
// for its head and body, and when the table (or the address's share) is full
// the connection that has waited longest for its request makes room for the
// newcomer.
#ifndef PLIM_ALPACA_HTTP_SERVER_H
#define PLIM_ALPACA_HTTP_SERVER_H

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "alpaca/http_request.h"

struct HttpLimits {
  // Connections at once, whatever their source: far more than an
  // observatory's programs and browsers; each costs a socket and a few
  // hundred bytes here. Also bounded by the descriptors the system gives.
  size_t maxConnections = 4096;
  // From one client address: a flood from one source leaves every other
  // source its room. A newcomer beyond it takes the place of the address's
  // connection that has waited longest for its request.
  size_t maxPerAddress = 32;
  // A client sends its whole request head within this of connecting or of
  // its previous answer, however it spreads the bytes; a LAN client needs
  // milliseconds.
  int headMs = 5000;
  // The body announced by the head, from the end of the head.
  int bodyMs = 5000;
  // An answer taken by the client, the dashboard's script (200 kB) included.
  int writeMs = 10000;
  // After an error answer: bytes still coming are read and dropped this
  // long, so the closing does not reset the answer away.
  int lingerMs = 1000;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

class HttpServer {
 public:
  explicit HttpServer(const HttpLimits& limits = HttpLimits());
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens (port 0: any free one). False with `why` when the
  // address is taken: a second server on a port in use fails here.
  bool Listen(const std::string& address, int port, std::string* why);
  int port() const { return port_; }

  void SetHandler(HttpHandler handler) { handler_ = std::move(handler); }
  // Another descriptor served by the same loop (discovery); after StopOn().
  void Watch(int fd, std::function<void()> onReadable);
  // Runs `tick` about every `ms` from the loop.
  void Every(int ms, std::function<void()> tick);

  // The signals that end Serve(); they must be blocked in every thread.
  // Everything the loop holds is set up here, before the server says it
  // serves.
  bool StopOn(const sigset_t& stopSignals, std::string* why);

  // Serves until a stop signal arrives. False with `why` when the loop
  // itself fails.
  bool Serve(std::string* why);

 private:
  struct Conn;
  struct AddressKey {
    uint8_t bytes[16];
    bool operator==(const AddressKey& o) const;
  };
  struct AddressHash {
    size_t operator()(const AddressKey& k) const;
  };
  enum Phase { kHead, kBody, kWrite, kLinger, kPhases };

  void Accept(int64_t now);
  void Refuse(int fd);
  // Closes the connection (of the address, when given) that has waited
  // longest for its request; false when none waits.
  bool EvictOldestWaiting(const AddressKey* from);
  void OnReadable(Conn* c, int64_t now);
  void OnWritable(Conn* c, int64_t now);
  void Process(Conn* c, int64_t now);
  enum FlushResult { kSent, kPending, kClosed };
  // False when the connection was closed meanwhile (`c` is gone).
  bool Answer(Conn* c, const HttpResponse& res, bool head, bool close, int64_t now);
  void Fail(Conn* c, int status, const std::string& reason, int64_t now);
  FlushResult Flush(Conn* c);
  void Close(Conn* c);
  bool Linger(Conn* c, int64_t now);
  void Enter(Conn* c, Phase phase, int64_t now);
  void Interest(Conn* c, uint32_t events);
  void Expire(int64_t now);
  int WaitMs(int64_t now) const;

  HttpLimits limits_;
  size_t capacity_ = 0;
  HttpHandler handler_;
  int listen_ = -1;
  int port_ = 0;
  int epoll_ = -1;
  int signals_ = -1;
  bool acceptPaused_ = false;
  int64_t acceptResumeAt_ = 0;
  std::vector<Conn*> conns_;  // by descriptor
  size_t open_ = 0;
  std::unordered_map<AddressKey, uint32_t, AddressHash> perAddress_;
  // One queue per phase, each in deadline order: a phase's deadline is a
  // fixed time after entering it.
  Conn* first_[kPhases] = {};
  Conn* last_[kPhases] = {};
  std::unordered_map<int, std::function<void()>> watched_;
  int tickMs_ = 0;
  int64_t nextTick_ = 0;
  std::function<void()> tick_;
};

#endif
