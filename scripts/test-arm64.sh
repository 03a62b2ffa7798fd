#!/usr/bin/env bash
# The whole suite as built for the station's 64-bit Arm board: installs what
# is missing (the cross compilers, the arm64 libraries through multiarch,
# qemu-user), cross-builds build/arm64 with cmake/aarch64-linux-gnu.cmake and
# runs every test under emulation. Exits non-zero on any failure.
#
# Only the plain configuration: the sanitizers' shadow memory does not fit
# the emulator's address space, and the amd64 run of scripts/test.sh covers
# them.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd)

. scripts/lib/deps.sh

if [ "$(dpkg --print-architecture)" = arm64 ]; then
  echo "== this machine is arm64 itself: the native run is the arm64 run"
  exec bash scripts/test.sh
fi

started=$SECONDS
# The test-side tools (python3, jq, lua, tshark) run natively beside the
# emulated programs.
plim_require_packages
plim_require_arm64_packages

jobs=$(nproc 2>/dev/null || echo 2)
# As in scripts/test.sh: the tests mostly wait on the line and the simulator,
# so even a small machine runs several at once.
test_jobs=$(( jobs < 6 ? 6 : jobs ))
# Emulation makes computing several times slower but leaves the serial waits
# as they are; each test's own bound (300 s) holds, and this bounds a test
# that would hang for good.
test_timeout=900

dir=$here/build/arm64
echo "== configure arm64"
cmake -S "$here" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" >/dev/null
echo "== build arm64"
# Building runs each test program once under the emulator to list its tests.
cmake --build "$dir" -j "$jobs"
# ELF machine 0xb7: AArch64.
[ "$(od -An -tx1 -j18 -N2 "$dir/app/plim" | tr -d ' ')" = b700 ] ||
  { echo "test-arm64: $dir/app/plim is not an arm64 program" >&2; exit 1; }
built=$SECONDS
echo "== test arm64 (under $(qemu-aarch64 --version | head -n 1))"
status=0
(cd "$dir" && ctest -j "$test_jobs" --output-on-failure --timeout "$test_timeout") || status=1
echo "== arm64: built in $((built - started)) s, tested in $((SECONDS - built)) s"
exit $status
