// Giving up root once the sockets are bound: a network server reading the
// station's files needs nothing the station's own user does not have.
#ifndef PLIM_ALPACA_PRIVILEGES_H
#define PLIM_ALPACA_PRIVILEGES_H

#include <string>

// The station's user, which the daemon's service runs as.
constexpr const char* kStationUser = "zoduzev";

// Started as root: becomes `user` (groups included) and checks that root
// cannot be taken back; "root" keeps root, as the operator asked for it.
// Started as another user: `user` must be that user, or empty.
// False with `why` when the switch cannot be made; `said` tells what was done.
bool DropPrivileges(const std::string& user, std::string* why, std::string* said);

#endif
