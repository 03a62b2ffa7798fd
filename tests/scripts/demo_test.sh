#!/bin/bash
# The demo on a short simulated night (5-second phases): the dashboard's
# address first (answering while the demo runs), the table of readings and
# decisions from its first lines, the weather turning, the reason of an
# unsafe decision and the wait after it, the return to safe, an unknown wind
# shown as unknown, the closing word on the published files, the trace only
# with --verbose, the default night in 120 s; it ends by itself with status
# 0, promptly on SIGTERM, and leaves neither a process nor its scratch root
# behind. Uses the build in
# PLIM_BINARY_DIR (and PLIM_EMULATOR, for a cross build) rather than building.
set -u

src=${PLIM_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
: "${PLIM_BINARY_DIR:?the build to use}"
export PLIM_BINARY_DIR

# The demo's own run (the four phases, the plate drying and the wait after
# the rain), and the most its stop may add (a SIGHUP'd cycle).
run_seconds=35
stop_bound=60
# A short run with the trace shown.
verbose_seconds=6
# Until `timeout` sends SIGTERM; then the stop must take no more than a
# cycle or two, far less than the 30 s a stale pid file used to cost.
term_after=12
term_stop_bound=15
# The table's header comes within the first lines: the dashboard, the root,
# the daemon, the night, then the header.
header_line_bound=5
# The dashboard answering while the demo runs.
dashboard_wait=20
# The default night: four phases in this many seconds, so that
# `timeout 150 scripts/demo.sh` sees the return to safe.
default_night=120
alpaca_built=0
[ -x "$PLIM_BINARY_DIR/alpaca/plim-alpaca" ] && alpaca_built=1

failures=0
passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
check() { if eval "$2"; then pass; else fail "$1"; fi; }

out=$(mktemp "${TMPDIR:-/tmp}/plim-demo-test-XXXXXX")
trap 'rm -f "$out" "$out".*' EXIT

# Processes whose command line names `root` (none may outlive the demo).
left_behind() {
  local root=$1 cmdline left=""
  for cmdline in /proc/[0-9]*/cmdline; do
    if tr '\0' ' ' 2>/dev/null <"$cmdline" | grep -qF "$root"; then left="$left ${cmdline#/proc/}"; fi
  done
  echo "$left"
}

# What every run must leave: its root removed, no process behind.
check_gone() {
  local what=$1 file=$2 root left
  root=$(sed -n 's/^== station root \([^ ]*\).*/\1/p' "$file" | head -n 1)
  check "$what: the demo names its station root" '[ -n "$root" ]'
  [ -n "$root" ] || return
  check "$what: the scratch root is removed" '[ ! -e "$root" ]'
  left=$(left_behind "$root")
  check "$what: no process is left behind:$left" '[ -z "$left" ]'
}

# 1. A short night, to its end; the dashboard asked while it runs.
timeout $((run_seconds + stop_bound)) bash "$src/scripts/demo.sh" --seconds "$run_seconds" --phase 5 \
  </dev/null >"$out" 2>&1 &
demo=$!
page=""
if [ "$alpaca_built" = 1 ]; then
  address=""
  for _ in $(seq $((dashboard_wait * 10))); do
    address=$(sed -n 's|^== dashboard \(http://[^ ]*\) .*|\1|p' "$out" | head -n 1)
    [ -n "$address" ] && break
    sleep 0.1
  done
  [ -n "$address" ] && page=$(curl -fsS --max-time 5 "$address" 2>&1)
fi
wait "$demo"
status=$?
check "the demo exits 0 (got $status)" '[ "$status" -eq 0 ]'
root=$(sed -n 's/^== station root \([^ ]*\).*/\1/p' "$out" | head -n 1)
if [ "$alpaca_built" = 1 ]; then
  check "the dashboard's address is the first line" 'head -n 1 "$out" | grep -qE "^== dashboard http://127\.0\.0\.1:[0-9]+/ "'
  check "the dashboard answers while the demo runs" 'grep -qi "<html" <<<"$page"'
else
  check "it says there is no dashboard" 'head -n 1 "$out" | grep -q "^== no dashboard"'
fi

# One line per cycle: time, corrected sky temperature, cloud class, ...
readings=$(grep -cE '^[0-9]{2}:[0-9]{2}:[0-9]{2} +-?[0-9]+\.[0-9] (clear|cloudy|overcast|unknown) ' "$out")
check "readings every cycle (got $readings lines)" '[ "$readings" -ge 10 ]'
header_at=$(grep -nE '^time +sky C +clouds' "$out" | head -n 1 | cut -d: -f1)
check "the table's header comes first (line ${header_at:-none})" \
  '[ -n "$header_at" ] && [ "$header_at" -le "$header_line_bound" ]'
check "no trace or debug lines without --verbose" '! grep -qE "^  (trace|debug) \| " "$out"'
check "safe decisions are shown" 'grep -qE " SAFE$" "$out"'
check "clouds and rain make it unsafe" 'grep -qE " UNSAFE$" "$out"'
check "the reason of the unsafe decision is shown" \
  'grep -qE "^  plim  \| UNSAFE since [0-9:]{8} - ([a-z]+, )*(overcast|cloudy|rain)" "$out"'
check "so is the wait after it" 'grep -qE "^  plim  \| UNSAFE since .* - waiting after an unsafe spell, [0-9]+ s left" "$out"'
check "and the return to safe after the rain" \
  'awk "/weather now: rain/ { r = 1 } r && / UNSAFE\$/ { u = 1 } u && / SAFE\$/ { s = 1 } END { exit !s }" "$out"'
check "the weather turns cloudy, then rainy" \
  'grep -q "weather now: cloudy" "$out" && grep -q "weather now: rain" "$out"'
check "rain reaches the rain sensor" 'grep -qE "^[0-9:]+ .* (wet|rain) +[0-9]+ " "$out"'
check "an unknown wind is not shown as a speed" '! grep -qE -- "-[0-9.]+ km/h" "$out"'
check "the daemon is stopped with SIGHUP" 'grep -q "stopping the daemon" "$out"'
check "it says where the files were" 'grep -qF "published in $root/home/zoduzev:" "$out" && grep -q "vux_json.dat" "$out"'
check "it shows how to read them with plim-data" \
  'grep -qE "^ +PLIM_ROOT=$root .*plim-data +key=value" "$out" && grep -qE "plim-data json " "$out"'
check "it shows how to run against a real unit: the service, or as the station user" 'grep -qE "^ +sudo systemctl start plim " "$out" && grep -qE "^ +sudo -u zoduzev plim run " "$out"'
check_gone "to its end" "$out"
[ "$failures" -gt 0 ] && { echo "--- demo output" >&2; cat "$out" >&2; }
shown=$failures

# 2. The default night with --verbose: the serial trace and the debug log
# beside the table.
timeout $((verbose_seconds + stop_bound)) bash "$src/scripts/demo.sh" --seconds "$verbose_seconds" \
  --verbose </dev/null >"$out.verbose" 2>&1
status=$?
check "the verbose demo exits 0 (got $status)" '[ "$status" -eq 0 ]'
phase=$(sed -n 's/^== a night of .*, \([0-9]*\) s each.*/\1/p' "$out.verbose")
check "the default night's four phases fit in $default_night s (${phase:-?} s each)" \
  '[ -n "$phase" ] && [ $((4 * phase)) -le "$default_night" ]'
check "--verbose shows the trace" 'grep -qE "^  trace \| .*SerSend" "$out.verbose"'
check "--verbose keeps the table" 'grep -qE "^time +sky C +clouds" "$out.verbose"'
check_gone "verbose" "$out.verbose"
[ "$failures" -gt "$shown" ] && { echo "--- verbose demo output" >&2; cat "$out.verbose" >&2; }
shown=$failures

# 3. Until `timeout` stops it with SIGTERM, as a service manager or a
# careless user would.
started=$SECONDS
timeout "$term_after" bash "$src/scripts/demo.sh" --phase 5 </dev/null >"$out.term" 2>&1
status=$?
took=$((SECONDS - started))
check "timeout's SIGTERM reached the demo (status $status)" '[ "$status" -eq 124 ]'
check "the demo ended within ${term_stop_bound} s of SIGTERM (took $took s in all)" \
  '[ "$took" -le $((term_after + term_stop_bound)) ]'
check "it showed readings until then" 'grep -qE " (SAFE|UNSAFE)$" "$out.term"'
check "it still says where the files were" 'grep -q "published in" "$out.term"'
check_gone "on SIGTERM" "$out.term"
[ "$failures" -gt "$shown" ] && { echo "--- demo output under timeout" >&2; cat "$out.term" >&2; }

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
