// Where the station stands, from the top of the daemon's configuration
// (Latitude, Longitude): the dashboard's night then runs from dusk to dawn.
// The daemon keeps both at 0 until the operator sets them, so 0, 0 (a spot
// in the ocean) means not known.
#ifndef PLIM_ALPACA_SITE_H
#define PLIM_ALPACA_SITE_H

#include <string>

struct Site {
  bool known = false;
  double latitude = 0;   // degrees north
  double longitude = 0;  // degrees east
};

// Reads the keys before the file's first section; a file that cannot be
// read, or values that are not numbers in range, leave the site unknown.
Site ReadSite(const std::string& configPath);

#endif
