# Debian packages the build, the tests and the demo need. Sourced by
# scripts/test.sh, scripts/demo.sh, scripts/soak.sh, scripts/bench.sh and scripts/fuzz.sh.
PLIM_PACKAGES="g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev jq python3 util-linux procps faketime man-db logrotate sudo pkg-config libcpp-httplib-dev nlohmann-json3-dev libjs-chart.js chromium libindi-dev indi-bin lua5.4 lua-socket tshark"
# What scripts/bench.sh needs besides, and with --peers the programs it
# measures the daemon against.
PLIM_BENCH_PACKAGES="strace"
PLIM_BENCH_PEER_PACKAGES="gpsd nut-server"
# What scripts/test-arm64.sh needs besides: the cross compilers, the arm64
# libraries through multiarch (the loader and libstdc++ the emulated programs
# load, GoogleTest and Benchmark, plim-alpaca's HTTP library), and the emulator.
PLIM_ARM64_PACKAGES="crossbuild-essential-arm64 qemu-user libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64 libcpp-httplib-dev:arm64"
# What scripts/fuzz.sh, and so scripts/test.sh, needs besides: clang with libFuzzer and the sanitizers' runtime.
PLIM_FUZZ_PACKAGES="clang libclang-rt-dev cmake make"

plim_require_packages() {
  plim_require_package_list $PLIM_PACKAGES
}

plim_require_arm64_packages() {
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "The arm64 packages come through multiarch. Enable it with:" >&2
      echo "  sudo dpkg --add-architecture arm64" >&2
      exit 1
    fi
    echo "== adding the arm64 architecture"
    dpkg --add-architecture arm64
  fi
  plim_require_package_list $PLIM_ARM64_PACKAGES
}

plim_require_fuzz_packages() {
  plim_require_package_list $PLIM_FUZZ_PACKAGES
}

# Installs those of the named packages that are missing (as root), or says how to.
plim_require_package_list() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "== installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null || apt-get update
  apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Sets $bin to the build to use: PLIM_BINARY_DIR when set (made absolute),
# else <repo>/build/<default dir>, configured and built for the given targets.
#   plim_find_build WHO REPO DEFAULT_DIR TARGET...
plim_find_build() {
  local who=$1 repo=$2 dir=$3
  shift 3
  if [ -n "${PLIM_BINARY_DIR:-}" ]; then
    bin=$(cd "$PLIM_BINARY_DIR" && pwd) || { echo "$who: no build at $PLIM_BINARY_DIR" >&2; exit 1; }
    return 0
  fi
  bin=$repo/build/$dir
  echo "== building in $bin"
  cmake -S "$repo" -B "$bin" >/dev/null
  cmake --build "$bin" --target "$@" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
}
