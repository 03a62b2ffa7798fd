#!/usr/bin/env bash
# plim-history killed with SIGKILL again and again beside the daemon on the
# simulated unit (fast clock), the database's integrity checked after every
# kill, and a full disk under it; then the same in the live layout, the
# minutes staged in the live directory and moved to the database every
# minute, both databases checked. The suite runs the same tests with ten
# kills. Needs a build (build/release by default; PLIM_BINARY_DIR to
# choose). Bounded in time: a kill takes about three seconds.
#
#   scripts/history-killloop.sh [KILLS]     (default 60)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
kills=${1:-60}
case $kills in '' | *[!0-9]*) echo "usage: $0 [KILLS]" >&2; exit 2 ;; esac
export PLIM_BINARY_DIR=${PLIM_BINARY_DIR:-$here/build/release}
export PLIM_SOURCE_DIR=$here
export PLIM_HISTORY_KILLS=$kills
[ -x "$PLIM_BINARY_DIR/history/plim-history" ] || { echo "no plim-history in $PLIM_BINARY_DIR" >&2; exit 1; }
# Five seconds a kill at most, and a minute for the daemon and the full disk.
for test in history_crash_test history_stage_crash_test; do
  echo "== $test, $kills kills"
  timeout $((kills * 5 + 60)) python3 "$here/tests/history/$test.py" -v
done
