# Debian packages the build, the tests and the demo need. Sourced by
# scripts/test.sh, scripts/demo.sh, scripts/soak.sh, scripts/bench.sh and scripts/fuzz.sh.
PLIM_PACKAGES="g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev jq python3 util-linux procps faketime man-db logrotate sudo pkg-config nlohmann-json3-dev libsqlite3-dev sqlite3 libjs-chart.js chromium libindi-dev indi-bin lua5.4 lua-socket tshark strace systemd libmosquitto-dev mosquitto mosquitto-clients openssl"
# What scripts/bench.sh needs besides, and with --peers the programs it
# measures the daemon and plim-alpaca against.
PLIM_BENCH_PACKAGES="strace"
PLIM_BENCH_PEER_PACKAGES="gpsd nut-server lighttpd"
# What scripts/test-arm64.sh needs besides: the cross compilers, the arm64
# libraries through multiarch (the loader and libstdc++ the emulated programs
# load, GoogleTest and Benchmark), and the emulator.
PLIM_ARM64_PACKAGES="crossbuild-essential-arm64 qemu-user libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64 libsqlite3-dev:arm64 libmosquitto-dev:arm64"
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
  plim_apt_update || exit 1
  plim_apt_get install -y -qq "${missing[@]}" >/dev/null
}

# Another apt may hold the package locks for minutes: unattended upgrades on
# a fresh board do, right after its first boot. Waiting that long is better
# than failing a set-up the operator would have to start again; past it,
# something is stuck and the operator should know.
PLIM_APT_LOCK_SECONDS=${PLIM_APT_LOCK_SECONDS:-900}
# Pause between two tries of `apt-get update`, which fails at once while the
# package lists are locked (unlike install, which waits on its own).
PLIM_APT_RETRY_SECONDS=${PLIM_APT_RETRY_SECONDS:-5}

# apt-get that waits for the dpkg lock rather than failing on it.
plim_apt_get() {
  apt-get -o "DPkg::Lock::Timeout=$PLIM_APT_LOCK_SECONDS" "$@"
}

# `apt-get update`, tried again while another apt holds the lists' lock, at
# most PLIM_APT_LOCK_SECONDS; any other failure is shown at once.
plim_apt_update() {
  local waited=0 out
  until out=$(plim_apt_get update -qq 2>&1); do
    if ! grep -q 'Could not get lock' <<<"$out"; then
      echo "$out" >&2
      return 1
    fi
    if [ "$waited" -ge "$PLIM_APT_LOCK_SECONDS" ]; then
      echo "$out" >&2
      echo "Another apt still holds the package lists after $waited s; try again when it has finished." >&2
      return 1
    fi
    [ "$waited" -eq 0 ] && echo "== another apt holds the package lists; waiting for it (at most $PLIM_APT_LOCK_SECONDS s)"
    sleep "$PLIM_APT_RETRY_SECONDS"
    waited=$((waited + PLIM_APT_RETRY_SECONDS))
  done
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
