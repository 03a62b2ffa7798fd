#!/bin/bash
# The service's files against the real daemon on the simulated unit:
# - the sudoers drop-in allows exactly the command lines the daemon runs
#   through sudo to mount the USB medium (recorded by a stand-in sudo first
#   on PATH), and nothing else;
# - the logrotate configuration rotates the trace log while the daemon writes
#   it, forced three times, without losing a line: every command the
#   simulator received has its "SerSend" line in one of the generations;
# - a daemon run as root leaves its pid file and logs in /tmp to root, where
#   the station's user cannot write them; the service's start preparation
#   (the unit's ExecStartPre, systemd-tmpfiles on the package's file) gives
#   the pid file back, without following a link planted there, makes the
#   logs' names links into the live directory, and the service's daemon then
#   logs again there;
# - the sandbox of plim.service leaves what the daemon needs: the shared
#   /tmp and home, any serial device, sudo's set-uid mount of the medium on
#   the host, and the scripts' network.
set -u

src=${PLIM_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
: "${PLIM_BINARY_DIR:?the build to use}"
bin=$PLIM_BINARY_DIR
. "$src/tests/support/daemon.sh"
trap stop_all EXIT

failures=0
passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
check() { if eval "$2"; then pass; else fail "$1"; fi; }

# Tenths of a second: a few cycles of the daemon (each well under a second
# against an answering unit).
cycles_tenths=200

# --- sudo: the medium's mount
station_root
mkdir -p "$root/fakebin"
# The stand-ins record their command line; sudo runs mkdir and touch (in the
# scratch root) so the mount sequence goes on as on the board.
cat >"$root/fakebin/sudo" <<'SH'
#!/bin/sh
echo "sudo $*" >>"$PLIM_ROOT/privileged"
case $1 in mkdir | touch) "$@" ;; esac
exit 0
SH
cat >"$root/fakebin/mountpoint" <<'SH'
#!/bin/sh
echo "mountpoint $*" >>"$PLIM_ROOT/privileged"
exit 0
SH
chmod 755 "$root/fakebin/sudo" "$root/fakebin/mountpoint"
: >"$root/dev/sda1"  # the medium is plugged in
PATH="$root/fakebin:$PATH"
start_sim && start_daemon || fail "daemon and simulator start"
wait_for_lines "$root/mnt/pen/userdata.csv" '"Safe Status"' 1 "$cycles_tenths"
check "the log on the medium gets its header" 'grep -q "Safe Status" "$root/mnt/pen/userdata.csv" 2>/dev/null'
stop_daemon TERM || fail "SIGTERM ends the daemon"
PATH=${PATH#"$root/fakebin:"}

# What ran through sudo, as on the board (the root taken off), each command
# word resolved as sudo's secure path would.
ran=$(sed -n "s|^sudo ||p" "$root/privileged" | sed "s|$root||g" | sort -u |
  while read -r cmd args; do
    echo "$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v "$cmd") $args"
  done)
# The drop-in's commands: the alias list, one per entry.
allowed=$(sed -n '/^Cmnd_Alias/,/[^\\]$/p' "$src/debian/sudoers/plim" |
  sed -e 's/^Cmnd_Alias [A-Z_]* = //' -e 's/\\$//' | tr ',' '\n' |
  sed -e 's/^ *//' -e 's/ *$//' | grep . | sort -u)
check "the daemon ran sudo commands (got: $ran)" '[ "$(wc -l <<<"$ran")" -ge 3 ]'
check "the drop-in allows exactly what the daemon runs through sudo;
ran:
$ran
allowed:
$allowed" '[ "$ran" = "$allowed" ]'
check "mountpoint runs without sudo" 'grep -q "^mountpoint -q $root/mnt/pen\$" "$root/privileged"'
check "the drop-in grants only the alias, to the station's user alone" \
  '[ "$(grep -vE "^(#|Cmnd_Alias|  |$)" "$src/debian/sudoers/plim")" = "zoduzev ALL = (root) NOPASSWD: PLIM_MEDIUM" ]'
stop_all

# --- logrotate: no line lost
# The daemon as the service runs it, the logs in the live directory.
if command -v logrotate >/dev/null; then
  station_root
  logs=$root/home/zoduzev/live
  mkdir -p "$logs"
  conf=$root/logrotate.conf
  sed -e "s|/home/zoduzev/|$root/home/zoduzev/|g" -e "s|^\(\s*su \).*|\1$(id -un) $(id -gn)|" \
    "$src/debian/plim.logrotate" >"$conf"
  out=$(logrotate -d -s "$root/logrotate.state" "$conf" 2>&1)
  check "logrotate -d reads the configuration: $out" '[ $? -eq 0 ] && ! grep -qi "error" <<<"$out"'
  start_sim && PLIM_LAYOUT=live start_daemon d=1 || fail "daemon and simulator start"
  for n in 1 2 3; do
    wait_for_lines "$logs/zelvar.log" 'SerSend' 20 "$cycles_tenths"
    logrotate -f -s "$root/logrotate.state" "$conf" 2>"$root/logrotate.err" ||
      fail "forced rotation $n: $(cat "$root/logrotate.err")"
  done
  wait_for_lines "$logs/zelvar.log" 'SerSend' 20 "$cycles_tenths"
  stop_daemon TERM || fail "SIGTERM ends the daemon"
  kill -TERM "$sim_pid" && wait "$sim_pid"
  ls "$logs" >"$root/generations"
  check "three generations, the older compressed: $(tr '\n' ' ' <"$root/generations")" \
    '[ -f "$logs/zelvar.log.1" ] && [ -f "$logs/zelvar.log.2.gz" ] && [ -f "$logs/zelvar.log.3.gz" ]'
  check "the debug log is rotated too" '[ -f "$logs/debug.log.1" ]'
  sent=$(zcat -f "$logs"/zelvar.log* | grep -c 'SerSend:')
  received=$(grep -c ' cmd ' "$root/sim.log")
  echo "trace log: $sent commands sent, over $(grep -c zelvar "$root/generations") generations; $received received"
  check "every command sent is in the trace ($sent lines, $received commands received)" \
    '[ "$sent" -eq "$received" ] && [ "$received" -gt 60 ]'
  broken=$(zcat -f "$logs"/zelvar.log* | grep -cvE '^[0-9]{4} [0-9]{2} [0-9]{2} [0-9:]{8}:')
  check "no line is cut or merged ($broken are)" '[ "$broken" -eq 0 ]'
  stop_all
else
  echo "skipped: logrotate is not installed"
fi

# --- a run as root, then the service's start
# The unit's preparation, as its ExecStartPre lines run it, here below the
# scratch root: systemd-tmpfiles on the package's file (installed as
# plim.conf) as root, then the station's user's own step, which the package's
# postinst does not run (the installation applies the tmpfiles alone).
unit=$src/debian/plim.service
check "plim.service prepares its start as root with the package's tmpfiles: $(grep '^ExecStartPre' "$unit")" \
  'grep -qx "ExecStartPre=+/usr/bin/systemd-tmpfiles --create plim.conf" "$unit"'
# The station's user: nobody's ids, named zoduzev inside the scratch root.
station_uid=65534
as_station() { setpriv --reuid="$station_uid" --regid="$station_uid" --clear-groups "$@"; }
apply_tmpfiles() {
  mkdir -p "$root/usr/lib/tmpfiles.d"
  cp "$src/debian/plim.tmpfiles" "$root/usr/lib/tmpfiles.d/plim.conf"
  systemd-tmpfiles --root="$root" --create plim.conf
}
# The unit's unprefixed ExecStartPre lines, systemd's $$ made $ again, the
# station's paths moved below the scratch root.
station_steps=$(sed -n 's/^ExecStartPre=\([^-+@!:].*\)/\1/p' "$unit" | sed -e 's/\$\$/$/g')
prepare_start() {
  apply_tmpfiles || return 1
  local step
  while read -r step; do
    [ -n "$step" ] || continue
    eval "as_station ${step//\/home\/zoduzev/$root/home/zoduzev}" || return 1
  done <<<"$station_steps"
}
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: a run as root (the test is not root)"
elif ! command -v systemd-tmpfiles >/dev/null || ! command -v setpriv >/dev/null; then
  echo "skipped: a run as root (no systemd-tmpfiles or setpriv)"
else
  # The run by hand is the daemon's plain one, or in the service's layout
  # (PLIM_LAYOUT=live, as the unit runs it), which writes the logs in the
  # live directory as root.
  # name | installed (the preparation applied) | the run's layout | the service's daemon logs
  cases="without the preparation|no||no
a plain run as root, then the unit's start|yes||yes
a run as root in the service's layout, then the unit's start|yes|live|yes"
  while IFS='|' read -r name prepared layout logs; do
    station_root
    chmod 755 "$root"
    chmod 1777 "$root/tmp"
    echo "zoduzev:x:$station_uid:$station_uid::/home/zoduzev:/usr/sbin/nologin" >"$root/passwd"
    if [ "$prepared" = yes ]; then
      # As installed: the station's home and live directory, the logs' names
      # in /tmp links into it, made before the run as root.
      mkdir -p "$root/etc"
      mv "$root/passwd" "$root/etc/passwd"
      echo "zoduzev:x:$station_uid:" >"$root/etc/group"
      chown -R "$station_uid:$station_uid" "$root/home"
      apply_tmpfiles || fail "$name: the installation's tmpfiles"
    fi
    # The run by hand as root: a few cycles, then killed, so the pid file stays.
    start_sim && PLIM_LAYOUT=$layout start_daemon d=1 || fail "$name: the daemon as root starts"
    wait_for_lines "$root/sim.log" ' cmd ' 5 "$cycles_tenths"
    kill -KILL "$daemon_pid"
    kill -TERM "$sim_pid" && wait "$sim_pid"
    # A link planted in /tmp by anyone, to a file of root's.
    echo "root's" >"$root/roots-file"
    ln -s "$root/roots-file" "$root/tmp/DebugData.txt"
    # What the run left to root: the pid file, and the logs where it wrote them.
    left="$root/tmp/plimpid"
    [ "$prepared" = no ] && left="$left $root/tmp/zelvar.log $root/tmp/debug.log"
    [ "$layout" = live ] && left="$left $root/home/zoduzev/live/zelvar.log $root/home/zoduzev/live/debug.log"
    # shellcheck disable=SC2086
    check "$name: the run as root left its files to root: $(stat -c '%U %n' $left 2>&1 | tr '\n' ' ')" \
      '[ "$(stat -c %u $left 2>&1 | sort -u)" = 0 ]'
    if [ "$prepared" = yes ]; then
      trace_root=$(cat "$root/tmp/zelvar.log" 2>/dev/null | grep -c SerSend)
      out=$(prepare_start 2>&1)
      check "$name: the unit's start preparation succeeds: $out" '[ $? -eq 0 ]'
      check "$name: the pid file is the station's user's: $(stat -c '%u %n' "$root"/tmp/* | tr '\n' ' ')" \
        '[ "$(stat -c %u "$root/tmp/plimpid")" = "$station_uid" ]'
      # The service writes its logs in the live directory, its own; the
      # names in /tmp are root's links there.
      check "$name: the logs' names in /tmp lead to the live directory: $(ls -l "$root/tmp" | tr '\n' ' ')" \
        '[ "$(readlink "$root/tmp/zelvar.log")" = ../home/zoduzev/live/zelvar.log ] && [ "$(readlink "$root/tmp/debug.log")" = ../home/zoduzev/live/debug.log ] && [ "$(stat -c %u "$root/home/zoduzev/live")" = "$station_uid" ]'
      [ "$layout" = live ] &&
        check "$name: the logs are the station's user's, the run's $trace_root trace lines kept: $(ls -ln "$root/home/zoduzev/live" | tr '\n' ' ')" \
          '[ "$(stat -c %u "$root/home/zoduzev/live/zelvar.log" "$root/home/zoduzev/live/debug.log" | sort -u)" = "$station_uid" ] && [ "$trace_root" -gt 0 ] && [ "$(grep -c SerSend "$root/tmp/zelvar.log")" = "$trace_root" ]'
      check "$name: the planted link is not followed" \
        '[ "$(stat -c %u "$root/roots-file")" = 0 ] && [ "$(cat "$root/roots-file")" = "root'"'"'s" ]'
    fi
    # The service's daemon, as the station's user, from copies it can reach
    # (the build may lie below a directory of root's alone).
    mkdir -p "$root/build/app" "$root/build/tools"
    cp "$bin/app/plim" "$root/build/app/"
    cp "$bin/tools/plim-unitsim" "$root/build/tools/"
    saved_bin=$bin
    bin=$root/build
    chown -R "$station_uid:$station_uid" "$root/home" "$root/dev"
    : >"$root/sim.log.new"
    mv "$root/sim.log.new" "$root/sim.log"
    chown "$station_uid:$station_uid" "$root/sim.log"
    trace_before=$(cat "$root/tmp/zelvar.log" 2>/dev/null | wc -l)
    debug_before=$(cat "$root/tmp/debug.log" 2>/dev/null | wc -l)
    saved=("${emulator[@]}")
    emulator=(setpriv --reuid="$station_uid" --regid="$station_uid" --clear-groups "${emulator[@]}")
    sent_before=$(cat "$root/tmp/zelvar.log" 2>/dev/null | grep -c SerSend)
    start_sim
    if [ "$logs" = yes ]; then
      PLIM_LAYOUT=live start_daemon d=1 || fail "$name: the service's daemon starts"
      wait_for_lines "$root/tmp/zelvar.log" 'SerSend' $((sent_before + 10)) "$cycles_tenths"
    else
      # It cannot write its pid file either: wait for its complaint instead.
      start_daemon d=1 2>/dev/null
      wait_for_lines "$root/daemon.err" 'Cannot create' 1 "$cycles_tenths"
    fi
    emulator=("${saved[@]}")
    bin=$saved_bin
    trace_new=$(($(cat "$root/tmp/zelvar.log" 2>/dev/null | wc -l) - trace_before))
    debug_new=$(($(cat "$root/tmp/debug.log" 2>/dev/null | wc -l) - debug_before))
    complaints=$(grep -c 'Cannot create' "$root/daemon.err")
    if [ "$logs" = yes ]; then
      check "$name: the service's daemon logs ($trace_new trace lines, $debug_new debug lines, $complaints complaints)" \
        '[ "$trace_new" -gt 10 ] && [ "$debug_new" -gt 0 ] && [ "$complaints" -eq 0 ]'
      check "$name: its pid file is its own" '[ "$(cat "$root/tmp/plimpid" 2>/dev/null)" = "$daemon_pid" ]'
      stop_daemon TERM || fail "$name: SIGTERM ends the daemon"
    else
      check "$name: the service's daemon cannot log ($trace_new trace lines, $complaints complaints)" \
        '[ "$trace_new" -eq 0 ] && [ "$complaints" -gt 0 ]'
      as_station kill -KILL "$(pgrep -u "$station_uid" -f "plim run s=$root/" | head -n 1)" 2>/dev/null
    fi
    stop_all
  done <<<"$cases"
fi

# --- the sandbox of plim.service
directives=$(grep -E '^[A-Z][A-Za-z]*=' "$unit")
setting() { sed -n "s/^$1=//p" <<<"$directives" | tail -n 1; }
# Options that make a mount namespace (the medium's mount would stay in it,
# and the shared /tmp or home would be hidden), a device list, a user
# namespace, or no set-uid: each would break the daemon.
for option in ProtectSystem ProtectHome PrivateDevices PrivateMounts ProtectKernelTunables \
    ProtectKernelModules ProtectKernelLogs ProtectControlGroups ProtectProc ProcSubset ProtectHostname \
    ProtectClock ReadOnlyPaths ReadWritePaths InaccessiblePaths TemporaryFileSystem BindPaths \
    BindReadOnlyPaths RootDirectory MountFlags DeviceAllow DevicePolicy PrivateUsers PrivateNetwork \
    IPAddressDeny DynamicUser NoNewPrivileges; do
  value=$(setting "$option")
  check "plim.service leaves $option unset or off (got '$value')" \
    '[ -z "$value" ] || [[ "$value" =~ ^(no|false|off)$ ]]'
done
check "plim.service keeps the shared /tmp (PrivateTmp=$(setting PrivateTmp))" '[[ "$(setting PrivateTmp)" =~ ^(no|false|off)$ ]]'
# What sudo, PAM, mount and the scripts use.
caps=$(setting CapabilityBoundingSet)
for cap in CAP_SYS_ADMIN CAP_SETUID CAP_SETGID CAP_AUDIT_WRITE CAP_SYS_RESOURCE CAP_DAC_OVERRIDE CAP_CHOWN CAP_NET_RAW; do
  check "the bounding set keeps $cap (${caps:-all})" '[ -z "$caps" ] || { [[ "$caps" == "~"* ]] && ! grep -qw "$cap" <<<"$caps"; }'
done
calls=$(setting SystemCallFilter)
for group in @mount @privileged @setuid @resources @network-io @file-system @process; do
  check "the system call filter leaves $group (${calls:-none})" '[ -z "$calls" ] || { [[ "$calls" == "~"* ]] && ! grep -qw -- "$group" <<<"$calls"; }'
done
families=$(setting RestrictAddressFamilies)
for family in AF_UNIX AF_INET AF_INET6 AF_NETLINK; do
  check "the address families keep $family (${families:-all})" '[ -z "$families" ] || grep -qw "$family" <<<"$families"'
done
if systemd-analyze security --help 2>/dev/null | grep -q -- '--offline'; then
  score=$(systemd-analyze security --offline=yes "$unit" 2>/dev/null | sed -n 's/^→ Overall exposure level for [^:]*: //p')
  echo "systemd-analyze security plim.service: $score"
fi

# --- the hourly rotation reaches the logs it rotates
rotation=$src/debian/plim.plim-logrotate.service
writable=$(sed -n 's/^ReadWritePaths=//p' "$rotation" | tr ' ' '\n' | sed 's/^-//' | grep .)
for dir in $(sed -n '/^\//{s/ *{.*//;p}' "$src/debian/plim.logrotate" | tr ' ' '\n' | sed 's|/[^/]*$||' | sort -u); do
  check "plim-logrotate.service may write $dir (ReadWritePaths: $(tr '\n' ' ' <<<"$writable"))" \
    '(while read -r w; do case $dir/ in "$w"/*) exit 0 ;; esac; done <<<"$writable"; exit 1)'
done
check "plim-logrotate.service sees the home (ProtectHome=$(sed -n 's/^ProtectHome=//p' "$rotation"))" \
  '! grep -qE "^ProtectHome=(yes|true|tmpfs)" "$rotation"'

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
