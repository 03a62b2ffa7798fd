// Alpaca discovery: a datagram "alpacadiscovery1" on the discovery port is
// answered with {"AlpacaPort": <port>} to its sender. IPv4 always; IPv6,
// with the multicast group ff12::a1:9aca, when the server listens on IPv6.
// Answers are bounded per source and in all, per second: a spoofed flood
// gets a trickle, never one answer per datagram.
#ifndef PLIM_ALPACA_DISCOVERY_H
#define PLIM_ALPACA_DISCOVERY_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

constexpr int kDiscoveryPort = 32227;
// A client asks a few times per search; more from one source is a flood.
constexpr int kDiscoveryAnswersPerSource = 4;
// In all, per second: what many clients searching at once need, and no
// more for a reflection to a spoofed address.
constexpr int kDiscoveryAnswersPerSecond = 32;

class DiscoveryResponder {
 public:
  DiscoveryResponder() = default;
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Binds the sockets for an HTTP server on `listenAddress`. While that is
  // loopback only the IPv4 socket takes every address (a client on the board
  // broadcasts to 127.255.255.255) but answers loopback senders alone.
  // Returns false (with `why`) when no socket could be bound; `notes` tells
  // what was set up.
  bool Bind(const std::string& listenAddress, int discoveryPort, std::string* why,
            std::vector<std::string>* notes);
  const std::vector<int>& sockets() const { return sockets_; }
  void SetAlpacaPort(int port);
  // Answers what is waiting on `fd` (one of sockets()).
  void OnReadable(int fd);

 private:
  bool Allowed(const uint8_t* source, size_t len);

  std::vector<int> sockets_;
  bool loopbackOnly_ = false;
  unsigned loopbackIndex_ = 0;
  std::string answer_;
  int64_t second_ = -1;
  int answered_ = 0;
  std::unordered_map<std::string, int> perSource_;  // this second's answers by source
};

#endif
