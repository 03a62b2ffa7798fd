// The foreground commands: the wind-sensor test loop and the programming of
// the unit (auto-shutdown setting, production test), with the checks of their
// arguments.
#ifndef PLIM_APP_COMMANDS_H
#define PLIM_APP_COMMANDS_H

// Exit status of a foreground command whose unit could not be connected.
constexpr int kConnectFailedStatus = 1;

// A decimal integer, sign allowed, nothing before or after it, within
// [lo, hi]. Returns 0 and sets *value, or -1 (value untouched).
int ParseDecimalInRange(const char* text, long lo, long hi, int* value);

// The set-auto-shutdown arguments as the unit can take them: 0 when delay,
// switch setting and heater percent are all numbers within what the unit's
// fields hold, else -1 (a value past them would be stored cut to a byte).
int CheckAutoShutdownArgs(const char* delay, const char* sw, const char* heaterPercent);

// The production test's serial number: 0 and *serial when in range, else -1.
int CheckSerialArg(const char* text, int* serial);

// The wind-sensor test loop, until an exit is requested. Returns 0, or -1
// when the unit could not be connected.
int doTestAnemo();

// Programs the auto-shutdown setting and reads it back. Returns 0, -1 when
// the unit could not be connected, or -2 (nothing sent) when the arguments
// fail CheckAutoShutdownArgs.
int SetAutoShutdown(const char* delay, const char* sw, const char* heaterPercent);

// Reads the auto-shutdown setting. Returns 0, or -1 when the unit could not
// be connected.
int GetAutoShutdown();

// The production test with `serial`. Returns 0, or -1 when the unit could
// not be connected.
int TestProgramUnit(int serial);

#endif
