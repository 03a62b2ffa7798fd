// Programming the unit: what it is told to store (auto-shutdown, serial
// number, electrical constants) and the one-command exchange the production
// test is built from.
#ifndef PLIM_STATION_PROGRAMMING_H
#define PLIM_STATION_PROGRAMMING_H

class Tavrel;

// Limits of what the unit stores: 16-bit delay and constants, one byte of
// heater percent, four digits of serial number.
constexpr int kUnitMaxShutdownDelay = 65535;
constexpr int kUnitMaxShutdownSwitch = 2;  // swNoChange
constexpr int kUnitMaxHeaterPercent = 255;
constexpr int kUnitMaxConstant = 65535;
constexpr int kUnitMaxSerialNumber = 9999;

// Queues `command`, then runs one exchange round unless an exit is
// requested (the command then stays queued). Returns 0.
int TavrelExchange(Tavrel& t, const char* command);

#endif
