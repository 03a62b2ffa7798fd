// A scripted stand-in for the sensor unit on a pseudo-terminal, for tests
// of the exchange at unit level: the test decides every answer byte and its
// timing, and sees every command byte the controller wrote.
#ifndef PLIM_TESTS_STATION_PTY_UNIT_H
#define PLIM_TESTS_STATION_PTY_UNIT_H

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/end_block.h"

namespace ptyunit {

// A real unit starts answering no sooner than the command's wire time; an
// answer written sooner would race the link's input flush after its write.
constexpr int kAnswerDelayMs = 10;
// How often the unit's thread looks for a stop request.
constexpr int kPollMs = 20;
// Bytes of a binary command as it goes over the line.
constexpr size_t kBinaryCommandBytes = 14;

struct Burst {
  int delayMs = 0;  // pause before these bytes
  std::string bytes;
};
using Reply = std::vector<Burst>;
using Responder = std::function<Reply(const std::string& command)>;

using plimtest::EndBlock;

// "!", the code, then `contents` padded with spaces to 13 bytes.
inline std::string Block(char code, const std::string& contents) {
  std::string b = "!";
  b += code;
  b += contents.substr(0, 13);
  b.resize(15, ' ');
  return b;
}

inline Reply OneBurst(const std::string& bytes) { return {Burst{0, bytes}}; }
inline Reply Silence() { return {}; }

class FakeUnit {
 public:
  explicit FakeUnit(Responder responder) : responder_(std::move(responder)) {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    struct termios tio;
    if (tcgetattr(slave_, &tio) == 0) {
      cfmakeraw(&tio);
      tcsetattr(slave_, TCSANOW, &tio);
    }
    path_ = name;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
  }
  ~FakeUnit() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  FakeUnit(const FakeUnit&) = delete;
  FakeUnit& operator=(const FakeUnit&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  void SetResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
  }
  std::vector<std::string> Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  void ClearCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
  }

 private:
  void Run() {
    std::string pending;
    while (running_) {
      struct pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, kPollMs) <= 0) continue;
      char buf[256];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        continue;
      }
      pending.append(buf, static_cast<size_t>(n));
      std::string command;
      while (TakeCommand(&pending, &command)) Answer(command);
    }
  }

  static bool TakeCommand(std::string* pending, std::string* command) {
    if (pending->empty()) return false;
    size_t len;
    if ((*pending)[0] == 'L' || (*pending)[0] == 'l') {
      if (pending->size() < kBinaryCommandBytes) return false;
      len = kBinaryCommandBytes;
    } else {
      size_t bang = pending->find('!');
      if (bang == std::string::npos) return false;
      len = bang + 1;
    }
    *command = pending->substr(0, len);
    pending->erase(0, len);
    return true;
  }

  void Answer(const std::string& command) {
    Reply reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(command);
      reply = responder_ ? responder_(command) : Reply{};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerDelayMs));
    for (const Burst& b : reply) {
      if (b.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(b.delayMs));
      if (!b.bytes.empty() && write(master_, b.bytes.data(), b.bytes.size()) < 0) return;
    }
  }

  int master_ = -1;
  int slave_ = -1;  // kept open, so the line never hangs up between opens
  std::string path_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  Responder responder_;
  std::vector<std::string> commands_;
};

}  // namespace ptyunit

#endif
