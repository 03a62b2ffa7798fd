/*
 * Exercises the configuration check report from both ends: PublishConfigCheck writes a
 * ConfigCheckReport to a scratch file and ReadConfigCheck reads it back. One sample report pins
 * the exact text, a longer one overruns the listing limit, and a table of malformed files shows
 * what the reader refuses. Each test makes its own scratch directory, so no file carries over from
 * one to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "publish/confcheck.h"
#include "publish/readers.h"
#include "tests/support/scratch.h"

namespace {

ConfigCheckReport TwoProblems() {
  ConfigCheckReport r;
  r.readTime = 1767096000;
  r.configPath = "/srv/conf/VUXTVLPlim.conf";
  r.problemCount = 2;
  r.problems = {"/srv/conf/VUXTVLPlim.conf:14: [Limits] Cler: unknown key, ignored (did you mean Clear?)",
                "/srv/conf/VUXTVLPlim.conf:17: [Limits] Dry=32OO: not a whole number; 32 is in force"};
  return r;
}

// The bytes other programs parse, and the reader giving back what was written.
TEST(ConfCheckFileTest, WrittenInItsDocumentedFormatAndReadBack) {
  plimtest::ScratchDir dir;
  const std::string path = dir / "vux_confcheck.txt";
  ASSERT_EQ(PublishConfigCheck(path.c_str(), TwoProblems()), 0);
  EXPECT_EQ(plimtest::ReadFile(path),
            "plim configuration check 1\n"
            "read 1767096000\n"
            "file /srv/conf/VUXTVLPlim.conf\n"
            "problems 2\n"
            "/srv/conf/VUXTVLPlim.conf:14: [Limits] Cler: unknown key, ignored (did you mean Clear?)\n"
            "/srv/conf/VUXTVLPlim.conf:17: [Limits] Dry=32OO: not a whole number; 32 is in force\n");
  // Once the call returns, the temporary name beside the final one must be gone.
  EXPECT_FALSE(plimtest::FileExists(path + ".tmp"));

  ConfigCheckReport back;
  std::string why;
  ASSERT_EQ(ReadConfigCheck(path.c_str(), &back, &why), 0) << why;
  EXPECT_EQ(back.readTime, 1767096000);
  EXPECT_EQ(back.configPath, "/srv/conf/VUXTVLPlim.conf");
  EXPECT_EQ(back.problemCount, 2);
  EXPECT_EQ(back.problems, TwoProblems().problems);
}

TEST(ConfCheckFileTest, ListsAtMostTheLimitAndCountsTheRest) {
  plimtest::ScratchDir dir;
  const std::string path = dir / "c.txt";
  ConfigCheckReport r = TwoProblems();
  r.problems.clear();
  // The limit cuts the lines and not the count. With a limit of L, p0 to p(L+6) go in, the file
  // lists p0 to p(L-1), and problemCount still reads L + 7.
  r.problemCount = kConfigProblemsListed + 7;
  for (int i = 0; i < r.problemCount; ++i) r.problems.push_back("p" + std::to_string(i));
  ASSERT_EQ(PublishConfigCheck(path.c_str(), r), 0);
  ConfigCheckReport back;
  ASSERT_EQ(ReadConfigCheck(path.c_str(), &back, nullptr), 0);
  EXPECT_EQ(back.problemCount, kConfigProblemsListed + 7);
  ASSERT_EQ(back.problems.size(), static_cast<size_t>(kConfigProblemsListed));
  EXPECT_EQ(back.problems.back(), "p" + std::to_string(kConfigProblemsListed - 1));
}

TEST(ConfCheckFileTest, AnythingButAWholeReportIsRefused) {
  plimtest::ScratchDir dir;
  // Three valid lines, so in the cases built on them only the problems part can be at fault. The
  // last case has the right number of lines and is given away only by the missing final newline.
  const std::string head = "plim configuration check 1\nread 5\nfile /c\n";
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"another format", "plim configuration check 2\nread 5\nfile /c\nproblems 0\n"},
      {"time not a number", "plim configuration check 1\nread 5x\nfile /c\nproblems 0\n"},
      {"no file line", "plim configuration check 1\nread 5\nproblems 0\n"},
      {"negative count", head + "problems -1\n"},
      {"fewer lines than counted", head + "problems 2\none\n"},
      {"more lines than counted", head + "problems 1\none\ntwo\n"},
      {"cut inside the last line", head + "problems 1\non"},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "bad.txt";
    plimtest::WriteFile(path, c.content);
    ConfigCheckReport back;
    // No case contains 99, so any write to the caller's report before the refusal would show.
    back.problemCount = 99;
    std::string why;
    EXPECT_EQ(ReadConfigCheck(path.c_str(), &back, &why), PUBLISHED_READ_SHORT) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(back.problemCount, 99) << c.what << ": nothing taken from a refused file";
  }
  // A missing path and a directory have codes of their own, and both output pointers may be null
  // here.
  EXPECT_EQ(ReadConfigCheck((dir / "absent").c_str(), nullptr, nullptr), PUBLISHED_READ_MISSING);
  EXPECT_EQ(ReadConfigCheck(dir.path().c_str(), nullptr, nullptr), PUBLISHED_READ_NOT_REGULAR);
}

}  // namespace
