/*
 * Drives a single libmosquitto client as a small state machine: idle until the retry time, waiting
 * for the CONNACK, then connected. Init has to succeed before the first Step, as it makes the
 * client handle that Step works on. Step takes the caller's clock, starts an attempt when one is
 * due and otherwise runs mosquitto_loop, which calls back into the object through the pointer
 * given at creation. Failures go through Failed, which sets the time of the next attempt.
 */
#include "mqtt/broker_link.h"

#include <mosquitto.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// The first retry after a failure comes soon (a broker restarting is back
// within seconds); each further one waits twice as long, up to a bound that
// keeps a broker's return from going unseen for long.
constexpr int64_t kFirstRetryMs = 1000;
constexpr int64_t kMaxRetryMs = 30000;
// A CONNACK that does not come in this long means a broker that took the
// connection and hangs: the attempt is dropped and tried again.
constexpr int64_t kConnackWaitMs = 10000;
// A password longer than this is not a password file.
constexpr size_t kMaxPassword = 4096;

// Takes the first line only. A trailing carriage return is dropped, so a file with Windows line
// ends gives the same password. `out` is written on success alone.
bool ReadPassword(const std::string& path, std::string* out, std::string* why) {
  std::ifstream f(path);
  if (!f) {
    *why = "cannot read the password file " + path + ": " + strerror(errno);
    return false;
  }
  std::string line;
  std::getline(f, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kMaxPassword) {
    *why = "the password file " + path + " holds no password line";
    return false;
  }
  *out = line;
  return true;
}

}  // namespace

BrokerLink::BrokerLink(BrokerSettings settings, LogFn log) : s_(std::move(settings)), log_(std::move(log)) {
  mosquitto_lib_init();
}

BrokerLink::~BrokerLink() {
  // The client goes before the library clean-up, which undoes the constructor's
  // mosquitto_lib_init.
  if (m_ != nullptr) mosquitto_destroy(m_);
  mosquitto_lib_cleanup();
}

bool BrokerLink::Init(std::string* why) {
  // The `true` asks for a clean session: the broker keeps no subscriptions between connections,
  // which is why OnConnect subscribes each time. `this` comes back as `self` in the callbacks, so
  // the object must stay at its address.
  m_ = mosquitto_new(s_.clientId.c_str(), true, this);
  if (m_ == nullptr) {
    *why = std::string("cannot make an MQTT client: ") + strerror(errno);
    return false;
  }
  mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(m_, OnConnect);
  mosquitto_disconnect_callback_set(m_, OnDisconnect);
  mosquitto_message_callback_set(m_, OnMessage);
  mosquitto_log_callback_set(m_, OnLog);
  // The will travels inside the CONNECT packet, so it has to be set before any attempt.
  int rc = mosquitto_will_set(m_, s_.willTopic.c_str(), static_cast<int>(s_.willPayload.size()),
                              s_.willPayload.data(), 1, true);
  if (rc != MOSQ_ERR_SUCCESS) {
    *why = std::string("cannot set the last will: ") + mosquitto_strerror(rc);
    return false;
  }
  if (!s_.caFile.empty()) {
    rc = mosquitto_tls_set(m_, s_.caFile.c_str(), nullptr,
                           s_.certFile.empty() ? nullptr : s_.certFile.c_str(),
                           s_.keyFile.empty() ? nullptr : s_.keyFile.c_str(), nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      *why = "cannot use the TLS files (" + s_.caFile +
             (s_.certFile.empty() ? "" : ", " + s_.certFile + ", " + s_.keyFile) +
             "): " + (rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc));
      return false;
    }
  }
  return true;
}

void BrokerLink::Say(const std::string& line) {
  // Compares with the last line only: a repeated failure is logged once, while two alternating
  // ones are logged each time.
  if (line == said_) return;
  said_ = line;
  log_(line);
}

void BrokerLink::Failed(int64_t nowMs, const std::string& line) {
  state_ = State::kIdle;
  // A zero retryMs_ means no failure since the last accepted connection. Failures in a row wait
  // 1000, 2000, 4000, 8000, 16000 and then 30000 ms, since 32000 is cut to the bound.
  retryMs_ = retryMs_ == 0 ? kFirstRetryMs : std::min(retryMs_ * 2, kMaxRetryMs);
  nextAttemptMs_ = nowMs + retryMs_;
  // The text gives the range and not the present wait, so it stays the same from one retry to the
  // next and Say can drop the repeats.
  Say(line + "; retrying every " + std::to_string(kFirstRetryMs / 1000) + " to " +
      std::to_string(kMaxRetryMs / 1000) + " s");
}

void BrokerLink::Attempt(int64_t nowMs) {
  const std::string where = s_.host + ":" + std::to_string(s_.port);
  if (!s_.username.empty()) {
    std::string password, why;
    // Read at every attempt, so a corrected file is taken without a restart.
    if (!s_.passwordFile.empty() && !ReadPassword(s_.passwordFile, &password, &why)) {
      Failed(nowMs, why);
      return;
    }
    mosquitto_username_pw_set(m_, s_.username.c_str(),
                              s_.passwordFile.empty() ? nullptr : password.c_str());
  }
  // Emptied first, so that a TLS failure below is told with the text OnLog caught during this
  // attempt and not with an older one.
  lastError_.clear();
  errno = 0;
  const int rc = mosquitto_connect(m_, s_.host.c_str(), s_.port, s_.keepalive);
  if (rc != MOSQ_ERR_SUCCESS) {
    std::string why = rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc);
    if (rc == MOSQ_ERR_TLS) why = "TLS failed: " + (lastError_.empty() ? why : lastError_);
    Failed(nowMs, "cannot reach the broker at " + where + ": " + why);
    return;
  }
  state_ = State::kWaitingAck;
  // While waiting for the CONNACK, nextAttemptMs_ serves as its deadline: an attempt made at 5000
  // is given up in the first Step at 15000 or later.
  nextAttemptMs_ = nowMs + kConnackWaitMs;
}

void BrokerLink::Step(int64_t nowMs, int waitMs) {
  // The callbacks get no time of their own; those that call Failed use this one.
  nowMs_ = nowMs;
  if (state_ == State::kIdle && nowMs >= nextAttemptMs_) Attempt(nowMs);
  if (state_ == State::kWaitingAck && nowMs >= nextAttemptMs_) {
    mosquitto_disconnect(m_);
    Failed(nowMs, "the broker at " + s_.host + ":" + std::to_string(s_.port) +
                      " took the connection but did not answer it");
  }
  if (state_ == State::kIdle) {
    // With no descriptors, poll is a plain sleep, so a caller that loops on Step does not spin
    // between attempts.
    poll(nullptr, 0, waitMs);
    return;
  }
  const int rc = mosquitto_loop(m_, waitMs, 1);
  // A callback inside the loop may already have called Failed and left the state idle. Without the
  // second test the same failure would count twice and double the wait.
  if (rc != MOSQ_ERR_SUCCESS && state_ != State::kIdle) {
    const std::string why = rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc);
    const bool wasUp = state_ == State::kConnected;
    if (wasUp) retryMs_ = 0;  // a connection that stood: try again at once-ish
    Failed(nowMs, std::string(wasUp ? "lost the broker at " : "cannot reach the broker at ") +
                      s_.host + ":" + std::to_string(s_.port) + ": " +
                      (rc == MOSQ_ERR_TLS && !lastError_.empty() ? "TLS failed: " + lastError_ : why));
  }
}

// True means that the library accepted the message, not that the broker has acknowledged it; later
// Steps carry on the exchange. As the message is retained, an empty payload clears what the broker
// holds for the topic.
bool BrokerLink::Publish(const std::string& topic, const std::string& payload) {
  if (state_ != State::kConnected) return false;
  const int rc = mosquitto_publish(m_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), 1, true);
  return rc == MOSQ_ERR_SUCCESS;
}

void BrokerLink::Close(const std::string& lastPayload, int waitMs) {
  // After a clean disconnect the broker discards the will, so the last payload has to be published
  // here, before the disconnect.
  if (state_ == State::kConnected) {
    int mid = 0;
    if (mosquitto_publish(m_, &mid, s_.willTopic.c_str(), static_cast<int>(lastPayload.size()),
                          lastPayload.data(), 1, true) == MOSQ_ERR_SUCCESS) {
      // Long enough for the broker on the far side of a slow link to take it.
      for (int i = 0; i < waitMs / 50 && mosquitto_want_write(m_); ++i) mosquitto_loop(m_, 50, 1);
      mosquitto_loop(m_, 50, 1);
    }
  }
  if (state_ != State::kIdle) mosquitto_disconnect(m_);
  mosquitto_loop(m_, 50, 1);
  state_ = State::kIdle;
}

void BrokerLink::OnConnect(mosquitto* m, void* self, int rc) {
  auto* link = static_cast<BrokerLink*>(self);
  const std::string where = link->s_.host + ":" + std::to_string(link->s_.port);
  // A refusal leaves retryMs_ as it is, so repeated refusals wait longer and longer; only an
  // accepted connection sets it back to zero.
  if (rc != 0) {
    mosquitto_disconnect(m);
    link->Failed(link->nowMs_, "the broker at " + where + " refused the connection: " +
                                   mosquitto_connack_string(rc));
    return;
  }
  // Set before onConnected runs, so that the handler can already call Publish.
  link->state_ = State::kConnected;
  link->retryMs_ = 0;
  link->Say("connected to the broker at " + where + " as " + link->s_.clientId +
            (link->s_.caFile.empty() ? "" : " over TLS"));
  if (!link->s_.subscribeTo.empty()) mosquitto_subscribe(m, nullptr, link->s_.subscribeTo.c_str(), 1);
  if (link->onConnected) link->onConnected();
}

void BrokerLink::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* link = static_cast<BrokerLink*>(self);
  // An rc of 0 is a disconnect asked for on this side, as in Close, and must not schedule a retry.
  if (link->state_ == State::kConnected && rc != 0) {
    link->retryMs_ = 0;
    link->Failed(link->nowMs_, "lost the broker at " + link->s_.host + ":" +
                                   std::to_string(link->s_.port));
  }
}

void BrokerLink::OnMessage(mosquitto*, void* self, const mosquitto_message* msg) {
  auto* link = static_cast<BrokerLink*>(self);
  if (!link->onMessage || msg->topic == nullptr) return;
  // The payload is copied by its length, as MQTT payloads are raw bytes without a terminator.
  link->onMessage(msg->topic, std::string(static_cast<const char*>(msg->payload),
                                          msg->payload == nullptr ? 0 : static_cast<size_t>(msg->payloadlen)));
}

void BrokerLink::OnLog(mosquitto*, void* self, int level, const char* text) {
  // `level` is a bit mask. The text is kept for Attempt and Step, which prefer it to the general
  // message when the result is MOSQ_ERR_TLS.
  if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) static_cast<BrokerLink*>(self)->lastError_ = text;
}
