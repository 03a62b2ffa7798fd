// plim: the monitoring daemon of the sky-condition unit (`run`) and the
// installer's and factory's commands. Parses the command line and runs one
// command.
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
