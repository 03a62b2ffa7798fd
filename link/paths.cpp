#include "link/paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/exit_status.h"

namespace {

const char* const kInstalled[PATH_COUNT] = {
    "/tmp/plimpid",
    "/home/zoduzev/exitnow",
    "/tmp/zelvar.log",
    "/tmp/debug.log",
    "/home/zoduzev/version",
    "/home/zoduzev/conf/VUXTVLPlim.conf",
    "/tmp/TVLConstants.txt",
    "/tmp/DebugData.txt",
    "/tmp/plimmodel",
    "/home/zoduzev/serialnumber",
    "/home/zoduzev/sendPushBullet",
    "/home/zoduzev/tvldata",
    "/home/zoduzev/vux_tvlnetdata.dat",
    "/home/zoduzev/vux_sld.dat",
    "/home/zoduzev/vux_slds.dat",
    "/home/zoduzev/vux_sldc.dat",
    "/home/zoduzev/vux_sldsc.dat",
    "/home/zoduzev/vux_json.dat",
    "/home/zoduzev/vux_status.json",
    "/home/zoduzev/scopedome.csv",
    "/home/zoduzev/scopedomec.csv",
    "/dev/sda1",
    "/mnt/pen",
    "/mnt/pen/userdata.csv",
    "/home/zoduzev/histdata",
    "/home/zoduzev/histdata.flag",
    "/home/zoduzev/sendzeroconf.lua",
    "/dev/ttyAMA0",
    "/home/zoduzev/vux_confcheck.txt",
};

// Long enough for any root a test or an installation uses; a longer root is
// refused rather than cut, since a cut path would point somewhere else.
constexpr size_t kMaxRoot = 3000;
constexpr size_t kMaxPath = kMaxRoot + 64;

char gRoot[kMaxRoot + 1];
char gPaths[PATH_COUNT][kMaxPath];
bool gInitialised = false;

bool RootIsSafe(const char* root) {
  if (strlen(root) > kMaxRoot) return false;
  for (const char* p = root; *p; ++p) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '/' || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

const char* PlimBadRootMessage() {
  return "PLIM_ROOT may hold only letters, digits, '/', '.', '_' and '-'; refusing to start";
}

int PlimPathsInit() {
  const char* root = getenv("PLIM_ROOT");
  if (root == nullptr) root = "";
  if (!RootIsSafe(root)) return -1;
  snprintf(gRoot, sizeof gRoot, "%s", root);
  size_t len = strlen(gRoot);
  while (len > 0 && gRoot[len - 1] == '/') gRoot[--len] = '\0';  // "/x/" and "/x" alike
  for (int i = 0; i < PATH_COUNT; ++i) {
    snprintf(gPaths[i], kMaxPath, "%s%s", gRoot, kInstalled[i]);
  }
  gInitialised = true;
  return 0;
}

const char* PlimPath(PlimPathId id) {
  if (!gInitialised && PlimPathsInit() != 0) {
    fprintf(stderr, "%s\n", PlimBadRootMessage());
    exit(kMisuseStatus);
  }
  if (id < 0 || id >= PATH_COUNT) return "";
  return gPaths[id];
}

const char* PlimPathInstalled(PlimPathId id) {
  if (id < 0 || id >= PATH_COUNT) return "";
  return kInstalled[id];
}

const char* PlimRoot() {
  if (!gInitialised) PlimPath(PATH_PIDFILE);
  return gRoot;
}
