# Shell tests' harness for the daemon against the unit simulator, below a
# scratch PLIM_ROOT. Sourced; needs $bin (a build) and sets up nothing until
# called. Every wait is bounded.
#
#   station_root              makes $root with the station's directories and
#                             the default configuration; exports PLIM_ROOT
#   start_sim [options...]    plim-unitsim on $root/dev/ttySIM, log $root/sim.log
#   start_daemon [args...]    plim run s=<sim> args...; sets $daemon_pid
#   stop_daemon [SIGNAL]      SIGTERM by default; waits for the process and its
#                             pid file to go; returns non-zero when they did not
#   stop_all                  whatever is still running, then removes $root

# Tenths of a second: the simulator making its line, the daemon writing its
# pid file, and a stop (a cycle may hold a silent command: 2 x 6 s).
sim_start_tenths=50
daemon_start_tenths=50
daemon_stop_tenths=300

root=""
sim_pid=""
daemon_pid=""
# The words before a built program: a cross build's emulator, from ctest.
# shellcheck disable=SC2206
emulator=(${PLIM_EMULATOR:-})

station_root() {
  root=$(mktemp -d "${TMPDIR:-/tmp}/plim-station-XXXXXX")
  mkdir -p "$root/home/zoduzev/conf" "$root/tmp" "$root/mnt" "$root/dev"
  cp "$src/packaging/VUXTVLPlim.conf" "$root/home/zoduzev/conf/"
  # No push service, no network to announce on.
  printf '#!/bin/sh\nexit 0\n' >"$root/home/zoduzev/sendPushBullet"
  printf '#!/bin/sh\nexit 0\n' >"$root/home/zoduzev/sendzeroconf.lua"
  chmod 755 "$root/home/zoduzev/sendPushBullet" "$root/home/zoduzev/sendzeroconf.lua"
  export PLIM_ROOT=$root
}

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

start_sim() {
  "${emulator[@]}" "$bin/tools/plim-unitsim" --link "$root/dev/ttySIM" --log "$root/sim.log" "$@" \
    </dev/null >"$root/sim.out" 2>&1 &
  sim_pid=$!
  local i
  for i in $(seq "$sim_start_tenths"); do [ -e "$root/dev/ttySIM" ] && return 0; sleep 0.1; done
  echo "the simulator did not start: $(cat "$root/sim.out")" >&2
  return 1
}

start_daemon() {
  (cd "$root" && exec "${emulator[@]}" "$bin/app/plim" run "s=$root/dev/ttySIM" "$@" </dev/null \
    >"$root/daemon.out" 2>"$root/daemon.err") || return 1
  local i
  for i in $(seq "$daemon_start_tenths"); do
    daemon_pid=$(cat "$root/tmp/plimpid" 2>/dev/null || true)
    alive "$daemon_pid" && return 0
    sleep 0.1
  done
  echo "the daemon did not start: $(cat "$root/daemon.err")" >&2
  return 1
}

stop_daemon() {
  kill "-${1:-TERM}" "$daemon_pid" 2>/dev/null || return 1
  local i
  for i in $(seq "$daemon_stop_tenths"); do
    alive "$daemon_pid" || [ -e "$root/tmp/plimpid" ] || return 0
    sleep 0.1
  done
  return 1
}

# Until `file` holds at least `n` lines matching `pattern`, or `tenths` pass.
wait_for_lines() {
  local file=$1 pattern=$2 n=$3 tenths=$4 i count
  for i in $(seq "$tenths"); do
    count=$(grep -c -- "$pattern" "$file" 2>/dev/null)
    [ "${count:-0}" -ge "$n" ] && return 0
    sleep 0.1
  done
  return 1
}

stop_all() {
  alive "$daemon_pid" && kill -KILL "$daemon_pid" 2>/dev/null
  if alive "$sim_pid"; then
    kill -TERM "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  [ -n "$root" ] && rm -rf "$root"
  root=""
}
