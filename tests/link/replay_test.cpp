#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link/paths.h"
#include "link/serial.h"
#include "link/traza.h"
#include "tests/link/pty_pair.h"
#include "tests/link/trace_lines.h"
#include "tests/support/scratch.h"

namespace {

using linktest::kErr;
using linktest::Pty;
using linktest::TraceBodies;
using linktest::TraceHas;

const std::string kAnswer1 = "!1      -1234  ";
const std::string kAnswer2 = "!2         987 ";

// Records a real exchange the way the daemon does: open, two commands with
// their answers, close. Returns the path of the recording; the live trace
// log is removed so that what the replay traces stands apart.
std::string RecordExchange(const plimtest::ScratchRoot& root) {
  Pty unit;
  EXPECT_EQ(SerOpen(unit.path.c_str(), 9600), 0);
  char buf[65];
  for (const auto& [command, answer] :
       {std::pair<std::string, std::string>{"S!", kAnswer1}, {"T!", kAnswer2}}) {
    EXPECT_EQ(SerSend(command.c_str(), static_cast<int>(command.size())), 0);
    EXPECT_EQ(unit.Read(), command);
    unit.Write(answer);
    EXPECT_EQ(SerReceive(buf, 64), static_cast<int>(answer.size()));
  }
  SerClose();
  std::string recording = root / "recorded.log";
  EXPECT_EQ(rename(PlimPath(PATH_TRACELOG), recording.c_str()), 0);
  return recording;
}

// Each case ends with the link closed, replay or port, whatever it left open.
class ReplayTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (SerIsFake() || serial != -1) SerClose();
  }
};
using ReplayDeathTest = ReplayTest;

TEST_F(ReplayDeathTest, RecordedAnswersComeBackInOrderAndTheEndEndsTheRun) {
  plimtest::ScratchRoot root;
  std::string recording = RecordExchange(root);
  std::vector<std::string> recorded = TraceBodies();  // of the live log: none left
  ASSERT_TRUE(recorded.empty());

  ASSERT_EQ(SerFileOpen(recording.c_str()), 0);
  ASSERT_TRUE(SerIsFake());

  // Lines without brackets ("SerOpen", "Opened", ...) stand for silence; the
  // send lines are passed over, so "S!" never comes back as an answer.
  // A time-out leaves the buffer as it was.
  using Got = std::pair<int, std::string>;
  const Got silence{0, "kept"};
  const std::vector<Got> expected = {silence,          silence,          silence, silence,
                                     {15, kAnswer1}, {15, kAnswer2}, silence};
  std::vector<Got> got;
  std::vector<int> sends;
  testing::internal::CaptureStdout();  // the lines read are shown there
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < expected.size(); ++i) {
    sends.push_back(SerSend("S!", 2));
    char buf[65] = "kept";
    int n = SerReceive(buf, 64);
    got.emplace_back(n, buf);
  }
  auto took = std::chrono::steady_clock::now() - start;
  std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(got, expected);
  EXPECT_EQ(sends, std::vector<int>(expected.size(), 0));

  // A live line would take 50 ms per send and per answer read.
  EXPECT_LT(took, std::chrono::milliseconds(100));
  // Each line read, and only those, shown whole: the sends are not read as answers.
  std::vector<std::string> shownLines;
  std::stringstream lines(shown);
  for (std::string l; std::getline(lines, l);) shownLines.push_back(l);
  ASSERT_EQ(shownLines.size(), expected.size());
  const std::regex readLine(R"(^Reading from file: \d{4} \d{2} \d{2} \d{2}:\d{2}:\d{2}:(.*)$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(shownLines[0], m, readLine)) << shownLines[0];
  EXPECT_EQ(m[1], "SerOpen");
  ASSERT_TRUE(std::regex_match(shownLines[5], m, readLine)) << shownLines[5];
  EXPECT_EQ(m[1], "SerReceive: [" + kAnswer2 + "] 15 bytes");
  EXPECT_EQ(shown.find("SerSend"), std::string::npos);
  EXPECT_TRUE(TraceHas("SerReceive: [" + kAnswer1 + "] 15 bytes"));
  EXPECT_TRUE(TraceHas("SerReceive timeout"));

  char buf[65];
  EXPECT_EXIT(SerReceive(buf, 64), ::testing::ExitedWithCode(105), "");
}

TEST_F(ReplayTest, ReaderTakesTheFirstBracketedTextOfEachLineThatIsNoSend) {
  struct Case {
    const char* what;
    std::string file;
    int size;
    std::vector<std::pair<int, std::string>> results;
  };
  const std::string t = "2021 05 03 14:22:01:";
  const std::vector<Case> cases = {
      {"receive line", t + "SerReceive: [!1 ab] 5 bytes\n", 64, {{5, "!1 ab"}}},
      {"sends passed over", t + "SerSend:  [S!]\n" + t + "SerReceive: [x] 1 bytes\n", 64,
       {{1, "x"}}},
      {"no bracket", t + "Serie cerrado\n" + t + "[y]\n", 64, {{-1, ""}, {1, "y"}}},
      {"no closing bracket", t + "only [open\n", 64, {{-1, ""}}},
      {"closing before opening", t + "a] b [c\n", 64, {{-1, ""}}},
      {"first pair only", t + "[ab[c] d] [e]\n", 64, {{4, "ab[c"}}},
      {"empty answer", t + "SerReceive: [] 0 bytes\n", 64, {{0, ""}}},
      {"cut to size", t + "[abcdef]\n", 3, {{3, "abc"}}},
      {"last line without newline", "[end]", 64, {{3, "end"}}},
      // A line keeps 158 characters; the rest of a longer one goes with it.
      {"158 characters fit", "[" + std::string(156, 'b') + "]\n", 200,
       {{156, std::string(156, 'b')}}},
      {"159 do not", "[" + std::string(157, 'b') + "]\n[ok]\n", 200, {{-1, ""}, {2, "ok"}}},
      {"long send line", "SerSend: [" + std::string(200, 'x') + " [no]\n[z]\n", 64, {{1, "z"}}},
  };
  for (const Case& c : cases) {
    plimtest::ScratchRoot root;
    std::string path = root / "recording";
    plimtest::WriteFile(path, c.file);
    ASSERT_EQ(SerFileOpen(path.c_str()), 0) << c.what;
    std::vector<std::pair<int, std::string>> got;
    testing::internal::CaptureStdout();  // the lines read are shown there
    for (size_t i = 0; i < c.results.size(); ++i) {
      char buf[256];
      memset(buf, 'Q', sizeof buf);
      int n = SerGetNextFromFile(buf, c.size);
      got.emplace_back(n, n >= 0 ? std::string(buf) : std::string());
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, c.results) << c.what;
    SerClose();
  }
}

TEST_F(ReplayTest, OverlongAnswerIsCutAndLogged) {
  plimtest::ScratchRoot root;
  std::string path = root / "recording";
  plimtest::WriteFile(path, "x:SerReceive: [abcdef] 6 bytes\n");
  ASSERT_EQ(SerFileOpen(path.c_str()), 0);
  char buf[8] = "QQQQQQQ";
  testing::internal::CaptureStdout();
  EXPECT_EQ(SerReceive(buf, 3), 3);
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'Q');
  EXPECT_TRUE(TraceHas(kErr + "Cutting file input as it exceeds length (read, max) [6] [3]"));
  EXPECT_TRUE(TraceHas("SerReceive: [abc] 3 bytes"));
}

TEST_F(ReplayTest, ReplayStartsOnlyFromAReadableFileAndAnOpenPortEndsIt) {
  plimtest::ScratchRoot root;
  std::string missing = root / "missing.log";
  EXPECT_EQ(SerFileOpen(missing.c_str()), -1);
  EXPECT_FALSE(SerIsFake());
  EXPECT_EQ(TraceBodies().back(), kErr + "Wrong serial / file [" + missing + "]");

  std::string path = root / "recording";
  plimtest::WriteFile(path, "x:[a]\n");
  ASSERT_EQ(SerFileOpen(path.c_str()), 0);
  EXPECT_TRUE(SerIsFake());

  Pty unit;
  ASSERT_EQ(SerOpen(unit.path.c_str(), 9600), 0);
  EXPECT_FALSE(SerIsFake());
  EXPECT_EQ(serfile, nullptr);
  ASSERT_EQ(SerSend("C!", 2), 0);
  EXPECT_EQ(unit.Read(), "C!");
}

TEST_F(ReplayTest, ClosingTheRecordingLeavesSilenceNotAnEnd) {
  plimtest::ScratchRoot root;
  std::string path = root / "recording";
  plimtest::WriteFile(path, "x:[a]\n");
  ASSERT_EQ(SerFileOpen(path.c_str()), 0);
  EXPECT_EQ(SerClose(), 0);
  EXPECT_EQ(serfile, nullptr);
  EXPECT_FALSE(SerIsFake());
  EXPECT_EQ(TraceBodies().back(), "Serial file closed");
  char buf[8] = "kept";
  EXPECT_EQ(SerReceive(buf, 7), 0);
  EXPECT_STREQ(buf, "kept");
  EXPECT_EQ(TraceBodies().back(), "SerReceive timeout");
}

}  // namespace
