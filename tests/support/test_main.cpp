// The tests' main: GoogleTest's, with one rule added. A fatal failure ends
// the test even when it is raised inside a helper: an ASSERT in a helper
// returns from the helper alone, and the test body would go on with what the
// helper failed to set up (a simulator that never started, a null
// controller) and crash instead of failing with the helper's message.
#include <gtest/gtest.h>

#include <unistd.h>

#include <exception>
#include <string>
#include <thread>

namespace {

class TestEndedAtFatalFailure : public std::exception {
 public:
  const char* what() const noexcept override { return "the test ends at the fatal failure reported above"; }
};

class EndTestOnFatalFailure : public ::testing::EmptyTestEventListener {
 public:
  EndTestOnFatalFailure() : thread_(std::this_thread::get_id()), pid_(getpid()) {}

  void OnTestStart(const ::testing::TestInfo&) override {
    inTest_ = true;
    ended_ = false;
  }
  void OnTestEnd(const ::testing::TestInfo&) override { inTest_ = false; }

  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    // Only where GoogleTest catches it: inside a test, on its own thread, not
    // in a forked child, and not while something else is already unwinding.
    // Once per test: GoogleTest reports the caught exception as a fatal
    // failure of its own, and TearDown still runs as it always does.
    if (!result.fatally_failed() || !inTest_ || ended_ || std::this_thread::get_id() != thread_ ||
        getpid() != pid_ || std::uncaught_exceptions() > 0) {
      return;
    }
    ended_ = true;
    throw TestEndedAtFatalFailure();
  }

 private:
  std::thread::id thread_;
  pid_t pid_;
  bool inTest_ = false;
  bool ended_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Last, so the failure itself is printed before the test is ended.
  ::testing::UnitTest::GetInstance()->listeners().Append(new EndTestOnFatalFailure);
  return RUN_ALL_TESTS();
}
