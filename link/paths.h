// The one table of every fixed absolute path of the system.
//
// With PLIM_ROOT set, every path (the ones inside shell commands included) is
// placed below that directory, so tests, the demo and benchmarks never touch
// the real /home, /tmp or /mnt. Unset, the paths are the installed ones. The
// serial port list given with s= is never relocated.
#ifndef PLIM_LINK_PATHS_H
#define PLIM_LINK_PATHS_H

enum PlimPathId {
  PATH_PIDFILE,          // /tmp/plimpid
  PATH_EXITNOW,          // /home/zoduzev/exitnow
  PATH_TRACELOG,         // /tmp/zelvar.log
  PATH_DEBUGLOG,         // /tmp/debug.log
  PATH_VERSION,          // /home/zoduzev/version
  PATH_CONFIG,           // /home/zoduzev/conf/VUXTVLPlim.conf
  PATH_CONSTANTS,        // /tmp/TVLConstants.txt
  PATH_DEBUGDATA,        // /tmp/DebugData.txt
  PATH_MODEL,            // /tmp/plimmodel
  PATH_SERIALNUMBER,     // /home/zoduzev/serialnumber
  PATH_PUSHSCRIPT,       // /home/zoduzev/sendPushBullet
  PATH_TVLDATA,          // /home/zoduzev/tvldata
  PATH_NETDATA,          // /home/zoduzev/vux_tvlnetdata.dat
  PATH_SLD,              // /home/zoduzev/vux_sld.dat
  PATH_SLDS,             // /home/zoduzev/vux_slds.dat
  PATH_SLDC,             // /home/zoduzev/vux_sldc.dat
  PATH_SLDSC,            // /home/zoduzev/vux_sldsc.dat
  PATH_JSON,             // /home/zoduzev/vux_json.dat
  PATH_STATUS,           // /home/zoduzev/vux_status.json
  PATH_SCOPEDOME,        // /home/zoduzev/scopedome.csv
  PATH_SCOPEDOMEC,       // /home/zoduzev/scopedomec.csv
  PATH_USB_DEVICE,       // /dev/sda1
  PATH_USB_MOUNT,        // /mnt/pen
  PATH_USB_LOG,          // /mnt/pen/userdata.csv
  PATH_HISTDATA,         // /home/zoduzev/histdata
  PATH_HISTFLAG,         // /home/zoduzev/histdata.flag
  PATH_ANNOUNCE,         // /home/zoduzev/sendzeroconf.lua
  PATH_SERIALPORT,       // /dev/ttyAMA0, the port list when no s= is given
  PATH_CONFCHECK,        // /home/zoduzev/vux_confcheck.txt, problems of the last configuration read
  PATH_LIVEDIR,          // /home/zoduzev/live, the per-cycle files with PLIM_LAYOUT=live
  PATH_HISTORYDB,        // /home/zoduzev/history.sqlite, plim-history's database (on storage)
  PATH_HISTORYSTAGE,     // /home/zoduzev/live/history-stage.sqlite, its latest minutes (in memory)
  PATH_COUNT
};

// Reads PLIM_ROOT and PLIM_LAYOUT (again). Returns 0, or -1 when PLIM_ROOT
// holds anything but letters, digits, '/', '.', '_' and '-', or PLIM_LAYOUT
// anything but "" or "live" (the table is then unchanged).
int PlimPathsInit();

// The path of `id` as this process reads and writes it, relocated below
// PLIM_ROOT when set. With PLIM_LAYOUT=live the files rewritten every cycle
// and the two logs are written in the live directory (a tmpfs on the
// packaged installation, so the storage is spared their writes) and their
// published paths are symbolic links into it, made by the installation.
// Valid for the life of the process (until the next PlimPathsInit). The
// first call initialises the table; a refused PLIM_ROOT or PLIM_LAYOUT
// there ends the process with the message and kMisuseStatus.
const char* PlimPath(PlimPathId id);

// Where readers find `id`, relocated below PLIM_ROOT: the same as PlimPath
// except for the files the live layout moves.
const char* PlimPublishedPath(PlimPathId id);

// True when the live layout is in force.
bool PlimLiveLayout();

// The installed (never relocated) published form of `id`.
const char* PlimPathInstalled(PlimPathId id);

// The root in force: "" when PLIM_ROOT is unset or empty.
const char* PlimRoot();

// The message printed when PLIM_ROOT or PLIM_LAYOUT is refused.
const char* PlimBadRootMessage();

#endif
