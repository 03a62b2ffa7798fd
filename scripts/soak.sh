#!/usr/bin/env bash
# The daemon for a long run against the simulated unit: nights that go clear,
# cloudy, rainy and clear again, over and over, with line faults now and then
# (noise, bad and cut answers, silence, slow and split answers, a line that
# drops away and comes back, a failed sensor, gusts) and SIGUSR1/SIGUSR2
# between them. Every few seconds it looks at the daemon's resident memory,
# its open descriptors and zombie children, that it still cycles, and that
# every file it publishes reads as its readers expect. At the end it stops
# daemon and simulator and fails when memory grew past a small bound after
# the warm-up (on a plain build), descriptors grew, a file did not read,
# zombies piled up, a sanitizer reported a fault (on a sanitized build), or
# the daemon died or stalled. Not part of scripts/test.sh: its time is its own.
#
#   scripts/soak.sh [--minutes N] [--sample S] [--warmup S] [--rss-slack KB] [--keep]
#
# PLIM_BINARY_DIR, when set, names an existing build to use instead of
# building build/soak.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

minutes=10
sample=5          # seconds between two looks
warmup=60         # seconds before the memory and descriptor baselines are taken
rss_slack=512     # kB of resident memory the daemon may gain after the warm-up
keep=0
usage() {
  echo "usage: $0 [--minutes N] [--sample S] [--warmup S] [--rss-slack KB] [--keep]" >&2
  echo "  --minutes N     length of the run (default 10)" >&2
  echo "  --sample S      seconds between two looks at the daemon (default 5)" >&2
  echo "  --warmup S      seconds before the baselines are taken (default 60)" >&2
  echo "  --rss-slack KB  resident memory the daemon may gain after the warm-up (default 512)" >&2
  echo "  --keep          keep the scratch station root (it is always kept on a failure)" >&2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=${2:-}; shift 2 || { usage; exit 2; } ;;
    --sample) sample=${2:-}; shift 2 || { usage; exit 2; } ;;
    --warmup) warmup=${2:-}; shift 2 || { usage; exit 2; } ;;
    --rss-slack) rss_slack=${2:-}; shift 2 || { usage; exit 2; } ;;
    --keep) keep=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage; exit 2 ;;
  esac
done
for v in "$minutes" "$sample" "$warmup" "$rss_slack"; do
  case "$v" in '' | *[!0-9]*) usage; exit 2 ;; esac
done
[ "$minutes" -gt 0 ] && [ "$sample" -gt 0 ] || { usage; exit 2; }
[ $((minutes * 60)) -gt "$warmup" ] || { echo "soak: the run must outlast the warm-up ($warmup s)" >&2; exit 2; }

. "$here/scripts/lib/deps.sh"
plim_require_packages

plim_find_build soak "$here" soak plim plim-unitsim
plim=$bin/app/plim
unitsim=$bin/tools/plim-unitsim
for p in "$plim" "$unitsim"; do
  [ -x "$p" ] || { echo "soak: $p is missing; build it first" >&2; exit 1; }
done
checker=$here/scripts/lib/soak_check.py

# A sanitized build keeps freed blocks in a quarantine (256 MB by default)
# and records every new allocating call path, so its resident memory climbs
# for a long while without any leak: memory is judged on a plain build only.
# A sanitized run is judged on what the sanitizers see instead: a report
# fails it. The daemon hands its blocks back to the system at exit by design,
# so the leak report at exit is off.
sanitized=0
if grep -aq __asan_init "$plim"; then
  sanitized=1
  export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
fi

# Waits and bounds, each far above what a sound daemon needs:
daemon_start_wait=50   # tenths of a second: `plim run` writing its pid file
first_cycle_wait=600   # tenths: the first published cycle (identification included)
daemon_stop_wait=300   # tenths: SIGHUP ending the daemon after its cycle (a silent unit costs 12 s)
sim_start_wait=50      # tenths: the simulator making its line
sim_stop_wait=30       # tenths: SIGTERM ending the simulator
control_wait=5         # seconds: a control line reaching the simulator's FIFO
stall_bound=120        # seconds without a new cycle (a dropped line and its reconnects included)
zombie_bound=2         # zombie children at one look: one finished notification may wait to be reaped
phase=60               # seconds of each weather phase: clear, cloudy, rain, clear again
fault_every=20         # seconds between two control lines of the fault schedule
signal_every=45        # seconds between two signals, SIGUSR1 and SIGUSR2 in turn

# Faults, in turn; modes (burst, slow, fail, set) are undone by a later entry.
faults=(
  "garbage 3" "badblock 2" "truncate 2" "silence 2" "overflow 1"
  "burst 120 8" "burst 0" "slow 300" "slow 0" "hangup 4"
  "fail pres" "restore pres" "set wind 45" "unset wind" "fail hum" "restore hum"
)

# The station's root: every fixed path of the daemon lands below it.
root=$(mktemp -d /tmp/plim-soak-XXXXXX)
home=$root/home/zoduzev
mkdir -p "$home/conf" "$root/tmp" "$root/mnt" "$root/dev"
export PLIM_ROOT=$root
echo "== station root $root"

conf=$home/conf/VUXTVLPlim.conf
cp "$here/packaging/VUXTVLPlim.conf" "$conf"
# Safe again within a clear phase, and the relay driven.
sed -i -e 's/^DelayAfterUnsafe=.*/DelayAfterUnsafe=20/' -e 's/^Sw_Use=.*/Sw_Use=Yes/' "$conf"
echo "1.0" >"$home/version"
# No phone to push to, no network to announce on.
printf '#!/bin/sh\nexit 0\n' >"$home/sendPushBullet"
printf '#!/bin/sh\nexit 0\n' >"$home/sendzeroconf.lua"
chmod 755 "$home/sendPushBullet" "$home/sendzeroconf.lua"

line=$root/dev/ttySIM
fifo=$root/sim.control
simlog=$root/sim.log
trace=$root/tmp/zelvar.log
pidfile=$root/tmp/plimpid
# The looks, one a line, kept after the run.
mkdir -p "$here/build/soak"
samples=$here/build/soak/samples.tsv

sim_pid=""
daemon_pid=""
stopping=0
failures=()
fail() { failures+=("$*"); echo "soak: FAIL: $*" >&2; }

alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

stop_daemon() {
  alive "$daemon_pid" || return 0
  kill -HUP "$daemon_pid" 2>/dev/null || true
  for _ in $(seq "$daemon_stop_wait"); do
    [ -e "$pidfile" ] || alive "$daemon_pid" || break
    sleep 0.1
  done
  if alive "$daemon_pid"; then
    fail "the daemon did not end on SIGHUP; killed"
    kill -KILL "$daemon_pid" 2>/dev/null || true
  fi
  for _ in $(seq "$daemon_stop_wait"); do alive "$daemon_pid" || break; sleep 0.1; done
  [ ! -e "$pidfile" ] || fail "the daemon left its pid file"
}

stop_sim() {
  alive "$sim_pid" || return 0
  kill -TERM "$sim_pid" 2>/dev/null || true
  for _ in $(seq "$sim_stop_wait"); do alive "$sim_pid" || break; sleep 0.1; done
  alive "$sim_pid" && kill -KILL "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
}

cleanup() {
  trap - INT TERM EXIT
  set +e
  stop_daemon
  stop_sim
  if [ "$keep" = 1 ] || [ ${#failures[@]} -gt 0 ]; then
    echo "== kept $root"
  else
    rm -rf "$root"
  fi
}
trap cleanup EXIT
trap 'stopping=1' INT TERM

control() {
  timeout "$control_wait" bash -c 'printf "%s\n" "$1" >"$2"' _ "$1" "$fifo" ||
    fail "the simulator took no control line '$1'"
}

echo "== unit simulator: scenario demo, ${phase} s per phase, faults every ${fault_every} s"
setsid "$unitsim" --link "$line" --log "$simlog" --control "$fifo" --scenario demo --phase "$phase" \
  </dev/null >"$root/sim.out" 2>"$root/sim.err" &
sim_pid=$!
for _ in $(seq "$sim_start_wait"); do [ -e "$line" ] && [ -p "$fifo" ] && break; sleep 0.1; done
[ -e "$line" ] && [ -p "$fifo" ] || { fail "the simulator did not start"; cat "$root/sim.err" >&2; exit 1; }

echo "== plim run s=$line d=1"
(cd "$root" && exec "$plim" run "s=$line" d=1 </dev/null >"$root/daemon.out" 2>"$root/daemon.err") &
wait $! || { fail "plim run failed"; cat "$root/daemon.err" >&2; exit 1; }
for _ in $(seq "$daemon_start_wait"); do [ -s "$pidfile" ] && break; sleep 0.1; done
daemon_pid=$(cat "$pidfile" 2>/dev/null || true)
alive "$daemon_pid" || { fail "the daemon did not start"; cat "$root/daemon.err" >&2; exit 1; }
for _ in $(seq "$first_cycle_wait"); do
  grep -aq "Updating data files" "$trace" 2>/dev/null && break
  sleep 0.1
done
grep -aq "Updating data files" "$trace" 2>/dev/null || { fail "the daemon published no cycle"; exit 1; }
echo "== daemon pid $daemon_pid; ${minutes} min, a look every ${sample} s"

printf 'second\trss_kb\tfds\tzombies\tcycles\n' >"$samples"
start=$SECONDS
end=$((start + minutes * 60))
next_fault=$((start + fault_every))
next_signal=$((start + signal_every))
next_night=$((start + 4 * phase))
next_print=$start
fault_index=0
signal_index=0
signals_sent=0
faults_sent=0
torn=0
bad_files=0
last_cycles=0
last_progress=$SECONDS
max_zombies=0
rss_first=""; rss_last=""; rss_max=0
fds_base=""; fds_first=""; fds_last=""
fds_tail=()
cycles_first=""; cycles_last=0; t_first=0; t_last=0

while [ "$stopping" = 0 ] && [ "$SECONDS" -lt "$end" ]; do
  now=$SECONDS
  if [ "$now" -ge "$next_fault" ]; then
    control "${faults[$fault_index]}"
    fault_index=$(((fault_index + 1) % ${#faults[@]}))
    faults_sent=$((faults_sent + 1))
    next_fault=$((now + fault_every))
  fi
  if [ "$now" -ge "$next_signal" ]; then
    if [ $((signal_index % 2)) = 0 ]; then kill -USR1 "$daemon_pid" 2>/dev/null || true
    else kill -USR2 "$daemon_pid" 2>/dev/null || true; fi
    signal_index=$((signal_index + 1))
    signals_sent=$((signals_sent + 1))
    next_signal=$((now + signal_every))
  fi
  if [ "$now" -ge "$next_night" ]; then
    control "scenario demo"
    next_night=$((now + 4 * phase))
  fi

  if ! alive "$daemon_pid"; then
    fail "the daemon died after $((now - start)) s"
    tail -n 5 "$trace" >&2 || true
    break
  fi
  out=$(python3 "$checker" "$daemon_pid" "$root") || { fail "the daemon died after $((now - start)) s"; break; }
  read -r rss fds zombies cycles <<<"$(head -n 1 <<<"$out")"
  while IFS= read -r l; do
    case "$l" in
      torn\ *) torn=$((torn + 1)); echo "   $((now - start)) s: $l" ;;
      bad\ *) bad_files=$((bad_files + 1)); fail "$((now - start)) s: ${l#bad }" ;;
    esac
  done < <(tail -n +2 <<<"$out")
  printf '%s\t%s\t%s\t%s\t%s\n' "$((now - start))" "$rss" "$fds" "$zombies" "$cycles" >>"$samples"

  [ "$zombies" -gt "$max_zombies" ] && max_zombies=$zombies
  [ "$zombies" -le "$zombie_bound" ] || fail "$((now - start)) s: $zombies zombie children"
  if [ "$cycles" -gt "$last_cycles" ]; then
    last_cycles=$cycles
    last_progress=$now
  elif [ $((now - last_progress)) -gt "$stall_bound" ]; then
    fail "no cycle for $((now - last_progress)) s (stuck at $cycles)"
    break
  fi
  [ "$rss" -gt "$rss_max" ] && rss_max=$rss
  if [ $((now - start)) -ge "$warmup" ]; then
    if [ -z "$rss_first" ]; then
      rss_first=$rss; fds_first=$fds; fds_base=$fds
      cycles_first=$cycles; t_first=$now
    fi
    # A descriptor open for a moment (a log being appended) is no leak: the
    # baseline is the fewest seen in the warm-up's first looks, the end the
    # fewest of the last three.
    [ $((now - t_first)) -lt $((3 * sample)) ] && [ "$fds" -lt "$fds_base" ] && fds_base=$fds
    fds_tail=("${fds_tail[@]:(-2)}" "$fds")
    rss_last=$rss; fds_last=$fds; cycles_last=$cycles; t_last=$now
  fi
  status_line=$(printf '%4d s  rss %6s kB  fds %3s  zombies %s  cycles %6s' \
    "$((now - start))" "$rss" "$fds" "$zombies" "$cycles")
  if [ "$now" -ge "$next_print" ]; then
    echo "   $status_line"
    next_print=$((next_print + 60))
  fi
  sleep "$sample" || true
done
elapsed=$((SECONDS - start))

echo "== stopping the daemon (SIGHUP) and the simulator"
stop_daemon
stop_sim

if [ -n "$rss_first" ]; then
  [ "$sanitized" = 1 ] || [ $((rss_last - rss_first)) -le "$rss_slack" ] ||
    fail "resident memory grew by $((rss_last - rss_first)) kB after the warm-up (bound $rss_slack kB)"
  fds_end=$(printf '%s\n' "${fds_tail[@]}" | sort -n | head -n 1)
  [ "$fds_end" -le "$fds_base" ] || fail "open descriptors grew from $fds_base to $fds_end"
else
  fail "the run ended before the warm-up was over"
fi
if grep -aqE 'ERROR: (Address|Leak)Sanitizer|runtime error:' "$root/daemon.err" 2>/dev/null; then
  fail "the sanitizer reported a fault (see $root/daemon.err)"
fi
if [ -s "$root/daemon.err" ]; then
  echo "   the daemon's standard error ($(wc -l <"$root/daemon.err") lines), last lines:"
  tail -n 5 "$root/daemon.err" | sed 's/^/     /'
fi

rate="?"
if [ -n "$cycles_first" ] && [ "$t_last" -gt "$t_first" ]; then
  rate=$(awk -v c=$((cycles_last - cycles_first)) -v t=$((t_last - t_first)) 'BEGIN { printf "%.1f", c * 60 / t }')
fi
echo "== summary after $elapsed s"
echo "   cycles         $last_cycles ($rate per minute after the warm-up)"
echo "   memory (kB)    ${rss_first:-?} after the warm-up, ${rss_last:-?} at the end, $rss_max at most$([ "$sanitized" = 0 ] || echo " (sanitized build: not judged)")"
echo "   descriptors    ${fds_first:-?} after the warm-up, ${fds_last:-?} at the end"
echo "   zombies        $max_zombies at most"
echo "   faults, signals $faults_sent control lines, $signals_sent signals"
echo "   files          $bad_files bad, $torn caught half-written and read well a moment later"
echo "   samples        $samples"
if [ ${#failures[@]} -gt 0 ]; then
  echo "== FAILED:"
  printf '   %s\n' "${failures[@]}"
  exit 1
fi
echo "== ok"
