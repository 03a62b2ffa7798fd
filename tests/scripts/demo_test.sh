#!/bin/bash
# The demo on a short simulated night (5-second phases): it shows readings and
# decisions every cycle, the weather turning, ends by itself with status 0,
# and leaves neither a process nor its scratch root behind. Uses the build in
# PLIM_BINARY_DIR rather than building one.
set -u

src=${PLIM_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
: "${PLIM_BINARY_DIR:?the build to use}"
export PLIM_BINARY_DIR

# The demo's own run, and the most its stop may add (a SIGHUP'd cycle).
run_seconds=25
stop_bound=60

failures=0
passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
check() { if eval "$2"; then pass; else fail "$1"; fi; }

out=$(mktemp "${TMPDIR:-/tmp}/plim-demo-test-XXXXXX")
trap 'rm -f "$out"' EXIT

timeout $((run_seconds + stop_bound)) bash "$src/scripts/demo.sh" --seconds "$run_seconds" --phase 5 \
  </dev/null >"$out" 2>&1
status=$?
check "the demo exits 0 (got $status)" '[ "$status" -eq 0 ]'

root=$(sed -n 's/^== station root //p' "$out" | head -n 1)
check "the demo names its station root" '[ -n "$root" ]'

# One line per cycle: time, corrected sky temperature, cloud class, ...
readings=$(grep -cE '^[0-9]{2}:[0-9]{2}:[0-9]{2} +-?[0-9]+\.[0-9] (clear|cloudy|overcast|unknown) ' "$out")
check "readings every cycle (got $readings lines)" '[ "$readings" -ge 10 ]'
check "a header names the columns" 'grep -qE "^time +sky C +clouds" "$out"'
check "safe decisions are shown" 'grep -qE " SAFE$" "$out"'
check "clouds and rain make it unsafe" 'grep -qE " UNSAFE$" "$out"'
check "the weather turns cloudy, then rainy" \
  'grep -q "weather now: cloudy" "$out" && grep -q "weather now: rain" "$out"'
check "rain reaches the rain sensor" 'grep -qE "^[0-9:]+ .* (wet|rain) +[0-9]+ " "$out"'
check "the logs are shown until the first files exist" 'grep -q "^  trace | " "$out"'
check "the daemon is stopped with SIGHUP" 'grep -q "stopping the daemon" "$out"'

if [ -n "$root" ]; then
  check "the scratch root is removed" '[ ! -e "$root" ]'
  left=""
  for cmdline in /proc/[0-9]*/cmdline; do
    if tr '\0' ' ' <"$cmdline" 2>/dev/null | grep -qF "$root"; then
      left="$left ${cmdline#/proc/}"
    fi
  done
  check "no process is left behind:$left" '[ -z "$left" ]'
fi

if [ "$failures" -gt 0 ]; then
  echo "--- demo output" >&2
  cat "$out" >&2
fi
echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
