// plim-alpaca's command line.
#ifndef PLIM_ALPACA_OPTIONS_H
#define PLIM_ALPACA_OPTIONS_H

#include <cstdio>
#include <string>

struct AlpacaOptions {
  // Loopback unless the operator opens it to the network on purpose.
  std::string listen = "127.0.0.1";
  int port = 11111;  // 0: any free port, told on standard output
  std::string record;  // default: the daemon's, from the path table
  std::string historyDb;  // default: the recorder's, from the path table
  std::string historyStage;  // its staged minutes; default from the path table
  // Three of the daemon's cycles and then some: a record older than this no
  // longer tells the present.
  int staleAge = 60;
  bool discovery = true;
  int discoveryPort = 32227;
  std::string user;  // empty: the station's user when started as root
  std::string location;
  std::string javascriptDir = "/usr/share/javascript";
  // "At most every few minutes": each request makes the daemon write 84 kB.
  int historyInterval = 180;
  // A daemon waiting on a silent unit ends its cycle after minutes at worst.
  int historyWait = 120;
  bool help = false;
  bool version = false;
};

// False with `why` on an unknown option or a value out of its range.
bool ParseAlpacaOptions(int argc, char** argv, AlpacaOptions* out, std::string* why);

void PrintAlpacaHelp(FILE* f);

#endif
