#include "tools/unitsim/faults.h"

#include "tools/unitsim/protocol.h"

namespace unitsim {

namespace {

// Noise bytes put before an answer: not a multiple of a block, so the
// daemon must reject the whole answer.
constexpr int kNoiseBytes = 7;
// Blocks of an overflowing answer: 7 x 15 = 105 bytes, past what the
// daemon takes in, and none of them an end block.
constexpr int kOverflowBlocks = 7;
// What is left of a cut answer.
constexpr size_t kTruncatedBytes = 8;

std::string Label(const char* fault, const std::string& command) {
  return std::string(fault) + " " + Escape(command);
}

}  // namespace

void Faults::Clear() {
  silence_ = garbage_ = badblock_ = overflow_ = truncate_ = 0;
  burstMs_ = slowMs_ = 0;
}

Shipment Faults::Shape(const std::string& command, const std::string& answer,
                       std::vector<std::string>* applied) {
  Shipment s;
  if (silence_ > 0) {
    --silence_;
    applied->push_back(Label("silence", command));
    return s;
  }
  if (answer.empty()) return s;
  std::string out = answer;
  if (overflow_ > 0) {
    --overflow_;
    out.clear();
    for (int i = 0; i < kOverflowBlocks; ++i) out += NumberBlock('1', -2000 - i);
    applied->push_back(Label("overflow", command));
  }
  if (badblock_ > 0) {
    --badblock_;
    out[0] = '#';
    applied->push_back(Label("badblock", command));
  }
  if (truncate_ > 0) {
    --truncate_;
    if (out.size() > kTruncatedBytes) out.resize(kTruncatedBytes);
    applied->push_back(Label("truncate", command));
  }
  if (garbage_ > 0) {
    --garbage_;
    std::string noise;
    for (int i = 0; i < kNoiseBytes; ++i) {
      noise_ = noise_ * 1103515245u + 12345u;
      char ch = static_cast<char>((noise_ >> 16) & 0xFF);
      if (ch == '!') ch = '?';
      noise += ch;
    }
    out = noise + out;
    applied->push_back(Label("garbage", command));
  }
  s.delayMs = slowMs_;
  if (slowMs_ > 0) applied->push_back(Label("slow", command));
  if (burstMs_ > 0 && burstSize_ > 0) {
    for (size_t at = 0; at < out.size(); at += burstSize_) s.bursts.push_back(out.substr(at, burstSize_));
    s.gapMs = burstMs_;
    if (s.bursts.size() > 1) applied->push_back(Label("burst", command));
  } else {
    s.bursts.push_back(out);
  }
  return s;
}

}  // namespace unitsim
