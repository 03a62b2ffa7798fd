// Faults put on the unit's answers on demand: silence, line noise, broken
// blocks, answers too long or cut short, answers in bursts, slow answers.
#ifndef PLIM_TOOLS_UNITSIM_FAULTS_H
#define PLIM_TOOLS_UNITSIM_FAULTS_H

#include <string>
#include <vector>

namespace unitsim {

// How one answer goes onto the line.
struct Shipment {
  double delayMs = 0;               // before the first byte
  std::vector<std::string> bursts;  // sent one after the other
  double gapMs = 0;                 // between two bursts
};

class Faults {
 public:
  // Faults counted in commands (each counter drops by one per command it
  // hits): no answer; noise bytes before the answer; the first block not
  // starting with "!"; an answer past 100 bytes that never completes; an
  // answer cut short.
  void Silence(int n) { silence_ = n; }
  void Garbage(int n) { garbage_ = n; }
  void BadBlock(int n) { badblock_ = n; }
  void Overflow(int n) { overflow_ = n; }
  void Truncate(int n) { truncate_ = n; }
  // Lasting until set to 0: answers split into pieces of `size` bytes,
  // `gapMs` apart; answers starting only after `ms`.
  void Burst(int gapMs, int size) { burstMs_ = gapMs, burstSize_ = size; }
  void Slow(int ms) { slowMs_ = ms; }
  void Clear();

  // Turns `answer` to `command` into what is sent; the faults applied go to
  // `applied` as log texts. An empty result sends nothing.
  Shipment Shape(const std::string& command, const std::string& answer,
                 std::vector<std::string>* applied);

 private:
  int silence_ = 0, garbage_ = 0, badblock_ = 0, overflow_ = 0, truncate_ = 0;
  int burstMs_ = 0, burstSize_ = 10, slowMs_ = 0;
  unsigned noise_ = 0x5eed;
};

}  // namespace unitsim

#endif
