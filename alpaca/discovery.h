// Alpaca discovery: a datagram "alpacadiscovery1" on the discovery port is
// answered with {"AlpacaPort": <port>} to its sender. IPv4 always; IPv6,
// with the multicast group ff12::a1:9aca, when the server listens on IPv6.
#ifndef PLIM_ALPACA_DISCOVERY_H
#define PLIM_ALPACA_DISCOVERY_H

#include <string>
#include <thread>
#include <vector>

constexpr int kDiscoveryPort = 32227;

class DiscoveryResponder {
 public:
  DiscoveryResponder() = default;
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Binds the sockets for an HTTP server on `listenAddress`: loopback only
  // while it is on loopback, else every interface. Returns false (with
  // `why`) when no socket could be bound; `notes` tells what was set up.
  bool Bind(const std::string& listenAddress, int discoveryPort, std::string* why,
            std::vector<std::string>* notes);
  // Answers from a thread of its own, with `alpacaPort`.
  void Start(int alpacaPort);
  void Stop();

 private:
  void Serve(int alpacaPort);

  std::vector<int> sockets_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

#endif
