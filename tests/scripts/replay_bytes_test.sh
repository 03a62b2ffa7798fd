#!/bin/bash
# Every byte of every file the daemon publishes, held against the bytes an
# earlier build published from the same answers: the daemon replays a
# recorded session (replay_bytes/recording.log, thirteen cycles of the unit
# simulator: identification, the five-cycle commands, a silent command)
# with its wall clock frozen, cut after its 2nd, 7th and 13th cycle, and the
# files it leaves (and the number of cycles it published, which replaying
# answers line by line makes fewer) must be those listed in
# replay_bytes/expected.sha256. Any change
# to what readers find (a digit, a space, a field of the record) fails here;
# the files that differ are printed. A change meant to alter the files
# rewrites the list with `replay_bytes_test.sh --update` and shows the new
# bytes in its commit.
set -u

src=${PLIM_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
: "${PLIM_BINARY_DIR:?the build to use}"
bin=$PLIM_BINARY_DIR
. "$src/tests/support/daemon.sh"
trap stop_all EXIT

data=$src/tests/scripts/replay_bytes
expected=$data/expected.sha256
update=0
[ "${1:-}" = "--update" ] && update=1

faketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
if [ -z "$faketime" ]; then
  echo "skipped: libfaketime is not installed"
  exit 0
fi
if [ ${#emulator[@]} -gt 0 ]; then
  # The preloaded library would have to be the emulated machine's.
  echo "skipped: no libfaketime for the emulated daemon"
  exit 0
fi

published="tvldata vux_tvlnetdata.dat vux_sld.dat vux_slds.dat vux_sldc.dat vux_sldsc.dat vux_json.dat scopedome.csv scopedomec.csv vux_status.json"
# Time for a replay of a few cycles to run out of answers and end.
replay_tenths=300

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
got=$(mktemp)
trap 'stop_all; rm -f "$got"' EXIT

for cycles in 2 7 13; do
  station_root
  # The recording up to the end of the cycle wanted: the daemon ends when
  # the answers run out.
  awk -v n="$cycles" '{ print } /Updating data files/ && ++seen == n { exit }' \
    "$data/recording.log" >"$root/recording.log"
  # A sanitized daemon accepts the preloaded library ahead of its runtime.
  (cd "$root" && TZ=UTC LD_PRELOAD=$faketime FAKETIME="2026-06-15 21:30:07" \
    FAKETIME_DONT_FAKE_MONOTONIC=1 ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    "$bin/app/plim" run "s=$root/recording.log" d=0 \
    </dev/null >"$root/daemon.out" 2>"$root/daemon.err")
  for _ in $(seq "$replay_tenths"); do
    pid=$(cat "$root/tmp/plimpid" 2>/dev/null || true)
    alive "$pid" || break
    sleep 0.1
  done
  alive "$pid" && fail "the replay of $cycles cycles did not end"
  n=$(grep -c "Updating data files" "$root/tmp/zelvar.log" 2>/dev/null)
  echo "$cycles published $n" >>"$got"
  want=$(awk -v c="$cycles" '$1 == c && $2 == "published" { print $3 }' "$expected" 2>/dev/null)
  [ "$update" = 1 ] || [ "$n" = "$want" ] || fail "the replay of $cycles cycles published $n, not $want: $(head -c 2000 "$root/daemon.err")"
  for f in $published; do
    sum=$( (sha256sum <"$root/home/zoduzev/$f") 2>/dev/null | cut -d' ' -f1)
    echo "$cycles $f ${sum:-missing}" >>"$got"
    want=$(awk -v c="$cycles" -v f="$f" '$1 == c && $2 == f { print $3 }' "$expected" 2>/dev/null)
    if [ "$update" = 0 ] && [ "${sum:-missing}" != "$want" ]; then
      fail "after $cycles cycles $f is not what was published before; it holds:"
      od -c "$root/home/zoduzev/$f" 2>&1 | head -n 40 >&2
    fi
  done
  stop_all
done

if [ "$update" = 1 ]; then
  cp "$got" "$expected"
  echo "wrote $expected"
  exit 0
fi
if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "every published file as before, in replays of 2, 7 and 13 cycles"
