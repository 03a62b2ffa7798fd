// A pseudo-terminal for the link tests: the port opens the slave side by its
// path, the test plays the unit on the master side.
#ifndef PLIM_TESTS_LINK_PTY_PAIR_H
#define PLIM_TESTS_LINK_PTY_PAIR_H

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <string>

namespace linktest {

// How long the unit's side waits for the first byte the port wrote.
constexpr int kPeerReadTimeoutMs = 1000;
// A pause this long after a byte ends what the port wrote.
constexpr int kPeerQuietMs = 100;

struct Pty {
  int master = -1;
  int slave = -1;  // held open so the line stays up between opens of the port
  std::string path;
  Pty() {
    char name[4096];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // A short write fails the test.
  bool Write(const std::string& bytes) const {
    bool whole = write(master, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    EXPECT_TRUE(whole) << "short write to the line";
    return whole;
  }
  // Whatever the port wrote, collected until a quiet spell.
  std::string Read() const {
    std::string got;
    int wait = kPeerReadTimeoutMs;
    for (;;) {
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, wait) <= 0) return got;
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return got;
      got.append(buf, static_cast<size_t>(n));
      wait = kPeerQuietMs;
    }
  }
};

}  // namespace linktest

#endif
