// The port driven over a pseudo-terminal: the test plays the unit on the
// master side, from a thread where the timing matters.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/clock.h"
#include "link/paths.h"
#include "link/serial.h"
#include "link/traza.h"
#include "tests/link/pty_pair.h"
#include "tests/link/trace_lines.h"
#include "tests/support/scratch.h"

namespace {

using linktest::kErr;
using linktest::TraceBodies;
using linktest::TraceHas;
using std::chrono::milliseconds;

using linktest::Pty;

// Plays the unit in its own thread; SIGALRM stays with the receiving thread.
class Peer {
 public:
  explicit Peer(std::function<void()> script)
      : thread_([script] {
          sigset_t alarm;
          sigemptyset(&alarm);
          sigaddset(&alarm, SIGALRM);
          pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
          script();
        }) {}
  ~Peer() { thread_.join(); }

 private:
  std::thread thread_;
};

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(pty.path.empty()); }
  void TearDown() override {
    if (serial != -1) SerClose();
  }
  plimtest::ScratchRoot root;
  Pty pty;
};

const std::string kBurst1 = "!1      -1234  ";  // 15 bytes each, a block apiece
const std::string kBurst2 = "!2         987 ";

TEST_F(SerialTest, BurstsCloseTogetherMakeOneAnswerAndFarApartTwo) {
  struct Case {
    int gapMs;
    int bursts;
    std::vector<int> counts;  // what successive receives return
  };
  // Four bursts 30 ms apart come both within the pause after the first read
  // and within the waits for a byte after later ones.
  for (const Case& c : {Case{20, 2, {30}}, Case{80, 2, {15, 15}}, Case{30, 4, {60}}}) {
    Pty line;
    ASSERT_EQ(SerOpen(line.path.c_str(), 9600), 0);
    std::string got;
    std::string sent;
    for (int k = 0; k < c.bursts; ++k) sent += k % 2 == 0 ? kBurst1 : kBurst2;
    {
      Peer unit([&] {
        std::this_thread::sleep_for(milliseconds(20));  // the receive is waiting by then
        for (int k = 0; k < c.bursts; ++k) {
          if (k > 0) std::this_thread::sleep_for(milliseconds(c.gapMs));
          line.Write(k % 2 == 0 ? kBurst1 : kBurst2);
        }
      });
      for (int expected : c.counts) {
        char buf[65];
        int n = SerReceive(buf, 64);
        EXPECT_EQ(n, expected) << "gap " << c.gapMs << " ms";
        if (n > 0) got.append(buf, static_cast<size_t>(n));
      }
    }
    EXPECT_EQ(got, sent) << "gap " << c.gapMs << " ms";
    SerClose();
  }
}

TEST_F(SerialTest, ReceiveTakesAtMostSizeBytesAndEndsThemWithAZero) {
  struct Case {
    int size;
    int expected;
  };
  for (const Case& c : {Case{0, 0}, Case{10, 10}, Case{64, 15}}) {
    ASSERT_EQ(SerOpen(pty.path.c_str(), 9600), 0);
    pty.Write(kBurst1);
    char buf[80];
    memset(buf, 'Q', sizeof buf);
    EXPECT_EQ(SerReceive(buf, c.size), c.expected) << "size " << c.size;
    EXPECT_EQ(std::string(buf), kBurst1.substr(0, static_cast<size_t>(c.expected)));
    EXPECT_EQ(buf[c.size + 1], 'Q') << "written past size + 1, size " << c.size;
    EXPECT_TRUE(TraceHas("SerReceive: [" + kBurst1.substr(0, static_cast<size_t>(c.expected)) +
                         "] " + std::to_string(c.expected) + " bytes"));
    SerClose();  // the port's flush on open drops what a small size left behind
  }
}

TEST_F(SerialTest, ZeroByteIsCountedButTheTraceLineStopsAtIt) {
  ASSERT_EQ(SerOpen(pty.path.c_str(), 9600), 0);
  const std::string answer("!K\0\x05xyz", 7);
  pty.Write(answer);
  char buf[65];
  ASSERT_EQ(SerReceive(buf, 64), 7);
  EXPECT_EQ(std::string(buf, 7), answer);
  EXPECT_TRUE(TraceHas("SerReceive: [!K] 7 bytes"));
}

std::atomic<int> gAlarms{0};
// The second burst is written from the alarm handler, which runs in the
// receiving thread: once the first burst has been taken off the line that
// thread can only be in the pause after it, so the burst lands inside the
// pause however late a loaded machine runs either side.
int gLineMaster = -1;
int gLineSlave = -1;
std::atomic<int> gPhase{0};  // 1: first burst written; 2: second too
std::atomic<long long> gSecondWrittenNs{0};
std::atomic<int> gAlarmsAfterSecond{0};
void OnAlarm(int) {
  int saved = errno;
  ++gAlarms;
  if (gPhase == 2) ++gAlarmsAfterSecond;
  int queued = -1;
  if (gPhase == 1 && ioctl(gLineSlave, FIONREAD, &queued) == 0 && queued == 0) {
    gSecondWrittenNs = PlimMonotonicNs();  // before the write: the pause starts later still
    if (write(gLineMaster, kBurst2.data(), kBurst2.size()) == static_cast<ssize_t>(kBurst2.size())) {
      gPhase = 2;
    }
  }
  errno = saved;
}

TEST_F(SerialTest, SignalsDuringTheWaitAndThePausesDoNotCutThemShort) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnAlarm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: every wait sees EINTR
  struct sigaction old;
  gLineMaster = pty.master;
  gLineSlave = pty.slave;
  gPhase = 0;
  gAlarms = 0;
  gAlarmsAfterSecond = 0;
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  ASSERT_EQ(SerOpen(pty.path.c_str(), 9600), 0);

  // An alarm every 7 ms hits the wait for the first byte many times, and
  // every 50 ms pause several times; the handler puts the second burst on
  // the line inside the pause that follows the first.
  itimerval every = {{0, 7000}, {0, 7000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
  char buf[65];
  int n;
  long long returnedNs;
  {
    Peer unit([&] {
      std::this_thread::sleep_for(milliseconds(200));
      pty.Write(kBurst1);
      gPhase = 1;
    });
    n = SerReceive(buf, 64);
    returnedNs = PlimMonotonicNs();
  }
  itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);

  // The 200 ms wait for the first byte, at 7 ms, sees a few alarms even when
  // a loaded machine merges most of them.
  EXPECT_GT(gAlarms.load(), 3);
  ASSERT_EQ(n, 30);
  EXPECT_EQ(std::string(buf), kBurst1 + kBurst2);
  // The pause after the second burst began after it was written and still
  // ran its 50 ms in full through the alarms that hit it.
  EXPECT_GT(gAlarmsAfterSecond.load(), 0);
  EXPECT_GE(returnedNs - gSecondWrittenNs.load(), 50 * kPlimNsPerMs);
}

TEST_F(SerialTest, SilentUnitTimesOutAfterSixSeconds) {
  ASSERT_EQ(SerOpen(pty.path.c_str(), 9600), 0);
  char buf[16] = "untouched";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SerReceive(buf, 15), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, milliseconds(5990));
  EXPECT_LT(waited, milliseconds(7500));
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(TraceBodies().back(), "SerReceive timeout");
}

TEST_F(SerialTest, ReceiveWaitIsASettingOrTakenFromTheEnvironment) {
  const std::string ignored = kErr + "PLIM_RECEIVE_WAIT_MS ignored, not a number of milliseconds in range";
  const char* kIgnored = ignored.c_str();
  struct Case {
    const char* what;
    const char* environment;  // null: unset
    int set;
    int expected;
    const char* traced;  // a trace line it leaves, or null
  };
  const Case cases[] = {
      {"neither", nullptr, 0, kSerReceiveWaitDefaultMs, nullptr},
      {"set", nullptr, 300, 300, nullptr},
      {"set below the range", nullptr, 5, kSerReceiveWaitDefaultMs, nullptr},
      {"set above the range", nullptr, kSerReceiveWaitMaxMs + 1, kSerReceiveWaitDefaultMs, nullptr},
      {"from the environment", "250", 0, 250, "Receive wait 250 ms from PLIM_RECEIVE_WAIT_MS"},
      {"set beats the environment", "250", 400, 400, nullptr},
      {"environment not a number", "250ms", 0, kSerReceiveWaitDefaultMs, kIgnored},
      {"environment out of range", "5", 0, kSerReceiveWaitDefaultMs, kIgnored},
      {"environment empty", "", 0, kSerReceiveWaitDefaultMs, nullptr},
  };
  for (const Case& c : cases) {
    if (c.environment != nullptr) {
      setenv("PLIM_RECEIVE_WAIT_MS", c.environment, 1);
    } else {
      unsetenv("PLIM_RECEIVE_WAIT_MS");
    }
    remove(PlimPath(PATH_TRACELOG));
    SerSetReceiveWaitMs(c.set);
    EXPECT_EQ(SerReceiveWaitMs(), c.expected) << c.what;
    if (c.traced != nullptr) {
      EXPECT_TRUE(TraceHas(c.traced)) << c.what;
    }
  }
  unsetenv("PLIM_RECEIVE_WAIT_MS");
  SerSetReceiveWaitMs(0);
}

TEST_F(SerialTest, SilentUnitTimesOutAfterTheWaitSet) {
  SerSetReceiveWaitMs(300);
  ASSERT_EQ(SerOpen(pty.path.c_str(), 9600), 0);
  char buf[16] = "untouched";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SerReceive(buf, 15), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  SerSetReceiveWaitMs(0);
  EXPECT_GE(waited, milliseconds(300));
  EXPECT_LT(waited, milliseconds(kSerReceiveWaitDefaultMs));
  EXPECT_EQ(TraceBodies().back(), "SerReceive timeout");
}

TEST_F(SerialTest, SendDropsStaleInputAndDeliversTheCommandToALateReader) {
  ASSERT_EQ(SerOpen(pty.path.c_str(), 9600), 0);
  pty.Write("stale bytes the unit sent unasked");
  // Nobody reads the master until the send has returned: the command sits in
  // the line when the flush after the write runs.
  ASSERT_EQ(SerSend("T!", 2), 0);
  EXPECT_EQ(pty.Read(), "T!");
  EXPECT_EQ(TraceBodies().back(), "SerSend:  [T!]");

  pty.Write(kBurst2);
  char buf[65];
  ASSERT_EQ(SerReceive(buf, 64), 15);
  EXPECT_EQ(std::string(buf), kBurst2);
}

int gPauseLineMaster = -1;
const char kStillSending[] = "rest of an answer nobody asked for";
void WriteStillSending(int) {
  ssize_t ignored = write(gPauseLineMaster, kStillSending, sizeof kStillSending - 1);
  (void)ignored;
}

TEST_F(SerialTest, BytesTheUnitWasStillSendingDuringThePauseAreDropped) {
  ASSERT_EQ(SerOpen(pty.path.c_str(), 9600), 0);
  // An alarm 20 ms into the send lands inside its 50 ms pause, after the
  // first flush, whatever the machine's load: the sleep it interrupts ends
  // later than it.
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = WriteStillSending;
  sigemptyset(&sa.sa_mask);
  struct sigaction old;
  gPauseLineMaster = pty.master;
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  itimerval once = {{0, 0}, {0, 20000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &once, nullptr), 0);
  const int sent = SerSend("T!", 2);
  sigaction(SIGALRM, &old, nullptr);
  ASSERT_EQ(sent, 0);
  EXPECT_EQ(pty.Read(), "T!");

  pty.Write(kBurst2);
  char buf[65];
  ASSERT_EQ(SerReceive(buf, 64), 15);
  EXPECT_EQ(std::string(buf), kBurst2);
}

TEST_F(SerialTest, BinaryCommandIsWrittenWholeWhileItsTraceStopsAtTheZero) {
  ASSERT_EQ(SerOpen(pty.path.c_str(), 9600), 0);
  const std::string block("l\0\x10!", 4);
  ASSERT_EQ(SerSend(block.data(), static_cast<int>(block.size())), 0);
  EXPECT_EQ(pty.Read(), block);
  EXPECT_EQ(TraceBodies().back(), "SerSend:  [l]");

  // A block with no byte 0 at all: its trace line ends with the block.
  const std::vector<char> full = {'L', '\x01', '\x21', '!'};
  ASSERT_EQ(SerSend(full.data(), static_cast<int>(full.size())), 0);
  EXPECT_EQ(pty.Read(), std::string(full.begin(), full.end()));
  EXPECT_EQ(TraceBodies().back(), "SerSend:  [L\x01!!]");
}

// The trace log as it is on disk, held lines not written.
std::string TraceOnDisk() { return plimtest::ReadFile(PlimPath(PATH_TRACELOG)); }

TEST_F(SerialTest, ACommandsLineGoesOutWithItsAnswersAndAloneWhenTheUnitIsSlow) {
  ASSERT_EQ(SerOpen(pty.path.c_str(), 9600), 0);
  ASSERT_EQ(SerSend("S!", 2), 0);
  EXPECT_EQ(pty.Read(), "S!");
  EXPECT_EQ(TraceOnDisk().find("SerSend:  [S!]"), std::string::npos) << "written with the answer's line";
  pty.Write(kBurst1);
  char buf[65];
  ASSERT_EQ(SerReceive(buf, 64), 15);
  std::vector<std::string> bodies = TraceBodies();
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies[bodies.size() - 2], "SerSend:  [S!]");
  EXPECT_EQ(bodies.back(), "SerReceive: [" + kBurst1 + "] 15 bytes");

  // A unit that keeps the receive waiting: the command's line is in the log
  // well before the wait ends.
  SerSetReceiveWaitMs(2000);
  ASSERT_EQ(SerSend("T!", 2), 0);
  EXPECT_EQ(pty.Read(), "T!");
  std::atomic<bool> shownWhileWaiting{false};
  {
    Peer watcher([&] {
      std::this_thread::sleep_for(milliseconds(1200));
      shownWhileWaiting = TraceOnDisk().find("SerSend:  [T!]") != std::string::npos;
    });
    EXPECT_EQ(SerReceive(buf, 64), 0);
  }
  SerSetReceiveWaitMs(0);
  EXPECT_TRUE(shownWhileWaiting.load());
  bodies = TraceBodies();
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies[bodies.size() - 2], "SerSend:  [T!]");
  EXPECT_EQ(bodies.back(), "SerReceive timeout");
}

TEST_F(SerialTest, OpenMakesARawNonBlockingLineThatShellCommandsDoNotInherit) {
  struct Case {
    int speed;
    speed_t baud;  // the pseudo-terminal starts at 38400
    bool refused;
  };
  for (const Case& c : {Case{9600, B9600, false}, Case{57600, B57600, false},
                        Case{1234, B38400, true}}) {
    Pty line;
    ASSERT_EQ(SerOpen(line.path.c_str(), c.speed), 0);
    termios t;
    ASSERT_EQ(tcgetattr(line.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.baud) << c.speed;
    EXPECT_EQ(cfgetispeed(&t), c.baud) << c.speed;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_NE(t.c_iflag & IXANY, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 100);
    EXPECT_EQ(t.c_cc[VTIME], 5);
    EXPECT_NE(fcntl(serial, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(fcntl(serial, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(TraceHas(kErr + "Wrong speed specified! [" + std::to_string(c.speed) + "]"),
              c.refused);
    SerClose();
  }
}

TEST_F(SerialTest, FailedOpenLeavesThePortClosedForTheNextOpen) {
  struct Case {
    std::string path;
    std::vector<std::string> trace;
  };
  std::string file = root / "not-a-terminal";
  plimtest::WriteFile(file, "plain file");
  const std::vector<Case> cases = {
      {root / "no-such-device", {"SerOpen", kErr + "Error opening serial [2]"}},
      {file, {"SerOpen", "Opened", kErr + "Error tcgetattr [25]"}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(unlink(PlimPath(PATH_TRACELOG)) == 0 || errno == ENOENT, true);
    EXPECT_EQ(SerOpen(c.path.c_str(), 9600), -1) << c.path;
    EXPECT_EQ(serial, -1) << c.path;
    EXPECT_EQ(TraceBodies(), c.trace) << c.path;

    ASSERT_EQ(unlink(PlimPath(PATH_TRACELOG)), 0);
    ASSERT_EQ(SerOpen(pty.path.c_str(), 9600), 0) << "after " << c.path;
    EXPECT_EQ(TraceBodies(), (std::vector<std::string>{"SerOpen", "Opened", "tcgetattr ok",
                                                       "BIEN abrimos el puerto!"}));
    SerClose();
  }
}

TEST_F(SerialTest, SecondOpenIsRefusedAndTheFirstPortKeepsWorking) {
  Pty other;
  ASSERT_EQ(SerOpen(pty.path.c_str(), 9600), 0);
  int first = serial;
  EXPECT_EQ(SerOpen(other.path.c_str(), 9600), -1);
  EXPECT_EQ(serial, first);
  EXPECT_EQ(TraceBodies().back(), kErr + "Reabriendo puerto");
  ASSERT_EQ(SerSend("S!", 2), 0);
  EXPECT_EQ(pty.Read(), "S!");
}

TEST_F(SerialTest, CloseWhileClosedIsLoggedAndHarmless) {
  ASSERT_EQ(SerOpen(pty.path.c_str(), 9600), 0);
  EXPECT_EQ(SerClose(), 0);
  EXPECT_EQ(SerClose(), 0);
  EXPECT_EQ(serial, -1);
  std::vector<std::string> bodies = TraceBodies();
  ASSERT_GE(bodies.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(bodies.end() - 3, bodies.end()),
            (std::vector<std::string>{"Serie cerrado",
                                      kErr + "Cerrando Serie maestro con handle a NULL",
                                      "Serie cerrado"}));
  EXPECT_EQ(SerSend("S!", 2), -1);
}

}  // namespace
