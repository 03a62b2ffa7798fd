#!/bin/bash
# The service's files against the real daemon on the simulated unit:
# - the sudoers drop-in allows exactly the command lines the daemon runs
#   through sudo to mount the USB medium (recorded by a stand-in sudo first
#   on PATH), and nothing else;
# - the logrotate configuration rotates the trace log while the daemon writes
#   it, forced three times, without losing a line: every command the
#   simulator received has its "SerSend" line in one of the generations.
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
if command -v logrotate >/dev/null; then
  station_root
  conf=$root/logrotate.conf
  sed -e "s|/tmp/|$root/tmp/|g" -e "s|^\(\s*su \).*|\1$(id -un) $(id -gn)|" \
    "$src/debian/plim.logrotate" >"$conf"
  out=$(logrotate -d -s "$root/logrotate.state" "$conf" 2>&1)
  check "logrotate -d reads the configuration: $out" '[ $? -eq 0 ] && ! grep -qi "error" <<<"$out"'
  start_sim && start_daemon d=1 || fail "daemon and simulator start"
  for n in 1 2 3; do
    wait_for_lines "$root/tmp/zelvar.log" 'SerSend' 20 "$cycles_tenths"
    logrotate -f -s "$root/logrotate.state" "$conf" 2>"$root/logrotate.err" ||
      fail "forced rotation $n: $(cat "$root/logrotate.err")"
  done
  wait_for_lines "$root/tmp/zelvar.log" 'SerSend' 20 "$cycles_tenths"
  stop_daemon TERM || fail "SIGTERM ends the daemon"
  kill -TERM "$sim_pid" && wait "$sim_pid"
  ls "$root/tmp" >"$root/generations"
  check "three generations, the older compressed: $(tr '\n' ' ' <"$root/generations")" \
    '[ -f "$root/tmp/zelvar.log.1" ] && [ -f "$root/tmp/zelvar.log.2.gz" ] && [ -f "$root/tmp/zelvar.log.3.gz" ]'
  check "the debug log is rotated too" '[ -f "$root/tmp/debug.log.1" ]'
  sent=$(zcat -f "$root"/tmp/zelvar.log* | grep -c 'SerSend:')
  received=$(grep -c ' cmd ' "$root/sim.log")
  echo "trace log: $sent commands sent, over $(grep -c zelvar "$root/generations") generations; $received received"
  check "every command sent is in the trace ($sent lines, $received commands received)" \
    '[ "$sent" -eq "$received" ] && [ "$received" -gt 60 ]'
  broken=$(zcat -f "$root"/tmp/zelvar.log* | grep -cvE '^[0-9]{4} [0-9]{2} [0-9]{2} [0-9:]{8}:')
  check "no line is cut or merged ($broken are)" '[ "$broken" -eq 0 ]'
  stop_all
else
  echo "skipped: logrotate is not installed"
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
