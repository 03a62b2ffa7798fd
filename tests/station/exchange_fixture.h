// A controller in a scratch root, connected to a scripted unit on a
// pseudo-terminal, with its parameters set as the configuration sets them.
#ifndef PLIM_TESTS_STATION_EXCHANGE_FIXTURE_H
#define PLIM_TESTS_STATION_EXCHANGE_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "link/paths.h"
#include "link/serial.h"
#include "station/tvl.h"
#include "tests/station/pty_unit.h"
#include "tests/support/scratch.h"
#include "tests/support/station_defaults.h"

namespace exchangetest {

// The sentinels and error limit the configuration reader puts in force.
inline void SetConfiguredDefaults(Tavrel& t) {
  sharedDataType& s = t.sharedData;
  plimtest::SetUnknownSentinels(s);
  s.TSL237Error = 536870910;
  s.CommsErrsToUnknown = 8;
  t.SetAllAsUnknown();
}

inline ptyunit::Reply EndBlockOnly(const std::string&) { return ptyunit::OneBurst(ptyunit::EndBlock()); }

class UnitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    unit = std::make_unique<ptyunit::FakeUnit>(EndBlockOnly);
    ASSERT_TRUE(unit->ok());
    port = unit->path();
    tvl = std::make_unique<Tavrel>(port.c_str(), 3);
    SetConfiguredDefaults(*tvl);
    ASSERT_EQ(tvl->Connect(), 1);
  }
  void TearDown() override {
    if (tvl) tvl->Disconn();
    tvl.reset();
    unit.reset();
  }

  std::string TraceLog() const { return plimtest::ReadFile(PlimPath(PATH_TRACELOG)); }
  void ClearTraceLog() const { remove(PlimPath(PATH_TRACELOG)); }

  // Seconds that `action` took.
  template <typename F>
  static double Timed(F action) {
    auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  plimtest::ScratchRoot root;  // first: every file of the controller lies below it
  std::unique_ptr<ptyunit::FakeUnit> unit;
  std::string port;
  std::unique_ptr<Tavrel> tvl;
};

}  // namespace exchangetest

#endif
