// The connection to the broker, through libmosquitto on the caller's thread:
// connects and reconnects with a bounded back-off, leaves the last will
// "offline" with the broker, and says each change of its state in one line.
#ifndef PLIM_MQTT_BROKER_LINK_H
#define PLIM_MQTT_BROKER_LINK_H

#include <cstdint>
#include <functional>
#include <string>

struct mosquitto;
struct mosquitto_message;

struct BrokerSettings {
  std::string host;
  int port = 1883;
  std::string clientId;
  int keepalive = 60;
  std::string caFile;  // non-empty: TLS
  std::string certFile;
  std::string keyFile;
  std::string username;
  std::string passwordFile;
  std::string willTopic;    // gets willPayload, retained, when the link dies
  std::string willPayload;
  std::string subscribeTo;  // subscribed at every connection; may be empty
};

class BrokerLink {
 public:
  using LogFn = std::function<void(const std::string&)>;
  BrokerLink(BrokerSettings settings, LogFn log);
  ~BrokerLink();
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;

  // False with `why` when the client cannot be set up at all (bad TLS files).
  bool Init(std::string* why);

  // Connects when it is time to, then works the connection for up to
  // `waitMs`: every callback runs inside this call.
  void Step(int64_t nowMs, int waitMs);

  // Retained, QoS 1. False while there is no connection.
  bool Publish(const std::string& topic, const std::string& payload);

  // Publishes `payload` on the will's topic, then disconnects cleanly (which
  // the broker takes as no reason for the will).
  void Close(const std::string& lastPayload, int waitMs);

  bool connected() const { return state_ == State::kConnected; }

  std::function<void()> onConnected;
  std::function<void(const std::string& topic, const std::string& payload)> onMessage;

 private:
  enum class State { kIdle, kWaitingAck, kConnected };
  void Attempt(int64_t nowMs);
  void Failed(int64_t nowMs, const std::string& line);
  void Say(const std::string& line);
  static void OnConnect(mosquitto* m, void* self, int rc);
  static void OnDisconnect(mosquitto* m, void* self, int rc);
  static void OnMessage(mosquitto* m, void* self, const mosquitto_message* msg);
  static void OnLog(mosquitto* m, void* self, int level, const char* text);

  BrokerSettings s_;
  LogFn log_;
  mosquitto* m_ = nullptr;
  State state_ = State::kIdle;
  int64_t nextAttemptMs_ = 0;
  int64_t retryMs_ = 0;
  int64_t nowMs_ = 0;
  std::string said_;       // the last line told: each state once
  std::string lastError_;  // libmosquitto's last error line (TLS)
};

#endif
