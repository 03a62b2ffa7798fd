// The clock seam's sleeps: they ride out signals, and a stop condition asked
// after each signal ends them early.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <cstring>

#include "link/clock.h"

namespace {

std::atomic<int> gAlarms{0};
void OnAlarm(int) { ++gAlarms; }

// SIGALRM every `everyUs` while in scope, with no SA_RESTART, so every sleep
// sees EINTR.
class Alarms {
 public:
  explicit Alarms(long everyUs) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnAlarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old_);
    itimerval every = {{0, everyUs}, {0, everyUs}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~Alarms() {
    itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_, nullptr);
  }

 private:
  struct sigaction old_;
};

constexpr long long kSleepNs = 200 * kPlimNsPerMs;

TEST(ClockTest, SleepsLastInFullThroughSignals) {
  gAlarms = 0;
  Alarms alarms(7000);
  long long start = PlimMonotonicNs();
  PlimPauseNs(kSleepNs);
  EXPECT_GE(PlimMonotonicNs() - start, kSleepNs);
  start = PlimMonotonicNs();
  EXPECT_TRUE(PlimSleepUntilNs(start + kSleepNs, [] { return false; }));
  EXPECT_GE(PlimMonotonicNs() - start, kSleepNs);
  EXPECT_GT(gAlarms.load(), 20);
}

TEST(ClockTest, StopEndsTheSleepBeforeOrAfterASignal) {
  // Already true: no sleep at all.
  long long start = PlimMonotonicNs();
  EXPECT_FALSE(PlimSleepUntilNs(start + 10 * kSleepNs, [] { return true; }));
  EXPECT_LT(PlimMonotonicNs() - start, 10 * kSleepNs);

  // True from the third signal on: the sleep ends there, long before its time.
  gAlarms = 0;
  Alarms alarms(20000);
  start = PlimMonotonicNs();
  EXPECT_FALSE(PlimSleepUntilNs(start + 10 * kSleepNs, [] { return gAlarms.load() >= 3; }));
  EXPECT_GE(gAlarms.load(), 3);
  EXPECT_LT(PlimMonotonicNs() - start, 10 * kSleepNs);
}

TEST(ClockTest, TimeAlreadyPastReturnsAtOnce) {
  EXPECT_TRUE(PlimSleepUntilNs(PlimMonotonicNs() - kSleepNs));
  PlimPauseNs(0);
  PlimPauseNs(-kSleepNs);
}

}  // namespace
