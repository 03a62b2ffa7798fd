#!/usr/bin/env bash
# Builds the libFuzzer entry points of fuzz/ with clang and the address and
# undefined-behaviour sanitizers in build/fuzz, and runs each for a bounded
# time on its corpus: the answer decoder on answers of the unit, the INI
# reader and the controller's configuration read on configuration files, the
# link's replay on trace logs, the current-readings reader on records, and
# plim-alpaca's request reader on requests.
# The corpora under build/fuzz/corpus grow from run to run; with --fresh
# each run starts from the seeds in build/fuzz/fresh instead and leaves those
# corpora alone (what scripts/test.sh does, so its time stays the same and a
# long campaign beside it is not disturbed). Prints each
# target's runs, rate and coverage; exits non-zero when a target found a
# crash, and names the input that reproduces it. scripts/test.sh runs it
# briefly; long campaigns are run by hand.
#
#   scripts/fuzz.sh [--seconds N] [--fresh] [TARGET...]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

seconds=60
fresh=0
targets=()
all_targets=(swallow_fuzz ini_fuzz conf_fuzz replay_fuzz record_fuzz http_fuzz)
usage() {
  echo "usage: $0 [--seconds N] [--fresh] [TARGET...]" >&2
  echo "  --seconds N  fuzzing time of each target (default 60)" >&2
  echo "  --fresh      start each corpus from the seeds alone, in build/fuzz/fresh" >&2
  echo "  TARGET       ${all_targets[*]} (default: all)" >&2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=${2:-}; shift 2 || { usage; exit 2; } ;;
    --fresh) fresh=1; shift ;;
    -h | --help) usage; exit 0 ;;
    -*) usage; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
case "$seconds" in '' | *[!0-9]*) usage; exit 2 ;; esac
[ "$seconds" -gt 0 ] || { usage; exit 2; }
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  case " ${all_targets[*]} " in *" $t "*) ;; *) echo "fuzz: no target $t" >&2; usage; exit 2 ;; esac
done

. "$here/scripts/lib/deps.sh"
plim_require_fuzz_packages

# Bounds, each far above what a sound run takes:
input_timeout=10     # seconds one input may take before it counts as a hang
run_slack=120        # seconds past --seconds before a fuzzer that ignores its bound is ended
rss_limit_mb=2048    # memory of one fuzzer process before it counts as a fault

dir=$here/build/fuzz
echo "== configure $dir (clang, PLIM_FUZZ=ON)"
# Debug keeps the assertions; -O1 keeps the fuzzer fast enough to matter.
CC=clang CXX=clang++ cmake -S "$here" -B "$dir" -DPLIM_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" >/dev/null
echo "== build ${targets[*]}"
cmake --build "$dir" --target "${targets[@]}" -j "$(nproc 2>/dev/null || echo 2)" >"$dir/build.log" 2>&1 || {
  tail -n 40 "$dir/build.log" >&2
  echo "fuzz: the build failed; the whole log is $dir/build.log" >&2
  exit 1
}

# Corpora, reproducers, logs and working directories of this run.
state=$dir
[ "$fresh" = 0 ] || state=$dir/fresh

# Seeds: what each target sees in a sound run, in fuzz/seeds/<target
# without _fuzz>; the configuration readers also start from the packaged file.
seed() {
  local name=$1 corpus=$state/corpus/$1
  [ "$fresh" = 0 ] || rm -rf "$corpus"
  mkdir -p "$corpus"
  cp "$here/fuzz/seeds/${name%_fuzz}"/* "$corpus"/
  case "$name" in
    ini_fuzz | conf_fuzz) cp "$here/packaging/VUXTVLPlim.conf" "$corpus/VUXTVLPlim.conf" ;;
  esac
}

# The configuration readers' dictionary: every section and key name of the
# packaged file as it is written there, and the words of a Yes/No value. A
# known name is looked up by its hash, which tells the fuzzer nothing about
# the name it missed.
dictionary() {
  local out=$state/$1.dict
  {
    sed -n 's/^\(\[[A-Za-z0-9_]*\]\).*/"\1"/p; s/^\([A-Za-z0-9_]*\)=.*/"\1="/p' "$here/packaging/VUXTVLPlim.conf"
    printf '"%s"\n' Yes No
  } | sort -u >"$out"
  echo "$out"
}

# Each run's files: the controller's scratch roots, the fuzzer's working
# directory (the base library writes debug.log there) and its log. The
# scratch roots go to a memory file system when there is one: every
# configuration write-back ends in an fsync, which on a disk is most of the
# configuration target's time.
status=0
summary=()
scratch=""
trap '[ -z "$scratch" ] || rm -rf "$scratch"' EXIT
for name in "${targets[@]}"; do
  bin=$dir/fuzz/$name
  seed "$name"
  corpus=$state/corpus/$name
  artifacts=$state/artifacts/$name
  work=$state/run/$name
  rm -rf "$work"
  mkdir -p "$artifacts" "$work/tmp"
  scratch=$(mktemp -d /dev/shm/plim-fuzz-XXXXXX 2>/dev/null) || scratch=$work/tmp
  log=$state/$name.log
  before=$(ls -A "$artifacts")
  extra=()
  case "$name" in
    ini_fuzz | conf_fuzz) extra+=("-dict=$(dictionary "$name")") ;;
  esac
  # The controller's configuration read tells the problems of a file on
  # standard error, a write at every read: that output is dropped as well
  # (the fuzzer and the sanitizers keep a copy of standard error for their
  # reports, and the target its own).
  mask=1
  [ "$name" != conf_fuzz ] || mask=3
  echo "== $name for ${seconds} s on $corpus ($(ls "$corpus" | wc -l) inputs)"
  set +e
  # Leak checking is off: the daemon hands its blocks back to the system at
  # exit by design. The decoder's debug lines on standard output are dropped.
  # Without the stack of every allocation (malloc_context_size=0) a run
  # makes about a tenth more inputs; a fault is found all the same, and its
  # reproducer rerun as printed below shows where the block came from.
  (cd "$work" && TMPDIR=$scratch UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ASAN_OPTIONS=malloc_context_size=0 \
    timeout --kill-after=10 $((seconds + run_slack)) "$bin" "$corpus" \
    -max_total_time="$seconds" -timeout="$input_timeout" -rss_limit_mb="$rss_limit_mb" \
    -detect_leaks=0 -close_fd_mask="$mask" -print_final_stats=1 -artifact_prefix="$artifacts/" "${extra[@]}") \
    >"$log" 2>&1
  rc=$?
  set -e
  rm -rf "$work" "$scratch"
  scratch=""
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  # Edges covered and features seen, from the fuzzer's last status line.
  cov=$(grep -a -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 | sed 's/cov: \([0-9]*\) ft: \([0-9]*\)/\1 edges, \2 features/')
  size=$(ls "$corpus" | wc -l)
  new=$(comm -13 <(printf '%s\n' "$before" | sort) <(ls -A "$artifacts" | sort) | sed '/^$/d')
  if [ "$rc" -eq 0 ] && [ -z "$new" ]; then
    summary+=("$name: ok, ${seconds} s, ${runs:-?} runs, ${rate:-?}/s, ${cov:-? edges}, corpus $size inputs")
    continue
  fi
  status=1
  summary+=("$name: FAILED (exit $rc), ${runs:-?} runs, ${cov:-? edges}, log $log")
  echo "fuzz: $name failed (exit $rc); the report:" >&2
  grep -m 1 -A 30 -E '^==[0-9]+==ERROR|runtime error|^==[0-9]+== ERROR|deadly signal|^ALARM|out-of-memory' "$log" >&2 ||
    tail -n 30 "$log" >&2
  for f in $new; do
    echo "fuzz: reproducer $artifacts/$f  (rerun with every stack: $bin $artifacts/$f)" >&2
  done
  [ -n "$new" ] || echo "fuzz: no reproducer was written; see $log" >&2
done

echo "== summary"
printf '  %s\n' "${summary[@]}"
exit $status
