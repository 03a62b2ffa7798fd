// libFuzzer entry point: the fuzzer's bytes as a recorded trace log that
// stands in for the port. The first byte picks the receive size (0 to the
// controller's answer room); the rest is the log. Every receive is checked
// against a plain model of what replay gives back: lines cut at 158
// characters (and at a byte 0), send lines passed over, the text between the
// first '[' and the first ']' after it, cut to the size; a line without that
// pair stands for silence. Not part of the default build: scripts/fuzz.sh
// builds it (-DPLIM_FUZZ=ON with clang) and runs it on the logs in
// seeds/replay, pieces of a trace log the daemon wrote against the simulator.
//
//   build/fuzz/fuzz/replay_fuzz -max_total_time=60 -close_fd_mask=1 CORPUS_DIR
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/scratch_root.h"
#include "link/serial.h"
#include "link/traza.h"
#include "station/tvl.h"

namespace {

constexpr size_t kLineMax = 158;

// A last line the model and the reader both end on, so the reader never
// meets the end of the recording (which ends the process).
const char kSentinel[] = "\n[end]\n";

struct Expected {
  bool silence;      // no answer: SerReceive gives 0 and leaves the buffer alone
  std::string text;  // else what it leaves in the buffer, with a byte 0 behind
};

// What replay must give, one entry per receive, up to and including the
// sentinel's.
std::vector<Expected> Model(const std::string& log, int size) {
  std::vector<Expected> out;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t nl = log.find('\n', pos);
    size_t end = nl == std::string::npos ? log.size() : nl;
    std::string line = log.substr(pos, std::min(end - pos, kLineMax));
    pos = end + 1;
    line = line.substr(0, line.find('\0'));
    if (line.find("SerSend") != std::string::npos) continue;
    size_t open = line.find('[');
    size_t close = open == std::string::npos ? open : line.find(']', open + 1);
    if (close == std::string::npos) {
      out.push_back({true, ""});
      continue;
    }
    std::string text = line.substr(open + 1, close - open - 1);
    if (text.size() > static_cast<size_t>(size)) text.resize(static_cast<size_t>(size));
    out.push_back({false, text});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!MakeFuzzRoot()) abort();
  // Each receive writes a trace line; over millions of runs the log would
  // fill the disk, and the lines are not what is under test.
  trazaActiva = 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int room = data[0] % kAnswerBufferLen;
  std::string log(reinterpret_cast<const char*>(data + 1), size - 1);
  log += kSentinel;
  std::vector<Expected> expected = Model(log, room);

  FILE* f = fmemopen(&log[0], log.size(), "r");
  if (f == nullptr) return 0;
  serfile = f;
  fakeSerial = true;
  // An exact-size buffer: a write past size + 1 bytes is a fault the
  // fuzzer sees.
  std::vector<char> buffer(static_cast<size_t>(room) + 1);
  const std::string untouched(buffer.size(), '\x7f');
  for (size_t i = 0; i < expected.size(); ++i) {
    memcpy(buffer.data(), untouched.data(), buffer.size());
    if (SerSend("S!", 2) != 0) abort();  // a replay sends nothing, and succeeds
    int n = SerReceive(buffer.data(), room);
    const Expected& e = expected[i];
    const size_t got = e.silence ? 0 : e.text.size();
    if (n != static_cast<int>(got)) {
      fprintf(stderr, "receive %zu of %zu: %d bytes, expected %zu\n", i, expected.size(), n, got);
      abort();
    }
    const size_t kept = e.silence ? 0 : got + 1;  // bytes the receive may write
    if (memcmp(buffer.data(), e.text.data(), got) != 0 || (!e.silence && buffer[got] != '\0') ||
        memcmp(buffer.data() + kept, untouched.data() + kept, buffer.size() - kept) != 0) {
      fprintf(stderr, "receive %zu: [%.*s], expected %s[%s]\n", i, n, buffer.data(),
              e.silence ? "silence " : "", e.text.c_str());
      abort();
    }
  }
  if (!SerIsFake()) abort();
  SerClose();
  if (SerIsFake() || serfile != nullptr) abort();
  return 0;
}
