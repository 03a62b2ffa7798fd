#include "alpaca/discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char kQuery[] = "alpacadiscovery1";
const char kGroup6[] = "ff12::a1:9aca";
// A query is 16 bytes; anything past the buffer is cut and still compared
// only on its start.
constexpr size_t kDatagramMax = 512;

bool IsLoopback(const std::string& address) {
  return address.compare(0, 4, "127.") == 0 || address == "::1" || address == "localhost";
}

bool IsIpv6(const std::string& address) { return address.find(':') != std::string::npos; }

int Bound(int family, const sockaddr* addr, socklen_t len, std::string* why) {
  int s = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    *why = strerror(errno);
    return -1;
  }
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(s, addr, len) != 0) {
    *why = strerror(errno);
    close(s);
    return -1;
  }
  return s;
}

}  // namespace

DiscoveryResponder::~DiscoveryResponder() { Stop(); }

bool DiscoveryResponder::Bind(const std::string& listenAddress, int discoveryPort,
                              std::string* why, std::vector<std::string>* notes) {
  const bool loopback = IsLoopback(listenAddress);
  const std::string portText = std::to_string(discoveryPort);
  std::string err;
  const bool any = listenAddress == "0.0.0.0" || listenAddress == "::" || !loopback;
  if (!IsIpv6(listenAddress) || listenAddress == "::") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(discoveryPort));
    a.sin_addr.s_addr = htonl(any ? INADDR_ANY : INADDR_LOOPBACK);
    int s = Bound(AF_INET, reinterpret_cast<sockaddr*>(&a), sizeof a, &err);
    if (s >= 0) {
      int one = 1;
      setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
      sockets_.push_back(s);
      notes->push_back(std::string("discovery on udp ") + (any ? "0.0.0.0" : "127.0.0.1") + ":" +
                       portText);
    } else {
      notes->push_back("no IPv4 discovery on port " + portText + ": " + err);
    }
  }
  if (IsIpv6(listenAddress)) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(discoveryPort));
    a.sin6_addr = any ? in6addr_any : in6addr_loopback;
    int s = Bound(AF_INET6, reinterpret_cast<sockaddr*>(&a), sizeof a, &err);
    if (s >= 0) {
      sockets_.push_back(s);
      notes->push_back(std::string("discovery on udp [") + (any ? "::" : "::1") + "]:" + portText);
      if (any) {
        ipv6_mreq m{};
        inet_pton(AF_INET6, kGroup6, &m.ipv6mr_multiaddr);
        m.ipv6mr_interface = 0;  // the interface the routing table picks
        if (setsockopt(s, IPPROTO_IPV6, IPV6_JOIN_GROUP, &m, sizeof m) == 0) {
          notes->push_back(std::string("discovery joined ") + kGroup6);
        } else {
          notes->push_back(std::string("no IPv6 multicast discovery (") + kGroup6 +
                           "): " + strerror(errno));
        }
      }
    } else {
      notes->push_back("no IPv6 discovery on port " + portText + ": " + err);
    }
  }
  if (sockets_.empty()) {
    *why = "discovery could not bind udp port " + portText;
    return false;
  }
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *why = std::string("discovery: ") + strerror(errno);
    return false;
  }
  return true;
}

void DiscoveryResponder::Start(int alpacaPort) {
  if (sockets_.empty() || wake_[0] < 0) return;
  thread_ = std::thread([this, alpacaPort] { Serve(alpacaPort); });
}

void DiscoveryResponder::Stop() {
  if (thread_.joinable()) {
    char c = 0;
    ssize_t ignored = write(wake_[1], &c, 1);
    (void)ignored;
    thread_.join();
  }
  for (int s : sockets_) close(s);
  sockets_.clear();
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void DiscoveryResponder::Serve(int alpacaPort) {
  const std::string answer = "{\"AlpacaPort\":" + std::to_string(alpacaPort) + "}";
  std::vector<pollfd> fds;
  for (int s : sockets_) fds.push_back({s, POLLIN, 0});
  fds.push_back({wake_[0], POLLIN, 0});
  for (;;) {
    for (pollfd& p : fds) p.revents = 0;
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds.back().revents != 0) return;
    for (size_t i = 0; i + 1 < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // Drain what is there; each datagram is answered alone, to its sender.
      for (;;) {
        char buf[kDatagramMax];
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fds[i].fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from),
                             &len);
        if (n < 0) break;
        if (static_cast<size_t>(n) < sizeof kQuery - 1 ||
            memcmp(buf, kQuery, sizeof kQuery - 1) != 0) {
          continue;
        }
        sendto(fds[i].fd, answer.data(), answer.size(), MSG_NOSIGNAL,
               reinterpret_cast<sockaddr*>(&from), len);
      }
    }
  }
}
