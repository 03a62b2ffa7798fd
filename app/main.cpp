// plim: the monitoring daemon of the sky-condition unit (`run`) and the
// installer's and factory's commands. Parses the command line and runs one
// command.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/check_config.h"
#include "app/commands.h"
#include "app/run_control.h"
#include "app/usage.h"
#include "link/paths.h"
#include "source/saturate.h"

namespace {

// The rest of a d= argument as a base-10 integer: 0 when it is no number,
// saturated when it is beyond an int.
int DebugLevelOf(const char* text) { return ClampToInt(strtol(text, nullptr, 10)); }

int Misuse() {
  Usage();
  return kMisuseStatus;
}

int StatusOf(int result) { return result == 0 ? 0 : kConnectFailedStatus; }

// The debug levels the daemon knows.
constexpr int kMaxDebugLevel = 3;

// The words after `run` it takes: a level of 0 to 3 and a port list. Anything
// else is a slip (`-s /dev/ttyUSB0` in the service's options, `x=1`) that,
// ignored, would run the daemon on the wrong port or level without a word.
// Null when every argument is known, else a line naming the first that is not.
const char* RunArgumentRefused(int argc, char** argv, char* why, size_t size) {
  for (int i = 2; i < argc; ++i) {
    const char* a = argv[i];
    int level = 0;
    if (strncmp(a, "d=", 2) == 0) {
      if (ParseDecimalInRange(a + 2, 0, kMaxDebugLevel, &level) == 0) continue;
      snprintf(why, size, "plim run: the debug level in '%s' is not a whole number from 0 to %d", a, kMaxDebugLevel);
      return why;
    }
    if (strncmp(a, "s=", 2) == 0) {
      if (a[2] != '\0') continue;
      snprintf(why, size, "plim run: '%s' names no serial port", a);
      return why;
    }
    const char* hint = strcmp(a, "-s") == 0 ? " (a port is given as s=PORT)"
                       : strcmp(a, "-d") == 0 ? " (a debug level is given as d=LEVEL)"
                                              : "";
    snprintf(why, size, "plim run: unknown argument '%s'%s", a, hint);
    return why;
  }
  return nullptr;
}

// The file `check-config` is to read: its one word that is no option, or null
// for the installed one. -1 in *refused when there is more than one such word.
const char* CheckConfigPath(int argc, char** argv, int* refused) {
  const char* path = nullptr;
  *refused = 0;
  for (int i = 2; i < argc; ++i) {
    if (strncmp(argv[i], "d=", 2) == 0 || strncmp(argv[i], "s=", 2) == 0) continue;
    if (path != nullptr) {
      fprintf(stderr, "plim check-config: one file at most, not also '%s'\n", argv[i]);
      *refused = -1;
    }
    path = argv[i];
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything touches a path: a root that could change what a shell
  // command does is refused outright.
  if (PlimPathsInit() != 0) {
    fprintf(stderr, "%s\n", PlimBadRootMessage());
    return kMisuseStatus;
  }
  gtvl = nullptr;
  debLev = 0;
  serPort = PlimPath(PATH_SERIALPORT);
  if (argc <= 1) return Misuse();
  if (strcmp(argv[1], "--help") == 0) {
    Usage();
    return 0;
  }
  if (strcmp(argv[1], "--version") == 0) {
    printf("plim %s\n", PlimVersion());
    return 0;
  }
  if (strcmp(argv[1], "run") == 0) {
    char why[512];
    if (RunArgumentRefused(argc, argv, why, sizeof why) != nullptr) {
      fprintf(stderr, "%s\n", why);
      return Misuse();
    }
  }

  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "d=", 2) == 0) {
      debLev = DebugLevelOf(argv[i] + 2);
      printf("Setting debug level to [%i]\n", debLev);
    } else if (strncmp(argv[i], "s=", 2) == 0) {
      serPort = argv[i] + 2;
      printf("Serial port will be [%s]\n", serPort);
    }
  }

  const char* command = argv[1];
  if (strcmp(command, "run") == 0) return RunCommand();
  if (strcmp(command, "check-config") == 0) {
    int refused = 0;
    const char* path = CheckConfigPath(argc, argv, &refused);
    if (refused != 0) return Misuse();
    return CheckConfigCommand(path);
  }
  if (strcmp(command, "anemo") == 0) return StatusOf(doTestAnemo());
  if (strcmp(command, "set-auto-shutdown") == 0 && argc > 4) {
    if (CheckAutoShutdownArgs(argv[2], argv[3], argv[4]) != 0) return Misuse();
    debLev = 2;
    return StatusOf(SetAutoShutdown(argv[2], argv[3], argv[4]));
  }
  if (strcmp(command, "get-auto-shutdown") == 0) {
    debLev = 2;
    return StatusOf(GetAutoShutdown());
  }
  if (strcmp(command, "test") == 0 && argc != 2) {
    int serial = 0;
    if (CheckSerialArg(argv[2], &serial) != 0) return Misuse();
    printf("Probando..., serial [%i]\n", serial);
    return StatusOf(TestProgramUnit(serial));
  }
  return Misuse();
}
