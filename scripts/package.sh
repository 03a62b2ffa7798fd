#!/usr/bin/env bash
# Builds the Debian packages the Debian way (dpkg-buildpackage on debian/)
# for amd64, with the test suite run inside the build, and cross for arm64,
# without it (nocheck: scripts/test-arm64.sh runs the suite under emulation).
# Checks each with lintian. The packages end up in build/packages/.
#
#   scripts/package.sh [--install-check] [--no-suite] [amd64] [arm64]   (default: both)
#
# --no-suite builds the machine's own packages without running the suite in
# the build (profile nocheck), as the cross build always is: for trying the
# packaging itself.
#
# --install-check then installs the machine's own packages for real (root)
# and takes them away again: see scripts/lib/install_check.sh. It runs only
# on a machine without the station's user, home, logs or packages.
#
# Installs what is missing (as root): the build tools, the build
# dependencies, and for arm64 the cross compiler and the arm64 build
# dependencies through multiarch. The arm64 INDI driver is built without the
# arm64 libindi-dev, which cannot stand beside the machine's own: from the
# machine's headers (the same version) and the arm64 runtime library, which
# can. Should another build dependency have to take the place of one of the
# machine's, that is said before it is installed, and the machine's own is
# put back at the end. Builds in a scratch copy of the tree, so the work tree
# gets no build products. Each build is bounded in time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

install_check=0
suite=1
arches=()
for a in "$@"; do
  case $a in
    amd64 | arm64) arches+=("$a") ;;
    --install-check) install_check=1 ;;
    --no-suite) suite=0 ;;
    *) echo "usage: $0 [--install-check] [--no-suite] [amd64] [arm64]" >&2; exit 2 ;;
  esac
done
[ ${#arches[@]} -gt 0 ] || arches=(amd64 arm64)

# Bounds on something that takes a few minutes: a build with its suite, and
# a cross build, and lintian.
build_seconds=2400
lint_seconds=600
# Tenths of a second for the unpacked daemon's first published cycle, and
# for its end after SIGTERM, each under emulation too.
smoke_tenths=300

. scripts/lib/deps.sh
plim_require_package_list dpkg-dev debhelper lintian cmake g++

native=$(dpkg --print-architecture)
jobs=$(nproc 2>/dev/null || echo 2)
# A shared build machine: a few cores are enough for a few minutes.
[ "$jobs" -gt 4 ] && jobs=4
out=$here/build/packages
mkdir -p "$out"

scratch=$(mktemp -d /tmp/plim-package-XXXXXX)
# Set when a build's dependencies took the place of the machine's own.
swapped=0
finish() {
  # A -dev package that is not Multi-Arch: same (libindi-dev, say) cannot be
  # installed for two architectures at once: the cross build's took the
  # place of the machine's own, which the suite and native builds need back.
  if [ "$swapped" = 1 ]; then
    swapped=0
    echo "== putting back the build dependencies for $native"
    require_build_deps "$native" "" || echo "package: could not put back the $native build dependencies" >&2
  fi
  rm -rf "$scratch"
}
trap finish EXIT
version=$(dpkg-parsechangelog -l debian/changelog -SVersion)
src=$scratch/plim-$version
mkdir -p "$src"
# The tree as git sees it, uncommitted changes included, build products not.
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$src"

# Installs the build dependencies of the source for `arch` (with `profiles`)
# unless they are there already.
require_build_deps() {
  local arch=$1 profiles=$2
  local check=(dpkg-checkbuilddeps)
  [ "$arch" != "$native" ] && check+=(-a "$arch")
  [ -n "$profiles" ] && check+=(-P "$profiles")
  (cd "$src" && "${check[@]}" >/dev/null 2>&1) && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "package: missing build dependencies for $arch:" >&2
    (cd "$src" && "${check[@]}") || true
    exit 1
  fi
  if [ "$arch" != "$native" ]; then
    dpkg --print-foreign-architectures | grep -qx "$arch" || {
      echo "== adding the $arch architecture"
      dpkg --add-architecture "$arch"
    }
    plim_require_package_list "crossbuild-essential-$arch"
  fi
  echo "== installing the build dependencies for $arch"
  export DEBIAN_FRONTEND=noninteractive
  plim_apt_update || exit 1
  local dep=(plim_apt_get build-dep -y -qq)
  [ "$arch" != "$native" ] && dep+=(-a "$arch")
  [ -n "$profiles" ] && dep+=(-P "$profiles")
  local removed
  removed=$("${dep[@]}" -s "$src" 2>/dev/null | sed -n 's/^Remv \([^ ]*\).*/\1/p' | tr '\n' ' ')
  if [ -n "$removed" ]; then
    echo "== the $arch build dependencies take the place of the machine's own $removed(put back at the end)"
    [ "$arch" != "$native" ] && swapped=1
  fi
  "${dep[@]}" "$src" >/dev/null
}

# Prints the CMake setting that builds the INDI driver for the foreign `arch`
# against that architecture's runtime library (Multi-Arch: same, so it stands
# beside the machine's) and the machine's libindi headers, which are the
# same for every architecture when the versions agree. Fails when they do
# not, or when the library cannot be installed.
cross_indi_flags() {
  local arch=$1 version multiarch
  version=$(dpkg-query -W -f='${Version}' libindi-dev 2>/dev/null) || return 1
  plim_require_package_list "libindidriver1:$arch" >&2 || return 1
  [ "$(dpkg-query -W -f='${Version}' "libindidriver1:$arch" 2>/dev/null)" = "$version" ] || return 1
  multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null) || return 1
  [ -e "/usr/lib/$multiarch/libindidriver.so.1" ] || return 1
  echo "-DINDI_DRIVER_LIBRARY=/usr/lib/$multiarch/libindidriver.so.1"
}

# Unpacks the two packages of `arch` into a scratch root and runs their plim
# against their plim-unitsim there (PLIM_ROOT), through qemu-aarch64 for a
# foreign architecture when it is installed: a first cycle published and read
# back with plim-data, then SIGTERM ends the daemon and its pid file goes.
smoke_test() {
  local arch=$1 run=()
  if [ "$arch" != "$native" ]; then
    local emulator=qemu-aarch64
    [ "$arch" = amd64 ] && emulator=qemu-x86_64
    command -v "$emulator" >/dev/null || { echo "   (no $emulator: not run)"; return 0; }
    run=("$emulator")
  fi
  local r=$scratch/smoke-$arch i pid sim
  mkdir -p "$r/unpacked" "$r/home/zoduzev/conf" "$r/tmp" "$r/dev"
  dpkg -x "$out/plim_${version}_$arch.deb" "$r/unpacked"
  dpkg -x "$out/plim-unitsim_${version}_$arch.deb" "$r/unpacked"
  cp "$r/unpacked/usr/share/plim/VUXTVLPlim.conf" "$r/home/zoduzev/conf/"
  "${run[@]}" "$r/unpacked/usr/bin/plim-unitsim" --link "$r/dev/ttySIM" --log "$r/sim.log" \
    </dev/null >"$r/sim.out" 2>&1 &
  sim=$!
  for i in $(seq 100); do [ -e "$r/dev/ttySIM" ] && break; sleep 0.1; done
  (cd "$r" && PLIM_ROOT=$r "${run[@]}" "$r/unpacked/usr/sbin/plim" run "s=$r/dev/ttySIM" \
    </dev/null >"$r/daemon.out" 2>&1)
  for i in $(seq "$smoke_tenths"); do
    # The record exists from the start; the unit's identity is in it once a
    # cycle has run.
    PLIM_ROOT=$r "${run[@]}" "$r/unpacked/usr/bin/plim-data" >"$r/data" 2>/dev/null &&
      grep -q '^tvlinfo=Serial: ' "$r/data" && break
    sleep 0.1
  done
  pid=$(cat "$r/tmp/plimpid" 2>/dev/null || true)
  local ok=1
  if grep -q '^tvlinfo=Serial: ' "$r/data" 2>/dev/null && [ -n "$pid" ]; then
    echo "   plim-data: $(grep -E '^(tvlinfo|clouds|safe)=' "$r/data" | tr '\n' ' ')"
    kill -TERM "$pid"
    for i in $(seq "$smoke_tenths"); do kill -0 "$pid" 2>/dev/null || [ -e "$r/tmp/plimpid" ] || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null || [ -e "$r/tmp/plimpid" ]; then
      echo "package: the $arch daemon did not end on SIGTERM" >&2
      kill -KILL "$pid" 2>/dev/null
      ok=0
    else
      echo "   SIGTERM ended the daemon, pid file removed;" \
        "$(grep -c 'Updating data files' "$r/tmp/zelvar.log") cycles"
    fi
  else
    echo "package: the unpacked $arch daemon published nothing: $(cat "$r/daemon.out")" >&2
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    ok=0
  fi
  kill -TERM "$sim" 2>/dev/null
  wait "$sim" 2>/dev/null
  [ "$ok" = 1 ]
}

status=0
built_native=0
for arch in "${arches[@]}"; do
  build=(dpkg-buildpackage -b -us -uc "-j$jobs")
  options="parallel=$jobs"
  cmake_flags=""
  if [ "$arch" = "$native" ] && [ "$suite" = 1 ]; then
    require_build_deps "$arch" ""
  elif [ "$arch" = "$native" ]; then
    options="$options nocheck"
    build+=(-Pnocheck)
    require_build_deps "$arch" nocheck
  else
    options="$options nocheck"
    # Every build dependency but libindi-dev (profile pkg.plim.noindi), which
    # dpkg-buildpackage is told not to look for (-d) when the driver is
    # built from the runtime library instead.
    require_build_deps "$arch" nocheck,pkg.plim.noindi
    # The cross compiler, and the pkg-config that answers for arch: the
    # build dependency pkg-config is taken as met by the machine's own.
    plim_require_package_list "crossbuild-essential-$arch" "pkgconf:$arch"
    if cmake_flags=$(cross_indi_flags "$arch"); then
      build+=(-a "$arch" -Pnocheck -d)
    else
      echo "== the $arch INDI driver is left out: no $arch libindidriver1 of the machine's libindi-dev version"
      cmake_flags=""
      build+=(-a "$arch" -Pnocheck,pkg.plim.noindi)
    fi
  fi
  echo "== building for $arch: ${build[*]}${cmake_flags:+ ($cmake_flags)}"
  log=$out/build-$arch.log
  start=$SECONDS
  # An earlier run's packages are not this run's.
  rm -f "$out"/*_"$arch".deb "$out/lintian-$arch.txt"
  rm -rf "$src/obj-"* "$src/debian/tmp"
  if ! (cd "$src" && DEB_BUILD_OPTIONS="$options" PLIM_EXTRA_CMAKE_FLAGS="$cmake_flags" \
      timeout "$build_seconds" "${build[@]}") >"$log" 2>&1; then
    echo "package: the $arch build failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    status=1
    continue
  fi
  echo "   built in $((SECONDS - start)) s"
  [ "$arch" = "$native" ] && built_native=1
  changes=$scratch/plim_${version}_$arch.changes
  for deb in $(sed -n 's/^ [0-9a-f]\{32\} [0-9]* [^ ]* [^ ]* \(.*\.deb\)$/\1/p' "$changes"); do
    cp "$scratch/$deb" "$out/"
    echo "   $out/$deb"
  done
  echo "== the unpacked $arch packages against the simulator"
  smoke_test "$arch" || status=1
  echo "== lintian $arch"
  if ! timeout "$lint_seconds" lintian --fail-on error,warning --display-info --display-experimental \
      --pedantic "$changes" | tee "$out/lintian-$arch.txt"; then
    echo "package: lintian found faults in the $arch packages" >&2
    status=1
  fi
  [ -s "$out/lintian-$arch.txt" ] || echo "   (nothing to report)"
done

if [ "$install_check" = 1 ]; then
  . scripts/lib/install_check.sh
  # Only packages this run built.
  if [ "$built_native" = 1 ]; then
    servers=()
    for p in plim-alpaca plim-indi; do
      servers+=("$([ -f "$out/${p}_${version}_$native.deb" ] && echo "$out/${p}_${version}_$native.deb")")
    done
    install_check "$out/plim_${version}_$native.deb" "$out/plim-unitsim_${version}_$native.deb" "${servers[@]}" ||
      status=1
  else
    echo "package: no $native packages built in this run, nothing installed" >&2
    status=1
  fi
fi
exit $status
