// A controller in a scratch root, its parameters set as the configuration
// would set them, fed hand-made answers.
#ifndef PLIM_TESTS_STATION_DECODE_FIXTURE_H
#define PLIM_TESTS_STATION_DECODE_FIXTURE_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <regex>
#include <string>

#include "link/paths.h"
#include "station/tvl.h"
#include "tests/support/end_block.h"
#include "tests/support/scratch.h"
#include "tests/support/station_defaults.h"

namespace decodetest {

// One answer block: "!", the code, the sub-code, and `field` right-aligned
// in the 12 value bytes (cut to 12).
inline std::string Block(char code, const std::string& field, char sub = ' ') {
  std::string value = field.size() > 12 ? field.substr(0, 12) : field;
  std::string b = "!";
  b += code;
  b += sub;
  b += std::string(12 - value.size(), ' ') + value;
  return b;
}

// A block whose bytes 2 to 14 are given (binary answers); missing ones are 0.
inline std::string RawBlock(char code, std::initializer_list<int> bytes) {
  std::string b = "!";
  b += code;
  for (int v : bytes) b += static_cast<char>(v);
  b.resize(15, '\0');
  return b;
}

using plimtest::EndBlock;

inline std::string Ending(const std::string& blocks) { return blocks + EndBlock(); }

// Parameters as the configuration reader leaves them with its defaults, the
// unknown sentinels included (no configuration file is read in these tests).
inline void SetConfiguredParameters(Tavrel* tvl) {
  sharedDataType& s = tvl->sharedData;
  plimtest::SetUnknownSentinels(s);
  s.K1 = 3, s.K2 = 0, s.K3 = 4, s.K4 = 100, s.K5 = 100, s.K6 = 0, s.K7 = 0;
  s.CommsErrsToUnknown = 8;
  s.AmbSource = ambHumidity;
  s.AnemoModel = 1;
  s.DarkReferenceValue = 19.6;
  s.SQMGain = 2.5;
  s.PulsesIn1Hz = 250000;
  s.TSL237Error = 536870910;
  s.UnknownSQV = 50;
  for (float& f : tvl->TemperatureOffsetRanges) f = NAN;
  for (float& f : tvl->TemperatureOffsetByRange) f = NAN;
  tvl->SetAllAsUnknown();
}

class DecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tvl = std::make_unique<Tavrel>("", 3);
    SetConfiguredParameters(tvl.get());
    ClearDebugLog();
  }

  int Feed(const char* command, const std::string& answer) {
    return tvl->Swallow(command, answer.data(), static_cast<int>(answer.size()));
  }

  // The debug log with every time stamp and its ": " shown as "@ ", so a test
  // sees which messages are stamped and which continue an earlier one.
  std::string DebugLog() const {
    static const std::regex stamp("[0-9]{4} [0-9]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}: ");
    return std::regex_replace(plimtest::ReadFile(PlimPath(PATH_DEBUGLOG)), stamp, "@ ");
  }
  void ClearDebugLog() const { remove(PlimPath(PATH_DEBUGLOG)); }

  plimtest::ScratchRoot root;  // first: the controller's files go below it
  std::unique_ptr<Tavrel> tvl;
};

}  // namespace decodetest

#endif
