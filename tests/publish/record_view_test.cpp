/*
 * Fills a record's tvlinfo with varied texts and expects RecordSerialNumber to return a number
 * just for "Serial: " followed by a positive integer and a comma; zero, negative, missing,
 * half-numeric and lower-case forms give -1.
 */
#include "publish/record_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

TEST(RecordSerialNumberTest, TakesTheDaemonsSerialAndNothingElse) {
  struct Case {
    const char* info;
    long serial;
  } cases[] = {
      {"Serial: 1234, FW: 5.89", 1234},
      {"Serial: 999999999, FW: 5.89", 999999999},
      {"Serial: 0, FW: 0.00", -1},  // the unit not identified yet
      {"Serial: -3, FW: 5.89", -1},
      {"Serial: , FW: 5.89", -1},
      {"Serial: 12x, FW: 5.89", -1},
      {"serial: 1234, FW: 5.89", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    TVLPersistentRecord r{};
    snprintf(r.tvlinfo, sizeof r.tvlinfo, "%s", c.info);
    EXPECT_EQ(RecordSerialNumber(r), c.serial) << c.info;
  }
}

}  // namespace
