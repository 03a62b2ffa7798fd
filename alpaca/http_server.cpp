#include "alpaca/http_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Set on the accepting thread while it hands a connection it cannot queue
// straight back, to be closed unread.
thread_local bool tRefusing = false;

// Milliseconds from now to `deadline`, at most `cap`; 0 once it passed.
int MsLeft(Clock::time_point deadline, int cap) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, cap));
}

bool WaitFor(int sock, short events, int ms) {
  if (ms <= 0) return false;
  pollfd p{sock, events, 0};
  for (;;) {
    int n = poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void Address(int sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int r = peer ? getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
               : getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  ip.clear();
  port = -1;
  if (r != 0) return;
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    ip = host;
    port = atoi(serv);
  }
}

// A socket stream whose every wait stops at the request's deadline and whose
// reads stop at the request's byte budget; buffered, since the library reads
// header lines a byte at a time.
class DeadlineStream : public httplib::Stream {
 public:
  DeadlineStream(int sock, const HttpLimits& limits) : sock_(sock), limits_(limits) {}

  void BeginRequest(Clock::time_point connectionDeadline) {
    deadline_ = std::min(connectionDeadline,
                         Clock::now() + std::chrono::milliseconds(limits_.requestDeadlineMs));
    budget_ = limits_.maxRequestBytes;
  }

  bool is_readable() const override {
    return have_ < got_ || WaitFor(sock_, POLLIN, MsLeft(deadline_, limits_.readTimeoutMs));
  }
  bool is_writable() const override {
    return WaitFor(sock_, POLLOUT, MsLeft(deadline_, limits_.writeTimeoutMs));
  }

  ssize_t read(char* ptr, size_t size) override {
    if (have_ == got_) {
      if (budget_ == 0 || !is_readable()) return -1;
      ssize_t n;
      do {
        n = recv(sock_, buffer_, std::min(sizeof buffer_, budget_), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      budget_ -= static_cast<size_t>(n);
      have_ = 0;
      got_ = static_cast<size_t>(n);
    }
    size_t n = std::min(size, got_ - have_);
    std::copy(buffer_ + have_, buffer_ + have_ + n, ptr);
    have_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Address(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Address(sock_, false, ip, port);
  }
  socket_t socket() const override { return sock_; }

  bool Buffered() const { return have_ < got_; }

 private:
  int sock_;
  const HttpLimits& limits_;
  Clock::time_point deadline_ = Clock::now();
  size_t budget_ = 0;
  char buffer_[4096];
  size_t have_ = 0, got_ = 0;
};

// A fixed set of workers and a bounded queue; a connection that finds the
// queue full is closed at once instead of waiting without end.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(size_t workers, size_t queued) : max_(queued) {
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (jobs_.size() < max_ && !stop_) {
        jobs_.push_back(std::move(fn));
        cond_.notify_one();
        return;
      }
    }
    tRefusing = true;
    fn();
    tRefusing = false;
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cond_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      fn();
    }
  }

  size_t max_;
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
};

}  // namespace

HardenedHttpServer::HardenedHttpServer(const HttpLimits& limits) : limits_(limits) {
  new_task_queue = [this] { return new BoundedPool(limits_.workers, limits_.queued); };
  set_payload_max_length(limits_.maxBodyBytes);
  set_read_timeout(limits_.readTimeoutMs / 1000, (limits_.readTimeoutMs % 1000) * 1000);
  set_write_timeout(limits_.writeTimeoutMs / 1000, (limits_.writeTimeoutMs % 1000) * 1000);
  set_keep_alive_max_count(limits_.keepAliveRequests);
  set_keep_alive_timeout(limits_.keepAliveIdleMs / 1000);
}

bool HardenedHttpServer::process_and_close_socket(socket_t sock) {
  bool ok = false;
  if (!tRefusing) {
    const Clock::time_point connectionDeadline =
        Clock::now() + std::chrono::milliseconds(limits_.connectionDeadlineMs);
    DeadlineStream stream(sock, limits_);
    for (size_t n = 0; n < limits_.keepAliveRequests && svr_sock_ != INVALID_SOCKET; ++n) {
      const int idle = n == 0 ? limits_.readTimeoutMs : limits_.keepAliveIdleMs;
      if (!stream.Buffered() && !WaitFor(sock, POLLIN, MsLeft(connectionDeadline, idle))) break;
      stream.BeginRequest(connectionDeadline);
      const bool last = n + 1 == limits_.keepAliveRequests;
      bool closed = false;
      ok = process_request(stream, last, closed, nullptr);
      if (!ok || closed) break;
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}
