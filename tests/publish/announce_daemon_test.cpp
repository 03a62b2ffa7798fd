// The sample announcement script as the daemon runs it: installed in the
// station's home with its settings pointing at a loopback port, it sends its
// multicast DNS announcement when the daemon begins its first history slot,
// and a real DNS decoder (tshark) reads the records from the datagram.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/publish/daemon_fixture.h"
#include "tests/support/outside_readers.h"
#include "tests/support/scratch.h"
#include "tests/support/sim_session.h"

namespace {

using plimtest::ReadFile;
using plimtest::ScratchRoot;
using plimtest::SourcePath;
using plimtest::WriteFile;

// The first cycle begins a slot; it follows the unit's identification.
constexpr int kAnnounceTimeoutMs = 20000;

// A UDP socket on a free loopback port, standing where the multicast group is.
class LoopbackReceiver {
 public:
  LoopbackReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackReceiver() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  // The first datagram within `timeoutMs`, or "".
  std::string Receive(int timeoutMs) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return "";
    char buf[9000];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, n) : "";
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(AnnounceDaemonTest, FirstSlotAnnouncesTheServiceThroughTheSampleScript) {
  ScratchRoot root;
  pubtest::InstallHome(root);
  LoopbackReceiver receiver;
  ASSERT_GT(receiver.port(), 0);
  const std::string script = root.home("sendzeroconf.lua");
  WriteFile(script, ReadFile(SourcePath("scripts/sendzeroconf.lua")));
  chmod(script.c_str(), 0755);
  WriteFile(root.home("conf/sendzeroconf.conf"), "group=127.0.0.1\nport=" + std::to_string(receiver.port()) +
                                                     "\nsource_port=0\nname=Dome North\nhost=roofpi\n"
                                                     "address=192.0.2.9\ntxt=path=/vux_json.dat\n");
  plimtest::SimSession sim;
  ASSERT_TRUE(sim.Start()) << sim.stderrText();
  plimtest::PlimDaemon daemon(root);
  ASSERT_TRUE(daemon.Start(sim.link())) << daemon.stderrText();

  const std::string datagram = receiver.Receive(kAnnounceTimeoutMs);
  ASSERT_FALSE(datagram.empty()) << "no announcement; the daemon's error output: " << daemon.stderrText();
  const std::string captured = root.tmp("announcement");
  WriteFile(captured, datagram);
  std::string records;
  EXPECT_EQ(0, plimtest::Run("python3 '" + SourcePath("tests/scripts/mdns_records.py") + "' tshark '" + captured +
                                 "' 2>&1",
                             &records));
  EXPECT_EQ(
      "header response=1 authoritative=1 id=0 questions=0 answers=4 authority=0 additional=0\n"
      "PTR _http._tcp.local ttl=4500 flush=0 -> Dome North._http._tcp.local\n"
      "SRV Dome North._http._tcp.local ttl=120 flush=1 -> 0 0 11111 roofpi.local\n"
      "TXT Dome North._http._tcp.local ttl=4500 flush=1 -> 'path=/vux_json.dat'\n"
      "A roofpi.local ttl=120 flush=1 -> 192.0.2.9\n",
      records);

  ASSERT_TRUE(daemon.Stop());
  EXPECT_EQ(0, daemon.exitStatus());
}

}  // namespace
