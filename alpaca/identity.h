// How this server names itself and its devices to observatory software.
#ifndef PLIM_ALPACA_IDENTITY_H
#define PLIM_ALPACA_IDENTITY_H

#include <string>

#include "alpaca/devices.h"

// UniqueIDs stay the same across restarts and differ between machines:
// they are derived from the machine's id (or its host name) and the device.
DeviceIdentity MakeDeviceIdentity(const std::string& version);

// A UUID-shaped text made from `seed` alone.
std::string StableUuid(const std::string& seed);

#endif
