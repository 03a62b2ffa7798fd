/*
 * Checks that the opening helpers take regular files, directly or through a link, and refuse a
 * FIFO, a directory or a device at once. Each kind is planted at a path and opened in several
 * modes, and refusals are told apart by errno.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "source/p_files.h"
#include "tests/support/planted.h"
#include "tests/support/scratch.h"

namespace {

using plimtest::Planted;

TEST(PFilesTest, OnlyRegularFilesOpenAndNothingWaits) {
  // A plain open of a FIFO waits for its other end, so a helper that opened it that way would hang
  // here.
  plimtest::HangGuard guard;
  for (Planted p : {Planted::kRegular, Planted::kFifo, Planted::kDirectory, Planted::kLinkToRegular,
                    Planted::kLinkToFifo, Planted::kLinkToDevice}) {
    const bool opens = p == Planted::kRegular || p == Planted::kLinkToRegular;
    for (const char* mode : {"r", "w", "a", "a+"}) {
      plimtest::ScratchDir dir;
      const std::string path = dir / "debug.log";
      ASSERT_TRUE(plimtest::Plant(p, path));
      FILE* f = B_fopen_regular(path.c_str(), mode);
      EXPECT_EQ(opens, f != nullptr) << PlantedName(p) << " mode " << mode;
      if (f == nullptr) continue;
      // The stream handed out must be an ordinary blocking one, even if the open itself used
      // O_NONBLOCK.
      EXPECT_EQ(0, fcntl(fileno(f), F_GETFL) & O_NONBLOCK);
      fclose(f);
    }
  }
}

TEST(PFilesTest, RefusalSaysWhatWasFound) {
  plimtest::ScratchDir dir;
  plimtest::HangGuard guard;
  ASSERT_TRUE(plimtest::Plant(Planted::kFifo, dir / "fifo"));
  ASSERT_TRUE(plimtest::Plant(Planted::kDirectory, dir / "dir"));
  EXPECT_EQ(-1, B_open_regular((dir / "fifo").c_str(), O_RDONLY, 0));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(-1, B_open_regular((dir / "dir").c_str(), O_RDONLY, 0));
  EXPECT_EQ(EISDIR, errno);
  EXPECT_EQ(nullptr, B_fopen_regular((dir / "dir").c_str(), "q"));
}

}  // namespace
