#!/usr/bin/env bash
# The daemon at work against the simulated unit: installs what is missing,
# builds, makes a scratch station root under /tmp, starts plim-alpaca on a
# free port (when it is built) and prints its dashboard's address first,
# starts the unit simulator on a night that goes clear, cloudy, rainy and
# clear again (30 s each, so the return to safe comes within about two and a
# half minutes), starts `plim run` on it, and shows the readings and the
# safety decision of every cycle, with the reason whenever it changes. Ends
# cleanly, every program it started, on Ctrl-C, SIGTERM or after --seconds N,
# and says where the published files are and how to read them.
#
#   scripts/demo.sh [--seconds N] [--phase S] [--keep] [--verbose]
#
# PLIM_BINARY_DIR, when set, names an existing build to use instead of
# building build/release; PLIM_EMULATOR, the words that start its programs
# when it is a cross build (e.g. "qemu-aarch64").
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

seconds=0   # 0: until Ctrl-C
phase=30    # seconds of each weather phase of the simulated night: four fit in 120 s
keep=0
verbose=0
usage() {
  echo "usage: $0 [--seconds N] [--phase S] [--keep] [--verbose]" >&2
  echo "  --seconds N  stop after N seconds (default: run until Ctrl-C)" >&2
  echo "  --phase S    length of each phase: clear, cloudy, rain, clear again (default 30)" >&2
  echo "  --keep       keep the scratch station root for a look afterwards" >&2
  echo "  --verbose    show the daemon's serial trace and debug log as well" >&2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=${2:-}; shift 2 || { usage; exit 2; } ;;
    --phase) phase=${2:-}; shift 2 || { usage; exit 2; } ;;
    --keep) keep=1; shift ;;
    --verbose) verbose=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage; exit 2 ;;
  esac
done
case "$seconds$phase" in *[!0-9]*) usage; exit 2 ;; esac
[ -n "$seconds" ] && [ -n "$phase" ] && [ "$phase" -gt 0 ] || { usage; exit 2; }

. "$here/scripts/lib/deps.sh"
plim_require_packages

plim_find_build demo "$here" release plim plim-unitsim plim-data
plim=$bin/app/plim
plimdata=$bin/app/plim-data
unitsim=$bin/tools/plim-unitsim
for p in "$plim" "$plimdata" "$unitsim"; do
  [ -x "$p" ] || { echo "demo: $p is missing; build it first" >&2; exit 1; }
done
# The network server and its dashboard, where the build has them.
alpaca=$bin/alpaca/plim-alpaca
if [ -z "${PLIM_BINARY_DIR:-}" ] && cmake --build "$bin" --target help 2>/dev/null | grep -q ' plim-alpaca$'; then
  cmake --build "$bin" --target plim-alpaca -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
fi
# shellcheck disable=SC2206  # words, as a command line gives them
emulator=(${PLIM_EMULATOR:-})

# Waits, each a bound on something that should take far less:
daemon_start_wait=50   # tenths of a second: `plim run` writing its pid file
daemon_stop_wait=300   # tenths: SIGHUP ending the daemon after its cycle (a silent unit costs 12 s)
# Debug level of the daemon: 1 logs the configuration's warnings, worth a
# look only beside the trace.
debug_level=$((verbose ? 1 : 0))
sim_start_wait=50      # tenths: the simulator making its line
sim_stop_wait=30       # tenths: SIGTERM ending the simulator
alpaca_start_wait=50   # tenths: plim-alpaca saying where it serves
alpaca_stop_wait=30    # tenths: SIGTERM ending plim-alpaca
poll=0.25              # seconds between two looks at the published files

# The station's root: every fixed path of the daemon lands below it.
root=$(mktemp -d /tmp/plim-demo-XXXXXX)
home=$root/home/zoduzev
mkdir -p "$home/conf" "$root/tmp" "$root/mnt" "$root/dev"
export PLIM_ROOT=$root

conf=$home/conf/VUXTVLPlim.conf
# The wait after an unsafe spell: half a phase, so the plate can dry and the
# wait run out within the last one; a few cycles at least, to be seen.
delay=$((phase / 2 > 3 ? phase / 2 : 3))
if [ -f "$here/packaging/VUXTVLPlim.conf" ]; then
  cp "$here/packaging/VUXTVLPlim.conf" "$conf"
  # Turn safe again within the demo's last phase, and drive the relay.
  sed -i -e "s/^DelayAfterUnsafe=.*/DelayAfterUnsafe=$delay/" -e 's/^Sw_Use=.*/Sw_Use=Yes/' "$conf"
else
  # The daemon writes every other key with its default.
  printf '[Switch]\nSw_Use=Yes\nDelayAfterUnsafe=%s\n' "$delay" >"$conf"
fi
echo "1.0" >"$home/version"
# No phone to push to, no network to announce on.
printf '#!/bin/sh\nexit 0\n' >"$home/sendPushBullet"
printf '#!/bin/sh\nexit 0\n' >"$home/sendzeroconf.lua"
chmod 755 "$home/sendPushBullet" "$home/sendzeroconf.lua"

line=$root/dev/ttySIM
simlog=$root/sim.log
trace=$root/tmp/zelvar.log
debuglog=$root/tmp/debug.log
pidfile=$root/tmp/plimpid
sld=$home/vux_slds.dat

sim_pid=""
daemon_pid=""
alpaca_pid=""
stopping=0
ended=0

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# Where the files were and how to read them, the one thing to take away.
farewell() {
  local files
  files=$(cd "$home" 2>/dev/null && ls -d tvldata vux_* scopedome*.csv histdata 2>/dev/null | paste -sd ' ')
  echo "== the daemon published in $home:"
  echo "     ${files:-nothing yet}"
  echo "   tvldata is the current-readings record, vux_json.dat the same as JSON, vux_slds.dat one line a cycle,"
  echo "   vux_status.json the decision's reason."
  if [ "$keep" = 1 ]; then
    echo "== read them with plim-data (the root is kept):"
  else
    echo "== read them with plim-data (run with --keep to keep the root for this):"
  fi
  echo "     PLIM_ROOT=$root ${emulator[*]:+${emulator[*]} }$plimdata        key=value lines"
  echo "     PLIM_ROOT=$root ${emulator[*]:+${emulator[*]} }$plimdata json   the JSON object"
  echo "     PLIM_ROOT=$root ${emulator[*]:+${emulator[*]} }$plimdata status one line: the decision and why"
  echo "== against a real unit on the board, without PLIM_ROOT (files in /home/zoduzev, logs in /tmp):"
  echo "     sudo systemctl start plim        the service, as zoduzev (the port in /etc/default/plim)"
  echo "     sudo -u zoduzev plim run         by hand with the service stopped (s=/dev/ttyUSB0 for another port)"
  echo "     plim-data                        its current readings, from /home/zoduzev/tvldata"
  echo "     kill -HUP \"\$(cat /tmp/plimpid)\"   stops it after its cycle (SIGTERM too)"
}

cleanup() {
  trap - INT TERM EXIT
  # Whatever happens to the terminal or a pipe meanwhile, the stop goes on.
  set +e
  trap '' PIPE
  [ "$ended" = 1 ] && return
  ended=1
  if alive "$daemon_pid"; then
    echo "== stopping the daemon (SIGHUP; it ends after its cycle)"
    kill -HUP "$daemon_pid" 2>/dev/null || true
    # Until it is gone: a daemon killed from outside leaves its pid file.
    for _ in $(seq "$daemon_stop_wait"); do alive "$daemon_pid" || break; sleep 0.1; done
    if alive "$daemon_pid"; then
      echo "demo: the daemon did not end; killing it" >&2
      kill -KILL "$daemon_pid" 2>/dev/null || true
      for _ in $(seq "$daemon_stop_wait"); do alive "$daemon_pid" || break; sleep 0.1; done
    fi
  fi
  if alive "$alpaca_pid"; then
    kill -TERM "$alpaca_pid" 2>/dev/null || true
    for _ in $(seq "$alpaca_stop_wait"); do alive "$alpaca_pid" || break; sleep 0.1; done
    alive "$alpaca_pid" && kill -KILL "$alpaca_pid" 2>/dev/null || true
    wait "$alpaca_pid" 2>/dev/null || true
  fi
  if alive "$sim_pid"; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    for _ in $(seq "$sim_stop_wait"); do alive "$sim_pid" || break; sleep 0.1; done
    alive "$sim_pid" && kill -KILL "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  [ -n "$daemon_pid" ] && farewell
  if [ "$keep" = 1 ]; then
    echo "== kept $root"
  else
    rm -rf "$root"
  fi
}
trap cleanup EXIT
# Ctrl-C or SIGTERM (timeout, a service manager): the loop below ends within
# a poll and the stop goes in order. Set in time for the start-up waits too.
trap 'stopping=1' INT TERM

# The dashboard first: its address is the first thing to take away. On a free
# port, without discovery (another server may answer it on this machine); as
# the user running the demo.
if [ -x "$alpaca" ]; then
  # There before the server starts, so that the look below never finds it
  # missing.
  : >"$root/alpaca.out"
  setsid "${emulator[@]}" "$alpaca" --port 0 --no-discovery --user "$(id -un)" --record "$home/tvldata" \
    </dev/null >"$root/alpaca.out" 2>"$root/alpaca.err" &
  alpaca_pid=$!
  address=""
  for _ in $(seq "$alpaca_start_wait"); do
    address=$(sed -n 's|^plim-alpaca: serving \(http://[^ ]*\).*|\1|p' "$root/alpaca.out" | head -n 1 || true)
    [ -n "$address" ] || [ "$stopping" = 1 ] || ! alive "$alpaca_pid" && break
    sleep 0.1
  done
  if [ -n "$address" ]; then
    echo "== dashboard $address (plim-alpaca, pid $alpaca_pid; Alpaca API below /api/v1)"
  else
    echo "demo: plim-alpaca did not start; going on without the dashboard:" >&2
    cat "$root/alpaca.err" >&2
  fi
else
  echo "== no dashboard: plim-alpaca is not built (it needs nlohmann-json3-dev)"
fi
echo "== station root $root (every file of the daemon lies below it)"

# In a session of its own, so a Ctrl-C reaches the demo alone and the stop
# stays in order.
setsid "${emulator[@]}" "$unitsim" --link "$line" --log "$simlog" --scenario demo --phase "$phase" \
  </dev/null >"$root/sim.out" 2>"$root/sim.err" &
sim_pid=$!
for _ in $(seq "$sim_start_wait"); do [ -e "$line" ] || [ "$stopping" = 1 ] && break; sleep 0.1; done
[ -e "$line" ] || { echo "demo: the simulator did not start:" >&2; cat "$root/sim.err" >&2; exit 1; }

# The detached daemon stays in the terminal's process group: it ignores the
# Ctrl-C meant for the demo and is stopped with SIGHUP like any installed one.
(
  trap '' INT QUIT
  cd "$root" && exec "${emulator[@]}" "$plim" run "s=$line" "d=$debug_level" \
    </dev/null >"$root/daemon.out" 2>"$root/daemon.err"
) &
wait $! || { echo "demo: plim run failed:" >&2; cat "$root/daemon.err" >&2; exit 1; }
for _ in $(seq "$daemon_start_wait"); do [ -s "$pidfile" ] || [ "$stopping" = 1 ] && break; sleep 0.1; done
daemon_pid=$(cat "$pidfile" 2>/dev/null || true)
alive "$daemon_pid" || { echo "demo: the daemon did not start:" >&2; cat "$root/daemon.err" >&2; exit 1; }
echo "== plim run s=$line (pid $daemon_pid), against the simulated unit"
echo "== a night of clear, cloudy, rain and clear again, ${phase} s each (DelayAfterUnsafe $delay s); Ctrl-C to stop"

# Class numbers of the one-line file, unknown first.
cloud_words=(unknown clear cloudy overcast)
wind_words=(unknown calm windy very-windy)
rain_words=(unknown dry wet rain)
light_words=(unknown dark light very-light)

shown_trace=0
shown_debug=0
shown_sim=0
last_sld=""

count_lines() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
# Lines from+1 to to of a file.
lines_between() { sed -n "$(($2 + 1)),$3p" "$1"; }
# The word of class number `n` in the named table; "?" for anything else.
word() {
  local -n table=$1
  case $2 in [0-3]) echo "${table[$2]}" ;; *) echo "?" ;; esac
}

row_format='%-8s  %6s %-8s  %6s  %-5s %6s  %-10s  %-16s  %4s  %4s  %s\n'
printf "$row_format" time "sky C" clouds "amb C" rain freq light wind hum heat decision

show_cycle() {
  # date time C K sky amb amb wind hum dew heater rain rain since vb cloud wind rain light unsafe unsafe sqm
  local f
  read -r -a f <<<"$1"
  [ "${#f[@]}" -ge 21 ] || return 0
  local rainfreq=? key value
  while IFS='=' read -r key value; do
    [ "$key" = rain ] && rainfreq=$value
  done < <("${emulator[@]}" "$plimdata" 2>/dev/null || true)
  local decision=SAFE
  [ "${f[19]}" = 1 ] && decision=UNSAFE
  # A speed below zero is the daemon's unknown wind, whatever its class says.
  local wind="${f[7]} km/h $(word wind_words "${f[16]}")"
  case ${f[7]} in -*) wind=unknown ;; esac
  printf '%-8s  %6s %-8s  %6s  %-5s %6s  %-10s  %-16s  %3s%%  %3s%%  %s\n' \
    "${f[1]%.*}" "${f[4]}" "$(word cloud_words "${f[15]}")" "${f[5]}" "$(word rain_words "${f[17]}")" \
    "$rainfreq" "$(word light_words "${f[18]}")" "$wind" "${f[8]}" "${f[10]}" "$decision"
}

# The decision's reason as plim-data status says it, whenever it changes (the
# times that move with every cycle aside), and every cycle of the wait.
last_reason=""
show_reason() {
  local line key
  line=$("${emulator[@]}" "$plimdata" status 2>/dev/null | head -n 1 || true)
  key=${line%%;*}
  case $line in *"waiting after"*) ;; *) [ "$key" = "$last_reason" ] && return 0 ;; esac
  last_reason=$key
  [ -n "$line" ] && echo "  plim  | ${line%; updated * s ago}"
  return 0
}

# With --verbose, the new lines of the trace and debug logs.
show_logs() {
  local n
  n=$(count_lines "$trace")
  [ "$n" -gt "$shown_trace" ] && lines_between "$trace" "$shown_trace" "$n" | sed 's/^/  trace | /'
  shown_trace=$n
  n=$(count_lines "$debuglog")
  [ "$n" -gt "$shown_debug" ] && lines_between "$debuglog" "$shown_debug" "$n" | sed 's/^/  debug | /'
  shown_debug=$n
}

start=$SECONDS
status=0
while [ "$stopping" = 0 ]; do
  if [ "$seconds" -gt 0 ] && [ $((SECONDS - start)) -ge "$seconds" ]; then break; fi
  if ! alive "$daemon_pid"; then
    echo "demo: the daemon ended by itself:" >&2
    tail -n 5 "$trace" >&2 || true
    status=1
    break
  fi
  [ "$verbose" = 1 ] && show_logs
  # Weather phases and relay moves, as the simulated unit saw them.
  n=$(count_lines "$simlog")
  if [ "$n" -gt "$shown_sim" ]; then
    lines_between "$simlog" "$shown_sim" "$n" |
      awk '$2 == "relay" { print "   unit | relay " $3 }
           $2 == "event" && $3 == "phase" { print "   unit | weather now: " $4 }'
    shown_sim=$n
  fi
  if [ -f "$sld" ]; then
    text=$(cat "$sld" 2>/dev/null || true)
    if [ -n "$text" ] && [ "$text" != "$last_sld" ]; then
      show_cycle "$text"
      last_sld=$text
      show_reason
    fi
  fi
  # Waited for in the background, so that a signal ends the wait at once.
  sleep "$poll" &
  wait $! 2>/dev/null || true
done

cleanup
echo "== done"
exit "$status"
