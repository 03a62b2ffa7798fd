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
    "/home/zoduzev/live",
    "/home/zoduzev/history.sqlite",
    "/home/zoduzev/live/history-stage.sqlite",
};

// What the live layout moves into the live directory, under the same name:
// the files replaced or rewritten every cycle, and the logs written through
// it. What must last (configuration, history, CSV log), what is written once
// or on request, and the pid file stay where they are.
constexpr PlimPathId kLive[] = {
    PATH_TRACELOG, PATH_DEBUGLOG, PATH_TVLDATA,   PATH_NETDATA,   PATH_SLD,       PATH_SLDS,
    PATH_SLDC,     PATH_SLDSC,    PATH_JSON,      PATH_SCOPEDOME, PATH_SCOPEDOMEC, PATH_STATUS,
};

// Long enough for any root a test or an installation uses; a longer root is
// refused rather than cut, since a cut path would point somewhere else.
constexpr size_t kMaxRoot = 3000;
constexpr size_t kMaxPath = kMaxRoot + 64;

char gRoot[kMaxRoot + 1];
char gPaths[PATH_COUNT][kMaxPath];
// The published forms the live layout moves, packed one after the other:
// only the bytes of the paths are touched, not a page per path.
char gPublishedPack[sizeof kLive / sizeof kLive[0] * kMaxPath];
const char* gPublished[PATH_COUNT];
bool gInitialised = false;
bool gLive = false;

// 1 for "live", 0 for unset or empty, -1 for anything else.
int LayoutFromEnvironment() {
  const char* layout = getenv("PLIM_LAYOUT");
  if (layout == nullptr || *layout == '\0') return 0;
  return strcmp(layout, "live") == 0 ? 1 : -1;
}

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
  return "PLIM_ROOT may hold only letters, digits, '/', '.', '_' and '-', PLIM_LAYOUT only \"live\"; "
         "refusing to start";
}

int PlimPathsInit() {
  const char* root = getenv("PLIM_ROOT");
  if (root == nullptr) root = "";
  if (!RootIsSafe(root)) return -1;
  int live = LayoutFromEnvironment();
  if (live < 0) return -1;
  snprintf(gRoot, sizeof gRoot, "%s", root);
  size_t len = strlen(gRoot);
  while (len > 0 && gRoot[len - 1] == '/') gRoot[--len] = '\0';  // "/x/" and "/x" alike
  for (int i = 0; i < PATH_COUNT; ++i) {
    snprintf(gPaths[i], kMaxPath, "%s%s", gRoot, kInstalled[i]);
    gPublished[i] = gPaths[i];
  }
  gLive = live == 1;
  if (gLive) {
    char* pack = gPublishedPack;
    for (PlimPathId id : kLive) {
      int n = snprintf(pack, kMaxPath, "%s", gPaths[id]);
      gPublished[id] = pack;
      pack += n + 1;
      const char* name = strrchr(kInstalled[id], '/') + 1;
      snprintf(gPaths[id], kMaxPath, "%s%s/%s", gRoot, kInstalled[PATH_LIVEDIR], name);
    }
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

const char* PlimPublishedPath(PlimPathId id) {
  PlimPath(PATH_PIDFILE);
  if (id < 0 || id >= PATH_COUNT) return "";
  return gPublished[id];
}

bool PlimLiveLayout() {
  PlimPath(PATH_PIDFILE);
  return gLive;
}

const char* PlimPathInstalled(PlimPathId id) {
  if (id < 0 || id >= PATH_COUNT) return "";
  return kInstalled[id];
}

const char* PlimRoot() {
  if (!gInitialised) PlimPath(PATH_PIDFILE);
  return gRoot;
}
