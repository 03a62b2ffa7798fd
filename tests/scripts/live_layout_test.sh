#!/bin/bash
# The packaged layout (PLIM_LAYOUT=live), made by the package's own
# tmpfiles entry below a scratch root, with the live directory on a tmpfs of
# its own when run as root:
# - the daemon writes every per-cycle file and both logs in the live
#   directory and nothing at the published paths, which stay links, each
#   leading inside the home (a share of the home that refuses links leaving
#   it still serves them) or, for the logs in /tmp, to the live directory;
# - readers read through the links what the daemon wrote: plim-data, a JSON
#   parser, the dome CSV and the one-line files;
# - with the live directory emptied (a restart of the machine before the
#   daemon's first cycle) every link reads as a missing file: plim-data
#   fails, so the station counts as unknown, not as its old readings;
# - the history data stays on storage, written on SIGUSR1 beside the links.
set -u

src=${PLIM_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
: "${PLIM_BINARY_DIR:?the build to use}"
bin=$PLIM_BINARY_DIR
. "$src/tests/support/daemon.sh"
mounted=""
cleanup() {
  [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
  stop_all
}
trap cleanup EXIT

failures=0
passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
check() { if eval "$2"; then pass; else fail "$1"; fi; }

if ! command -v systemd-tmpfiles >/dev/null; then
  echo "skipped: systemd-tmpfiles is not installed"
  exit 0
fi

cycles_tenths=200
published="tvldata vux_tvlnetdata.dat vux_sld.dat vux_slds.dat vux_sldc.dat vux_sldsc.dat vux_json.dat scopedome.csv scopedomec.csv vux_status.json"

station_root
home=$root/home/zoduzev
live=$home/live
# The package's entry as it is, but for the owner: the scratch root has no
# station user of its own.
sed 's/ zoduzev zoduzev / - - /' "$src/debian/plim.tmpfiles" >"$root/plim.conf"
out=$(systemd-tmpfiles --create --root="$root" "$root/plim.conf" 2>&1)
check "systemd-tmpfiles applies the entry: $out" '[ $? -eq 0 ]'
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=8M,mode=0755 tmpfs "$live" 2>/dev/null; then
  mounted=$live
else
  echo "(not root: the live directory stays on the scratch file system)"
fi
for name in $published; do
  check "$name is a link inside the home: $(ls -l "$home/$name" 2>&1)" \
    '[ -L "$home/$name" ] && [ "$(readlink "$home/$name")" = "live/$name" ]'
done
for log in zelvar.log debug.log; do
  check "/tmp/$log leads to the live directory: $(ls -l "$root/tmp/$log" 2>&1)" \
    '[ -L "$root/tmp/$log" ] && [ "$(readlink "$root/tmp/$log")" = "../home/zoduzev/live/$log" ]'
done

# Before the daemon: nothing behind the links, and plim-data says so.
"${emulator[@]}" "$bin/app/plim-data" >"$root/before.out" 2>&1
status=$?
check "plim-data with no record behind the link fails: $status $(cat "$root/before.out")" \
  '[ "$status" -eq 1 ]'

start_sim && PLIM_LAYOUT=live start_daemon d=1 || fail "daemon and simulator start"
wait_for_lines "$live/zelvar.log" 'Updating data files' 3 "$cycles_tenths" ||
  fail "three cycles in the live trace log: $(tail -3 "$live/zelvar.log" 2>&1)"
kill -USR1 "$daemon_pid"
wait_for_lines "$live/zelvar.log" 'Updating data files' 5 "$cycles_tenths"

for name in $published; do
  check "$name still a link after the cycles" '[ -L "$home/$name" ] && [ -f "$live/$name" ]'
done
check "both logs in the live directory" '[ -s "$live/zelvar.log" ] && [ -s "$live/debug.log" ]'
# Written once at start or on request, and so on storage: the history and
# the configuration check file.
once=(! -name 'histdata*' ! -name vux_confcheck.txt)
check "nothing but links and what is written on request in the home: $(find "$home" -maxdepth 1 -type f -newer "$root/plim.conf" "${once[@]}")" \
  '[ -z "$(find "$home" -maxdepth 1 -type f -newer "$root/plim.conf" "${once[@]}")" ]'
check "the history saved on SIGUSR1 stays on storage" \
  '[ -f "$home/histdata" ] && [ ! -L "$home/histdata" ] && [ ! -e "$live/histdata" ]'
check "no temporary file left at a published path" '[ -z "$(ls "$home" | grep "\.tmp$")" ]'

# Readers through the links.
"${emulator[@]}" "$bin/app/plim-data" --max-age 30 >"$root/data.out" 2>"$root/data.err"
status=$?
check "plim-data reads the record through its link: $status $(cat "$root/data.err")" \
  '[ "$status" -eq 0 ] && [ -s "$root/data.out" ]'
"${emulator[@]}" "$bin/app/plim-data" json >"$root/data.json" 2>&1
check "plim-data json is the JSON file's object: $(head -c 200 "$root/data.json")" \
  'python3 -c "import json,sys; a=json.load(open(sys.argv[1])); b=json.load(open(sys.argv[2])); sys.exit(0 if set(a)==set(b) else 1)" "$root/data.json" "$home/vux_json.dat"'
check "the one-line file reads through its link: $(cat "$home/vux_sld.dat")" \
  'grep -qE "^[0-9]{4}-[0-9]{2}-[0-9]{2} " "$home/vux_sld.dat"'
check "the dome file reads through its link: $(cat "$home/scopedome.csv" | head -2)" \
  '[ -s "$home/scopedome.csv" ]'
check "the trace log reads through /tmp/zelvar.log" 'grep -q "SerSend" "$root/tmp/zelvar.log"'

stop_daemon TERM || fail "SIGTERM ends the daemon"

# A restart of the machine: the tmpfs comes back empty.
rm -f "$live"/*
for name in $published; do
  check "$name reads as missing once its target is gone" '[ -L "$home/$name" ] && [ ! -e "$home/$name" ]'
done
"${emulator[@]}" "$bin/app/plim-data" >"$root/after.out" 2>&1
status=$?
check "plim-data with the target gone fails, no old readings: $status $(cat "$root/after.out")" \
  '[ "$status" -eq 1 ]'

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
