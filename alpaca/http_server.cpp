/*
 * Runs an HTTP/1.1 server on one thread around a level-triggered epoll set. Listen() must come
 * before StopOn(), and StopOn() before Serve(), since each needs descriptors opened earlier.
 * Serve() hands ready connections to OnReadable() and OnWritable(); bytes read gather in the
 * connection's Exchange, Process() parses them and calls the handler, and Answer() and Flush()
 * send the result. Enter() moves connections between the phase queues, from which Expire() and
 * EvictOldestWaiting() pick what to close. Close() frees the Conn, so after a call that may close,
 * `c` must not be touched unless the result says it lives.
 */
#include "alpaca/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Descriptors kept free of connections: the record, the history, the
// script, the log and the discovery sockets.
constexpr size_t kReservedFds = 64;
// Ready descriptors taken per wait.
constexpr int kEventsPerWait = 256;
// Connections taken per wake of the listening socket, so one burst of
// connections does not starve the answers due.
constexpr int kAcceptsPerWake = 64;
// The process is out of descriptors: accepting pauses this long rather than
// spinning on a socket it cannot take from.
constexpr int kAcceptPauseMs = 100;
constexpr size_t kReadChunk = 16 * 1024;
// Buffers grown past this by one large answer are given back afterwards.
constexpr size_t kKeptBufferBytes = 16 * 1024;

enum Tag : uint64_t { kTagConn = 0, kTagListen = 1, kTagSignal = 2, kTagWatch = 3 };

// The tag fills the upper 32 bits and the descriptor the lower, so Serve() can sort events without
// a lookup: kTagSignal with descriptor 5 gives 0x200000005.
uint64_t Data(Tag tag, int fd) { return (static_cast<uint64_t>(tag) << 32) | static_cast<uint32_t>(fd); }

// Monotonic, so setting the wall clock neither expires connections nor prolongs them. 2 s and
// 500000000 ns give 2500.
int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char* StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 500: return "Internal Server Error";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

std::string Errno() { return strerror(errno); }

// Ten zero bytes and two of 0xff mark an IPv4 client, whose last four bytes are printed in dotted
// form, so it reads the same whether it came through an IPv4 or an IPv6 listener.
std::string AddressText(const uint8_t* key) {
  char text[INET6_ADDRSTRLEN] = "";
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (memcmp(key, kMapped, sizeof kMapped) == 0) {
    inet_ntop(AF_INET, key + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, key, text, sizeof text);
  }
  return text;
}

}  // namespace

// What a connection holds only while a request or an answer is under way,
// so that thousands of idle connections cost a few dozen bytes each.
struct Exchange {
  std::string in;
  std::string out;
  size_t sent = 0;
  RequestParser parser;
  HttpRequest req;
};

// Owned by conns_, at the index of its descriptor. prev and next link it into the queue of
// `phase`, so the phase may change only through Enter(), which needs the old value to unlink it.
struct HttpServer::Conn {
  int fd = -1;
  AddressKey key{};
  std::unique_ptr<Exchange> x;
  Phase phase = kHead;
  bool closeAfterWrite = false;
  uint32_t events = 0;
  int64_t deadline = 0;
  Conn* prev = nullptr;
  Conn* next = nullptr;
};

bool HttpServer::AddressKey::operator==(const AddressKey& o) const {
  return memcmp(bytes, o.bytes, sizeof bytes) == 0;
}

// For a mapped IPv4 address the first half is zero, so the hash is just the second half, which
// holds the whole address.
size_t HttpServer::AddressHash::operator()(const AddressKey& k) const {
  uint64_t a, b;
  memcpy(&a, k.bytes, 8);
  memcpy(&b, k.bytes + 8, 8);
  return static_cast<size_t>(a * 0x9E3779B97F4A7C15ull ^ (b + (a >> 29)));
}

HttpServer::HttpServer(const HttpLimits& limits) : limits_(limits) {}

// Descriptors given to Watch() are not closed here; they stay with the caller.
HttpServer::~HttpServer() {
  for (Conn* c : conns_) {
    if (c != nullptr) {
      close(c->fd);
      delete c;
    }
  }
  if (listen_ >= 0) close(listen_);
  if (epoll_ >= 0) close(epoll_);
  if (signals_ >= 0) close(signals_);
}

bool HttpServer::Listen(const std::string& address, int port, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int gai = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) {
    *why = "cannot listen on " + address + ": " + gai_strerror(gai);
    return false;
  }
  std::string err = "no address";
  // The first address that binds and listens wins; `err` keeps the last failure, for the message
  // when none does.
  for (addrinfo* a = found; a != nullptr && listen_ < 0; a = a->ai_next) {
    int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
      err = Errno();
      continue;
    }
    // SO_REUSEADDR lets a restart bind past the old connections' TIME_WAIT;
    // it never lets a second listener share the port (no SO_REUSEPORT).
    int one = 1, zero = 0;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // With V6ONLY off, a listener on the IPv6 wildcard takes IPv4 clients too. They arrive as
    // mapped addresses, the same form Accept() gives to plain IPv4 ones.
    if (a->ai_family == AF_INET6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    if (bind(s, a->ai_addr, a->ai_addrlen) != 0 || listen(s, SOMAXCONN) != 0) {
      err = Errno();
      close(s);
      continue;
    }
    listen_ = s;
  }
  freeaddrinfo(found);
  if (listen_ < 0) {
    *why = "cannot listen on " + address + " port " + service + ": " + err;
    return false;
  }
  // Port 0 lets the system choose, so the real port is asked of the socket.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

  // As many descriptors as the connections want, within the hard limit.
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    rlim_t want = static_cast<rlim_t>(limits_.maxConnections + kReservedFds);
    if (lim.rlim_cur < want && lim.rlim_cur != RLIM_INFINITY) {
      lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
      setrlimit(RLIMIT_NOFILE, &lim);
      // Read back because setrlimit() may have been refused: the capacity must follow the limit in
      // force.
      getrlimit(RLIMIT_NOFILE, &lim);
    }
  }
  const size_t fds = lim.rlim_cur == RLIM_INFINITY ? limits_.maxConnections + kReservedFds
                                                   : static_cast<size_t>(lim.rlim_cur);
  // 1024 descriptors leave 960 for connections. At 128 or fewer half is taken instead, so 100 give
  // 50, and the unsigned subtraction cannot wrap.
  capacity_ = fds > 2 * kReservedFds ? std::min(limits_.maxConnections, fds - kReservedFds)
                                     : fds / 2;
  return true;
}

void HttpServer::Every(int ms, std::function<void()> tick) {
  tickMs_ = ms;
  tick_ = std::move(tick);
}

bool HttpServer::StopOn(const sigset_t& stopSignals, std::string* why) {
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  signals_ = signalfd(-1, &stopSignals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (epoll_ < 0 || signals_ < 0 || listen_ < 0) {
    *why = "cannot set up the server loop: " + Errno();
    return false;
  }
  auto add = [this](int fd, uint64_t data) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = data;
    return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0;
  };
  if (!add(listen_, Data(kTagListen, listen_)) || !add(signals_, Data(kTagSignal, signals_))) {
    *why = "cannot set up the server loop: " + Errno();
    return false;
  }
  return true;
}

void HttpServer::Watch(int fd, std::function<void()> onReadable) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = Data(kTagWatch, fd);
  if (epoll_ >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0) {
    watched_[fd] = std::move(onReadable);
  }
}

bool HttpServer::Serve(std::string* why) {
  if (epoll_ < 0) {
    *why = "the server loop is not set up";
    return false;
  }
  nextTick_ = NowMs() + tickMs_;
  epoll_event events[kEventsPerWait];
  bool stop = false;
  while (!stop) {
    int n = epoll_wait(epoll_, events, kEventsPerWait, WaitMs(NowMs()));
    // An interrupted wait leaves n at -1: the event loop below runs zero times and the timers
    // still get their turn.
    if (n < 0 && errno != EINTR) {
      *why = "the server loop failed: " + Errno();
      return false;
    }
    int64_t now = NowMs();
    for (int i = 0; i < n; ++i) {
      const uint64_t data = events[i].data.u64;
      const int fd = static_cast<int>(data & 0xffffffffu);
      switch (static_cast<Tag>(data >> 32)) {
        case kTagListen:
          Accept(now);
          break;
        case kTagSignal:
          // The rest of this batch, the expiry and a due tick still run before the loop ends.
          stop = true;
          break;
        case kTagWatch: {
          auto w = watched_.find(fd);
          if (w != watched_.end()) w->second();
          break;
        }
        case kTagConn: {
          // An earlier event of the same batch may have closed this connection, as when Accept()
          // evicts it, so the slot can be null by now.
          Conn* c = static_cast<size_t>(fd) < conns_.size() ? conns_[fd] : nullptr;
          if (c == nullptr) break;
          if (events[i].events & (EPOLLOUT)) {
            OnWritable(c, now);
          } else {
            OnReadable(c, now);
          }
          break;
        }
      }
    }
    // Handlers may have taken a while, so the timers are checked against a new reading.
    now = NowMs();
    Expire(now);
    if (acceptPaused_ && now >= acceptResumeAt_) {
      acceptPaused_ = false;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = Data(kTagListen, listen_);
      epoll_ctl(epoll_, EPOLL_CTL_MOD, listen_, &ev);
    }
    if (tick_ && now >= nextTick_) {
      // Counted from now, not from the missed time, so a delay causes no burst of ticks: with 1000
      // ms, a tick due at 5000 but run at 5300 is next due at 6300.
      nextTick_ = now + tickMs_;
      tick_();
    }
  }
  return true;
}

// The head of a queue has its earliest deadline, so looking at the heads is enough. With a tick
// due in 800 ms and a head deadline in 300, the wait is 300; anything overdue gives 0.
int HttpServer::WaitMs(int64_t now) const {
  int64_t until = tick_ ? nextTick_ : now + 60000;
  for (int p = 0; p < kPhases; ++p) {
    if (first_[p] != nullptr) until = std::min(until, first_[p]->deadline);
  }
  if (acceptPaused_) until = std::min(until, acceptResumeAt_);
  return static_cast<int>(std::max<int64_t>(0, until - now));
}

void HttpServer::Accept(int64_t now) {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int fd = accept4(listen_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory, closing a waiting connection is tried first. If that works,
      // the listening socket is still ready and wakes the loop again; otherwise accepting pauses.
      if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
          !EvictOldestWaiting(nullptr)) {
        acceptPaused_ = true;
        acceptResumeAt_ = now + kAcceptPauseMs;
        epoll_event ev{};
        // `events` stays 0, which mutes the listening socket; left on, it would end each wait at
        // once. Serve() turns it back on at acceptResumeAt_.
        ev.data.u64 = Data(kTagListen, listen_);
        epoll_ctl(epoll_, EPOLL_CTL_MOD, listen_, &ev);
      }
      return;
    }
    AddressKey key{};
    if (addr.ss_family == AF_INET) {
      const auto* a4 = reinterpret_cast<const sockaddr_in*>(&addr);
      key.bytes[10] = key.bytes[11] = 0xff;  // as an IPv4-mapped address
      memcpy(key.bytes + 12, &a4->sin_addr, 4);
    } else if (addr.ss_family == AF_INET6) {
      const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&addr);
      memcpy(key.bytes, &a6->sin6_addr, 16);
    }
    auto have = perAddress_.find(key);
    // With a limit of 32, the 33rd connection of an address closes that address's oldest waiting
    // one, which also lowers open_ before the second test. If none of them is in kHead, the
    // newcomer is refused.
    if ((have != perAddress_.end() && have->second >= limits_.maxPerAddress &&
         !EvictOldestWaiting(&key)) ||
        (open_ >= capacity_ && !EvictOldestWaiting(nullptr))) {
      Refuse(fd);
      continue;
    }
    Conn* c = new Conn;
    c->fd = fd;
    c->key = key;
    if (static_cast<size_t>(fd) >= conns_.size()) conns_.resize(static_cast<size_t>(fd) + 1, nullptr);
    conns_[fd] = c;
    ++perAddress_[key];
    ++open_;
    epoll_event ev{};
    ev.events = c->events = EPOLLIN;
    ev.data.u64 = Data(kTagConn, fd);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
      // The slot and both counts are already set, so Close() can undo them. `c` is in no queue
      // yet, and unlinking it changes nothing.
      Close(c);
      continue;
    }
    Enter(c, kHead, now);
  }
}

void HttpServer::Refuse(int fd) {
  // Closed unread: a reset tells the client at once, and costs nothing here.
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

bool HttpServer::EvictOldestWaiting(const AddressKey* from) {
  // The waiting queue is in age order: its first of the address is the one
  // that has waited longest (often one its client closed already).
  Conn* oldest = first_[kHead];
  while (oldest != nullptr && from != nullptr && !(oldest->key == *from)) oldest = oldest->next;
  if (oldest == nullptr) return false;
  Close(oldest);
  return true;
}

// Also takes a connection that is in no queue yet. Entering the phase it is already in moves it to
// the back with a new deadline, as between two requests.
void HttpServer::Enter(Conn* c, Phase phase, int64_t now) {
  // Out of the queue it is in...
  if (c->prev != nullptr) c->prev->next = c->next;
  else if (first_[c->phase] == c) first_[c->phase] = c->next;
  if (c->next != nullptr) c->next->prev = c->prev;
  else if (last_[c->phase] == c) last_[c->phase] = c->prev;
  c->prev = c->next = nullptr;
  // ...and at the end of the new one, whose deadlines all lie the same time
  // after entering.
  static_assert(kPhases == 4, "a timeout for every phase");
  // In the order of Phase, which indexes it.
  const int ms[kPhases] = {limits_.headMs, limits_.bodyMs, limits_.writeMs, limits_.lingerMs};
  c->phase = phase;
  // Set on entering and not moved by later bytes: kHead entered at 1000 with 5000 ms ends at 6000,
  // however the client drips.
  c->deadline = now + ms[phase];
  c->prev = last_[phase];
  if (last_[phase] != nullptr) last_[phase]->next = c;
  else first_[phase] = c;
  last_[phase] = c;
}

void HttpServer::Interest(Conn* c, uint32_t events) {
  if (c->events == events) return;
  epoll_event ev{};
  ev.events = c->events = events;
  ev.data.u64 = Data(kTagConn, c->fd);
  epoll_ctl(epoll_, EPOLL_CTL_MOD, c->fd, &ev);
}

void HttpServer::Expire(int64_t now) {
  for (int p = 0; p < kPhases; ++p) {
    // A client too slow with its request, or not taking its answer: let go.
    while (first_[p] != nullptr && first_[p]->deadline <= now) Close(first_[p]);
  }
}

// Undoes all that Accept() set up: queue, address count, slot, open_. Closing the descriptor also
// takes it out of the epoll set, and its number may come back with the next accept, so the slot
// must be cleared.
void HttpServer::Close(Conn* c) {
  // Out of the timer queue first: Enter() with the same phase unlinks it.
  if (c->prev != nullptr) c->prev->next = c->next;
  else if (first_[c->phase] == c) first_[c->phase] = c->next;
  if (c->next != nullptr) c->next->prev = c->prev;
  else if (last_[c->phase] == c) last_[c->phase] = c->prev;
  auto it = perAddress_.find(c->key);
  // Entries go at zero, so the map does not grow with every address ever seen.
  if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
  conns_[c->fd] = nullptr;
  --open_;
  close(c->fd);
  delete c;
}

void HttpServer::OnReadable(Conn* c, int64_t now) {
  char buf[kReadChunk];
  // One read per wake, so a fast sender cannot hold the loop; what is left makes the socket ready
  // again.
  ssize_t n = recv(c->fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    Close(c);  // gone, or reset; a half-sent request is dropped with it
    return;
  }
  if (c->phase == kLinger) return;  // dropped: the connection is closing
  if (!c->x) c->x.reset(new Exchange);
  c->x->in.append(buf, static_cast<size_t>(n));
  Process(c, now);
}

// On kPending the connection stays in kWrite with its deadline unchanged, so that deadline covers
// the whole answer. On kClosed `c` is gone.
void HttpServer::OnWritable(Conn* c, int64_t now) {
  if (Flush(c) != kSent) return;
  if (c->closeAfterWrite) {
    Linger(c, now);
    return;
  }
  Interest(c, EPOLLIN);
  Enter(c, kHead, now);
  // Bytes already in `in` raise no new event, so they must be parsed here or they would wait for
  // the client to send more.
  Process(c, now);  // requests sent meanwhile
}

void HttpServer::Process(Conn* c, int64_t now) {
  // Goes round for each request already received. An answer still pending (kWrite) or a closing
  // connection (kLinger) ends the loop, so requests are answered in order, one at a time.
  while (c->phase == kHead || c->phase == kBody) {
    Exchange& x = *c->x;
    ParseStatus s = x.parser.Feed(x.in, &x.req);
    if (s == ParseStatus::kNeedMore) {
      // Waiting for a new request with nothing of it yet: the buffers go.
      if (c->phase == kHead && x.in.empty()) c->x.reset();
      return;
    }
    if (s == ParseStatus::kError) {
      Fail(c, x.parser.errorStatus(), x.parser.errorReason(), now);
      return;
    }
    if (s == ParseStatus::kHeadDone) {
      Enter(c, kBody, now);
      if (x.req.expectContinue) {
        // Sends the short interim answer at once, since the client may hold its body back until it
        // arrives.
        int one = 1;
        setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        send(c->fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      continue;
    }
    // Only this request's bytes go; a following one sent early stays at the front. consumed() is
    // read before Reset() clears the parser.
    x.in.erase(0, x.parser.consumed());
    x.parser.Reset();
    HttpRequest req = std::move(x.req);
    x.req = HttpRequest();
    req.remoteAddress = AddressText(c->key.bytes);
    HttpResponse res;
    try {
      if (handler_) handler_(req, res);
    } catch (...) {
      // Starts afresh, so nothing the handler had filled in before throwing reaches the client.
      res = HttpResponse();
      res.status = 500;
      res.set_content("Internal error\n", "text/plain; charset=utf-8");
    }
    // Swapping with an empty string frees the memory, where clear() would normally keep it.
    if (x.in.empty() && x.in.capacity() > kKeptBufferBytes) std::string().swap(x.in);
    if (!Answer(c, res, req.method == "HEAD", !req.keepAlive, now)) return;
  }
}

// Builds the whole answer in `out` and tries to send it at once; the loop is asked for EPOLLOUT
// only if the socket fills up. EPOLLIN is off meanwhile, so a client that does not read cannot
// pile up requests here.
bool HttpServer::Answer(Conn* c, const HttpResponse& res, bool head, bool close, int64_t now) {
  if (!c->x) c->x.reset(new Exchange);
  std::string& o = c->x->out;
  o.clear();
  o.reserve(160 + res.body.size());
  o += "HTTP/1.1 ";
  o += std::to_string(res.status);
  o += ' ';
  o += StatusText(res.status);
  o += "\r\n";
  if (!res.contentType.empty()) {
    o += "Content-Type: ";
    o += res.contentType;
    o += "\r\n";
  }
  for (const auto& h : res.headers) {
    o += h.first;
    o += ": ";
    o += h.second;
    o += "\r\n";
  }
  o += "Content-Length: ";
  // The full body size even for HEAD: a 3-byte body announces 3 and sends none.
  o += std::to_string(res.body.size());
  o += close ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n";
  if (!head) o += res.body;
  c->x->sent = 0;
  // Kept for OnWritable(), which finishes the answer if it cannot all go now.
  c->closeAfterWrite = close;
  switch (Flush(c)) {
    case kClosed:
      return false;
    case kPending:
      Enter(c, kWrite, now);
      Interest(c, EPOLLOUT);
      return true;
    case kSent:
      break;
  }
  if (close) return Linger(c, now);
  Enter(c, kHead, now);
  return true;
}

// May leave `c` freed, and does not say so: the caller must return without touching it.
void HttpServer::Fail(Conn* c, int status, const std::string& reason, int64_t now) {
  HttpResponse res;
  res.status = status;
  res.set_content(reason + "\n", "text/plain; charset=utf-8");
  // Whatever follows a broken frame is no request: never read it as one.
  if (c->x) c->x->in.clear();
  Answer(c, res, false, true, now);
}

// kClosed: the client is gone, and so is `c`.
HttpServer::FlushResult HttpServer::Flush(Conn* c) {
  Exchange& x = *c->x;
  while (x.sent < x.out.size()) {
    // `sent` lives in the Exchange, so a later call resumes where this one stopped: 100 of 250
    // bytes taken leaves 150 from offset 100.
    ssize_t n = send(c->fd, x.out.data() + x.sent, x.out.size() - x.sent, MSG_NOSIGNAL);
    if (n > 0) {
      x.sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kPending;
    Close(c);
    return kClosed;
  }
  if (x.out.capacity() > kKeptBufferBytes) {
    std::string().swap(x.out);
  } else {
    x.out.clear();
  }
  x.sent = 0;
  return kSent;
}

bool HttpServer::Linger(Conn* c, int64_t now) {
  // Nothing unread: an ordinary close. Else the rest is drained first, so
  // the client reads the answer instead of a reset.
  if (c->x->in.empty()) {
    char probe;
    // A peek leaves the byte in place. Zero or an error means nothing to drain, so the connection
    // can close now.
    ssize_t n = recv(c->fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) {
      Close(c);
      return false;
    }
  }
  c->x.reset();
  // The client sees the end of the answer while its own bytes are still read and dropped, until it
  // closes or lingerMs runs out.
  shutdown(c->fd, SHUT_WR);
  Interest(c, EPOLLIN);
  Enter(c, kLinger, now);
  return true;
}
