/*
 * Answers Alpaca discovery queries over UDP. Bind opens the sockets and settles whether IPv4
 * serves loopback senders only. SetAlpacaPort builds the reply and has to run before the first
 * query is answered, since answer_ starts empty. OnReadable drains a socket, filters out what is
 * not a query and asks Allowed before each reply. The per-second counters have no lock, so calls
 * to OnReadable must not overlap.
 */
#include "alpaca/discovery.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

const char kQuery[] = "alpacadiscovery1";
const char kGroup6[] = "ff12::a1:9aca";
// A query is 16 bytes; anything past the buffer is cut and still compared
// only on its start.
constexpr size_t kDatagramMax = 512;
// Datagrams taken per wake, so a flood does not hold up the HTTP answers.
constexpr int kDatagramsPerWake = 64;

bool IsLoopback(const std::string& address) {
  return address.compare(0, 4, "127.") == 0 || address == "::1" || address == "localhost";
}

bool IsIpv6(const std::string& address) { return address.find(':') != std::string::npos; }

// Returns a bound socket the caller must close, or -1 with why set. It is non-blocking because
// OnReadable reads until nothing is left and would otherwise hang on an empty socket.
int Bound(int family, const sockaddr* addr, socklen_t len, std::string* why) {
  int s = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    *why = strerror(errno);
    return -1;
  }
  // Several Alpaca servers on one computer share the discovery port.
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Keeps the IPv6 socket off IPv4 traffic, so that for "::" it can share the port with the
  // separate IPv4 socket.
  if (family == AF_INET6) setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (bind(s, addr, len) != 0) {
    *why = strerror(errno);
    close(s);
    return -1;
  }
  return s;
}

// The monotonic clock keeps the rate window moving when the wall clock is set back or forward.
int64_t NowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

}  // namespace

DiscoveryResponder::~DiscoveryResponder() {
  for (int s : sockets_) close(s);
}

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
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    int s = Bound(AF_INET, reinterpret_cast<sockaddr*>(&a), sizeof a, &err);
    if (s >= 0) {
      int one = 1;
      setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
      if (!any) {
        // The arriving interface, to answer what came over loopback only.
        setsockopt(s, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
        loopbackOnly_ = true;
        // if_nametoindex gives 0 when there is no such interface; OnReadable then judges by the
        // source address only.
        loopbackIndex_ = if_nametoindex("lo");
      }
      sockets_.push_back(s);
      notes->push_back("discovery on udp 0.0.0.0:" + portText +
                       (any ? std::string() : std::string(", answering loopback senders only")));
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
        // A failed join is only noted: the socket stays open and still answers queries sent to it
        // directly.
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
  // One bound socket is enough to succeed. The system's error for each family is in notes; why
  // gives only the summary.
  if (sockets_.empty()) {
    *why = "discovery could not bind udp port " + portText;
    return false;
  }
  return true;
}

void DiscoveryResponder::SetAlpacaPort(int port) {
  answer_ = "{\"AlpacaPort\":" + std::to_string(port) + "}";
}

// Counts per clock second and per address, ignoring the sender's port. One source sending ten
// queries in a second gets 4 answers, and eight such sources use up all 32.
bool DiscoveryResponder::Allowed(const uint8_t* source, size_t len) {
  const int64_t now = NowSeconds();
  if (now != second_) {
    second_ = now;
    answered_ = 0;
    perSource_.clear();
  }
  // Tested before the table lookup, so once the total is spent new sources are no longer added.
  if (answered_ >= kDiscoveryAnswersPerSecond) return false;
  // At most kDiscoveryAnswersPerSecond sources a second: the table stays small.
  int& count = perSource_[std::string(reinterpret_cast<const char*>(source), len)];
  if (count >= kDiscoveryAnswersPerSource) return false;
  ++count;
  ++answered_;
  return true;
}

void DiscoveryResponder::OnReadable(int fd) {
  for (int i = 0; i < kDatagramsPerWake; ++i) {
    char buf[kDatagramMax];
    sockaddr_storage from{};
    char control[CMSG_SPACE(sizeof(in_pktinfo))];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, 0);
    // Normally the socket is empty; other receive errors also end this round.
    if (n < 0) return;
    // sizeof counts the terminating zero, hence 17 - 1 = 16 bytes. The length test comes first so
    // that memcmp never reads bytes the datagram did not fill.
    if (static_cast<size_t>(n) < sizeof kQuery - 1 || memcmp(buf, kQuery, sizeof kQuery - 1) != 0) {
      continue;
    }
    const uint8_t* source = nullptr;
    size_t sourceLen = 0;
    if (from.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&from);
      source = reinterpret_cast<const uint8_t*>(&a->sin_addr);
      sourceLen = 4;
      if (loopbackOnly_) {
        // Serving loopback only: a query from another network is not ours to
        // answer, whatever address it claims.
        bool overLoopback = source[0] == 127;
        // The kernel reports the arriving interface in a control message. A 127.x source that came
        // in over another interface is refused.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
          if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            memcpy(&info, CMSG_DATA(c), sizeof info);
            if (loopbackIndex_ != 0 && static_cast<unsigned>(info.ipi_ifindex) != loopbackIndex_) {
              overLoopback = false;
            }
          }
        }
        if (!overLoopback) continue;
      }
    } else if (from.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&from);
      source = reinterpret_cast<const uint8_t*>(&a->sin6_addr);
      sourceLen = 16;
    } else {
      continue;
    }
    // Asked last, so datagrams dropped above use none of the allowance.
    if (!Allowed(source, sourceLen)) continue;
    // Sent from the socket that was asked, with the address length recvmsg stored. The result is
    // ignored: a lost reply only means the client has to ask again.
    sendto(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from),
           msg.msg_namelen);
  }
}
