#!/usr/bin/env bash
# Installs what is missing, builds the plain and the sanitized configuration,
# and runs every test in both. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)

. scripts/lib/deps.sh
plim_require_packages
plim_require_fuzz_packages

jobs=$(nproc 2>/dev/null || echo 2)
# Most of the suite's time is spent waiting on serial time-outs and the
# simulator, not computing, so even a small machine runs several at once.
test_jobs=$(( jobs < 6 ? 6 : jobs ))
status=0
for cfg in release asan; do
  dir="$here/build/$cfg"
  extra=()
  [ "$cfg" = asan ] && extra=(-DPLIM_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  echo "== configure $cfg"
  cmake -S "$here" -B "$dir" "${extra[@]}" >/dev/null
  echo "== build $cfg"
  cmake --build "$dir" -j "$jobs"
  echo "== test $cfg"
  # Leak checking is off: the daemon, like the library it is built on, hands
  # its blocks back to the system at exit by design.
  if ! (cd "$dir" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest -j "$test_jobs" --output-on-failure --timeout 600); then
    status=1
  fi
done

# Every fuzz target for a short while, each from its seeds so the time stays
# the same from run to run; a crash found fails the suite (the reproducer is
# kept under build/fuzz/fresh/artifacts).
if command -v clang++ >/dev/null 2>&1; then
  echo "== fuzz"
  scripts/fuzz.sh --seconds 20 --fresh || status=1
else
  echo "== fuzz skipped: no clang++"
fi
exit $status
