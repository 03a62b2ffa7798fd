#!/usr/bin/env bash
# The daemon's figures in one table: the daemon at debug level 0 against the
# simulated unit at 9600 baud for a fixed number of cycles, then a replay of
# the trace log it wrote (see scripts/lib/bench_run.py for how each figure is
# taken), then plim-alpaca answering issafe (scripts/lib/bench_alpaca.py),
# then plim-mqtt beside plim-alpaca, idle and publishing every cycle
# (scripts/lib/bench_mqtt.py), then the micro-benchmarks of bench/ and
# plim-history's bytes to storage a day (scripts/lib/bench_history_storage.py). With
# --peers, Debian's gpsd and NUT's nutdrv_qx run in the same minutes on
# pseudo-terminals of their own, for their memory and CPU per unit of work
# beside the daemon's, and lighttpd serves a file of the answer's size beside
# plim-alpaca (every thread's CPU counted). Run as root, each station lives
# on an ext4 image of its own on a loop device, so the bytes reaching the
# block device are the device's own count; otherwise only the page-cache
# count of /proc/PID/io is there, and the table says so. The live run and the
# first replays use the packaged layout (PLIM_LAYOUT=live, the live directory
# a tmpfs, the published names links into it); a second live run and replays
# keep every file on the image. Prints figures; never fails on one. Not part
# of scripts/test.sh.
#
#   scripts/bench.sh [--cycles N] [--warmup N] [--replay-cycles N] [--peers]
#                    [--no-micro] [--plim PATH] [--alpaca PATH] [--keep]
#
# --plim runs another build of the daemon (an older commit's, say) against
# this tree's simulator and counting allocator; --alpaca another build of
# plim-alpaca. PLIM_BINARY_DIR, when set, names an existing release build to
# use instead of building build/bench.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

cycles=40
warmup=5
replay_cycles=2000
peers=0
micro=1
plim=""
alpaca=""
keep=0
usage() {
  echo "usage: $0 [--cycles N] [--warmup N] [--replay-cycles N] [--peers] [--no-micro] [--plim PATH] [--alpaca PATH] [--keep]" >&2
  echo "  --cycles N         steady cycles measured, a multiple of 5 (default 40)" >&2
  echo "  --warmup N         cycles before the measured ones (default 5)" >&2
  echo "  --replay-cycles N  cycles of the timed replay (default 2000)" >&2
  echo "  --peers            gpsd and nutdrv_qx beside the daemon, lighttpd beside plim-alpaca (installs them)" >&2
  echo "  --no-micro         skip the micro-benchmarks" >&2
  echo "  --plim PATH        the daemon to measure (default: this tree's)" >&2
  echo "  --alpaca PATH      the plim-alpaca to measure (default: this tree's)" >&2
  echo "  --keep             keep the station roots" >&2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --cycles) cycles=${2:-}; shift 2 || { usage; exit 2; } ;;
    --warmup) warmup=${2:-}; shift 2 || { usage; exit 2; } ;;
    --replay-cycles) replay_cycles=${2:-}; shift 2 || { usage; exit 2; } ;;
    --peers) peers=1; shift ;;
    --no-micro) micro=0; shift ;;
    --plim) plim=${2:-}; shift 2 || { usage; exit 2; } ;;
    --alpaca) alpaca=${2:-}; shift 2 || { usage; exit 2; } ;;
    --keep) keep=1; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage; exit 2 ;;
  esac
done
for v in "$cycles" "$warmup" "$replay_cycles"; do
  case "$v" in '' | *[!0-9]*) usage; exit 2 ;; esac
done

. "$here/scripts/lib/deps.sh"
plim_require_packages
plim_require_package_list $PLIM_BENCH_PACKAGES
[ "$peers" = 1 ] && plim_require_package_list $PLIM_BENCH_PEER_PACKAGES

if [ -n "${PLIM_BINARY_DIR:-}" ]; then
  bin=$(cd "$PLIM_BINARY_DIR" && pwd)
else
  bin=$here/build/bench
  echo "== building in $bin"
  cmake -S "$here" -B "$bin" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$bin" --target plim plim-unitsim plim-alpaca plim-mqtt plim_alloc_count plim_bench plim_history_bench plim-history -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
fi
[ -n "$plim" ] || plim=$bin/app/plim
[ -n "$alpaca" ] || alpaca=$bin/alpaca/plim-alpaca
for p in "$plim" "$alpaca" "$bin/tools/plim-unitsim" "$bin/bench/plim_alloc_count.so"; do
  [ -e "$p" ] || { echo "bench: $p is missing; build it first" >&2; exit 1; }
done

extra=()
[ "$peers" = 1 ] && extra+=(--peers)
[ "$keep" = 1 ] && extra+=(--keep)
echo "== $cycles cycles after $warmup, then a replay of $replay_cycles (a few minutes)"
python3 "$here/scripts/lib/bench_run.py" --plim "$plim" --unitsim "$bin/tools/plim-unitsim" \
  --shim "$bin/bench/plim_alloc_count.so" --conf "$here/packaging/VUXTVLPlim.conf" \
  --cycles "$cycles" --warmup "$warmup" --replay-cycles "$replay_cycles" "${extra[@]}"

echo
peer_alpaca=()
[ "$peers" = 1 ] && peer_alpaca+=(--peers)
python3 "$here/scripts/lib/bench_alpaca.py" --alpaca "$alpaca" "${peer_alpaca[@]}" || true

if [ -x "$bin/mqtt/plim-mqtt" ]; then
  echo
  python3 "$here/scripts/lib/bench_mqtt.py" --mqtt "$bin/mqtt/plim-mqtt" --alpaca "$alpaca" || true
fi

if [ "$micro" = 1 ]; then
  echo
  echo "== micro-benchmarks"
  "$bin/bench/plim_bench" --benchmark_min_time=0.5
  echo
  echo "== the dashboard's history requests on a ten-year database (made once, about 1.5 GB)"
  PLIM_HISTORY_BENCH_DB=$bin/history-10y.sqlite "$bin/bench/plim_history_bench" --benchmark_min_time=0.5
  if [ -x "$bin/history/plim-history" ]; then
    echo
    echo "== what plim-history writes to storage a day, straight and staged (about six minutes)"
    python3 "$here/scripts/lib/bench_history_storage.py" "$bin" || true
  fi
fi
