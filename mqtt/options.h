// plim-mqtt's command line.
#ifndef PLIM_MQTT_OPTIONS_H
#define PLIM_MQTT_OPTIONS_H

#include <cstdio>
#include <string>

struct MqttOptions {
  std::string host = "localhost";
  int port = 1883;
  std::string clientId;       // default: plim-mqtt-<station id>
  std::string stationId;      // default: from the unit's serial number
  std::string baseTopic;      // default: plim/<station id>
  std::string discoveryPrefix = "homeassistant";
  bool discovery = true;
  std::string deviceName;     // default: "plim <station id>"
  // The longest a retained state stands unrepeated: subscribers that watch
  // for silence (expire_after) see one at least this often.
  int interval = 60;
  int keepalive = 60;
  std::string caFile;
  std::string certFile;
  std::string keyFile;
  std::string username;
  std::string passwordFile;
  std::string record;         // default: the daemon's, from the path table
  int staleAge = 60;          // as plim-alpaca's: older is unsafe
  bool help = false;
  bool version = false;
};

// False with `why` on an unknown option, a value out of its range, or
// options that do not go together.
bool ParseMqttOptions(int argc, char** argv, MqttOptions* out, std::string* why);

void PrintMqttHelp(FILE* f);

// Made of [A-Za-z0-9_-] only, 1 to 64 of them: fit for a topic level and a
// discovery node id alike.
bool ValidStationId(const std::string& id);

// A topic to publish below: no wildcard, no empty level, no NUL.
bool ValidTopicPrefix(const std::string& topic);

#endif
