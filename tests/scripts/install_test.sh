#!/bin/bash
# `cmake --install` of the build into a scratch DESTDIR: the programs, the
# default configuration, the sample scripts and the manual pages land where
# the package and an operator expect them; the pages are clean and show the
# project's version, which the Debian changelog shares; plim(8) names every
# command, option, signal, exit status and fixed path of the daemon, and the
# other pages every option of their program. The unit file and the sudoers
# drop-in pass their own tools' checks.
set -u

src=${PLIM_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
: "${PLIM_BINARY_DIR:?the build to install}"
bin=$PLIM_BINARY_DIR
# The words before a built program: a cross build's emulator, from ctest.
# shellcheck disable=SC2206
emulator=(${PLIM_EMULATOR:-})
work=$(mktemp -d "${TMPDIR:-/tmp}/plim-install-XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
check() { if eval "$2"; then pass; else fail "$1"; fi; }

dest=$work/dest
if ! DESTDIR=$dest cmake --install "$bin" --prefix /usr >"$work/install.log" 2>&1; then
  fail "cmake --install: $(cat "$work/install.log")"
fi

# The tree, exactly: a file missing or one installed by mistake both show.
# A new program adds its line here and to a debian/*.install list; its page
# (packaging/man/<name>.<section>.in) is expected by itself.
expected="usr/bin/plim-data
usr/bin/plim-unitsim
usr/sbin/plim
usr/share/plim/VUXTVLPlim.conf"
# The network server, built only where its libraries are installed.
[ -x "$bin/alpaca/plim-alpaca" ] && expected="$expected
usr/bin/plim-alpaca"
# The MQTT publisher, built only where libmosquitto is installed.
[ -x "$bin/mqtt/plim-mqtt" ] && expected="$expected
usr/bin/plim-mqtt"
# The recorder, built only where libsqlite3 is installed.
[ -x "$bin/history/plim-history" ] && expected="$expected
usr/bin/plim-history"
# The INDI driver and its entry for indiserver and KStars, built only where
# libindi is installed.
[ -x "$bin/indi/indi_plim_weather" ] && expected="$expected
usr/bin/indi_plim_weather
usr/share/indi/indi_plim_weather.xml"
# Each program's page, <program>.<section>.in, and the page of its file
# format, <program>.conf.<section>.in.
for page in "$src"/packaging/man/*.in; do
  page=${page##*/}
  page=${page%.in}
  prog=${page%.*}
  grep -qxE "usr/s?bin/${prog%.conf}" <<<"$expected" && expected="$expected
usr/share/man/man${page##*.}/$page"
done
for script in "$src"/scripts/sendPushBullet "$src"/scripts/*.lua; do
  [ -f "$script" ] && expected="$expected
usr/share/plim/${script##*/}"
done
expected=$(sort <<<"$expected")
got=$( (cd "$dest" 2>/dev/null && find . -type f | sed 's|^\./||' | sort) )
check "installed tree (update the list above and debian/*.install); got:
$got
expected:
$expected" '[ "$got" = "$expected" ]'
for prog in usr/sbin/plim usr/bin/plim-data usr/bin/plim-unitsim; do
  check "$prog is executable" '[ -x "$dest/$prog" ]'
done
for script in "$src"/scripts/sendPushBullet "$src"/scripts/*.lua; do
  [ -f "$script" ] || continue
  check "the sample ${script##*/} is the source's" 'cmp -s "$script" "$dest/usr/share/plim/${script##*/}"'
done
check "the default configuration is the packaged one" \
  'cmp -s "$src/packaging/VUXTVLPlim.conf" "$dest/usr/share/plim/VUXTVLPlim.conf"'

# One version for the build, the pages, the usage banner and the package.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$bin/CMakeCache.txt")
check "the project has a version (got '$version')" '[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]'
changelog_version=$(sed -n '1s/^plim (\([^)-]*\).*/\1/p' "$src/debian/changelog")
check "debian/changelog is at the project's version ($changelog_version, $version)" \
  '[ "$changelog_version" = "$version" ]'
check "the usage banner shows the version" \
  '"${emulator[@]}" "$dest/usr/sbin/plim" 2>/dev/null | grep -q "version $version\$"'

# The suite runs inside the package build, whose build dependencies must hold
# what the suite's scripts would otherwise install (build-essential aside).
. "$src/scripts/lib/deps.sh"
build_deps=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$src/debian/control")
for p in $PLIM_PACKAGES; do
  case $p in g++ | make | util-linux) continue ;; esac
  check "debian/control builds with $p for the suite" 'grep -qE -- "(:| )$p( |,|\$)" <<<"$build_deps"'
done

pages=(man8/plim.8 man5/plim.conf.5 man1/plim-data.1 man1/plim-unitsim.1)
[ -x "$bin/alpaca/plim-alpaca" ] && pages+=(man1/plim-alpaca.1)
[ -x "$bin/mqtt/plim-mqtt" ] && pages+=(man1/plim-mqtt.1)
[ -x "$bin/history/plim-history" ] && pages+=(man1/plim-history.1)
for page in "${pages[@]}"; do
  file=$dest/usr/share/man/$page
  check "$page shows version $version" 'grep -q "^\.TH .*\"plim $version\"" "$file"'
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
  check "$page renders without warnings: $warnings" '[ -z "$warnings" ]'
  LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$file" 2>/dev/null | sed 's/\xe2\x80\x90/-/g' >"$work/${page##*/}.txt"
done

# plim(8) against the program: every command word of main, both options,
# every signal of the run loop, every exit status, every fixed path.
text=$work/plim.8.txt
for word in run anemo set-auto-shutdown get-auto-shutdown test s= d= SIGHUP SIGTERM SIGUSR1 SIGUSR2 \
    PLIM_ROOT PLIM_RECEIVE_WAIT_MS 105 /etc/default/plim /usr/share/plim/VUXTVLPlim.conf; do
  check "plim(8) names $word" 'grep -qF -- "$word" "$text"'
done
for cmd in $(grep -o 'strcmp(command, "[a-z-]*")' "$src/app/main.cpp" | sed 's/.*"\(.*\)".*/\1/'); do
  check "plim(8) describes the command $cmd" 'grep -qE -- "^ +$cmd( |\$)" "$text"'
done
# The fixed paths, from the one table of them: the full path, or its base
# name in a list beside its directory.
paths=$(sed -n '/kInstalled\[PATH_COUNT\]/,/^};/p' "$src/link/paths.cpp" | grep -o '"/[^"]*"' | tr -d '"')
check "the path table was read" '[ "$(wc -w <<<"$paths")" -ge 20 ]'
for path in $paths; do
  check "plim(8) names $path" 'grep -qF -- "$path" "$text" || grep -qE -- "(, |^ +)${path##*/}(,|\$| )" "$text"'
done

# plim.conf(5) against the configuration: every section and key the daemon
# reads, from the shipped file the daemon writes.
conf_text=$work/plim.conf.5.txt
for word in $(sed -n 's/^\([A-Za-z0-9_]*\)=.*/\1/p; s/^\[\(.*\)\]$/[\1]/p' "$src/packaging/VUXTVLPlim.conf"); do
  check "plim.conf(5) names $word" 'grep -qF -- "$word" "$conf_text"'
done
check "the shipped configuration points to plim.conf(5) at each section" \
  '[ "$(grep -c "plim.conf(5)" "$src/packaging/VUXTVLPlim.conf")" -eq "$(( $(grep -c "^\[" "$src/packaging/VUXTVLPlim.conf") + 1 ))" ]'

# plim-unitsim(1) against its --help; plim-data(1) against its usage line.
for opt in $("${emulator[@]}" "$bin/tools/plim-unitsim" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
  check "plim-unitsim(1) names $opt" 'grep -qF -- "$opt" "$work/plim-unitsim.1.txt"'
done
if [ -x "$bin/alpaca/plim-alpaca" ]; then
  for opt in $("${emulator[@]}" "$bin/alpaca/plim-alpaca" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    check "plim-alpaca(1) names $opt" 'grep -qF -- "$opt" "$work/plim-alpaca.1.txt"'
  done
fi
if [ -x "$bin/history/plim-history" ]; then
  for opt in $("${emulator[@]}" "$bin/history/plim-history" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    check "plim-history(1) names $opt" 'grep -qF -- "$opt" "$work/plim-history.1.txt"'
  done
fi
if [ -x "$bin/mqtt/plim-mqtt" ]; then
  for opt in $("${emulator[@]}" "$bin/mqtt/plim-mqtt" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    check "plim-mqtt(1) names $opt" 'grep -qF -- "$opt" "$work/plim-mqtt.1.txt"'
  done
fi
for word in $("${emulator[@]}" "$bin/tools/plim-unitsim" --help | sed -n '/^Control lines/,$p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p' | sort -u); do
  check "plim-unitsim(1) describes the control line $word" 'grep -qE -- "^ +(.*, )?$word( |\$)" "$work/plim-unitsim.1.txt"'
done
usage=$("${emulator[@]}" "$bin/app/plim-data" --no-such 2>&1 | sed -n 's/^usage: plim-data \[\(.*\)\]/\1/p')
check "plim-data has a usage line" '[ -n "$usage" ]'
for arg in $(tr -d '|' <<<"$usage"); do
  check "plim-data(1) describes $arg" 'grep -qE -- "^ +([a-z0-9]+, )*$arg(,| |\$)" "$work/plim-data.1.txt"'
done

# The service's files, checked by the tools that read them, when they are here.
if command -v visudo >/dev/null; then
  check "visudo accepts the sudoers drop-in" 'visudo -cf "$src/debian/sudoers/plim" >/dev/null'
else
  echo "skipped: visudo (sudo) is not installed"
fi
if command -v systemd-analyze >/dev/null; then
  # Every unit of the packages, under the name it is installed as
  # (debian/<package>.<name>.<type> is <name>.<type>), its programs from the
  # install tree, where the build has its package: every program the
  # package's .install list names (a build without libindi has no driver,
  # and so no page for plim-indi.service's Documentation= to point to).
  package_built() {
    local path
    [ -f "$src/debian/$1.install" ] || return 0
    while read -r path _; do
      case $path in usr/bin/* | usr/sbin/*) [ -x "$dest/$path" ] || return 1 ;; esac
    done <"$src/debian/$1.install"
  }
  mkdir -p "$work/unit"
  units=()
  for file in "$src"/debian/*.service "$src"/debian/*.timer; do
    name=${file##*/}
    pkg=${name%%.*}
    rest=${name#"$pkg".}
    [[ "$rest" == *.* ]] && name=$rest
    package_built "$pkg" || continue
    sed -e "s|=\([-+@!:]*\)/usr/sbin/plim |=\1$dest/usr/sbin/plim |" \
      -e "s|=\([-+@!:]*\)/usr/bin/plim-|=\1$dest/usr/bin/plim-|" "$file" >"$work/unit/$name"
    units+=("$name")
  done
  check "the packages' units: ${units[*]}" '[ ${#units[@]} -ge 4 ]'
  for name in "${units[@]}"; do
    out=$(cd "$work/unit" && MANPATH=$dest/usr/share/man:/usr/share/man systemd-analyze verify "$work/unit/$name" 2>&1)
    check "systemd-analyze verify $name: $out" '[ $? -eq 0 ] && [ -z "$out" ]'
  done
else
  echo "skipped: systemd-analyze (systemd) is not installed"
fi
check "the package leaves the system's logrotate timer alone" '[ ! -e "$src/debian/systemd/logrotate.timer.d" ]'
pidfile=$(grep -o '"/[^"]*plimpid"' <<<"$(sed -n '/kInstalled/,/^};/p' "$src/link/paths.cpp")" | tr -d '"')
check "the unit's PIDFile= is the daemon's pid file ($pidfile)" \
  'grep -qx "PIDFile=$pidfile" "$src/debian/plim.service"'
check "the unit keeps the shared /tmp, where the pid file is" \
  '! grep -qE "^(PrivateTmp=(yes|true|on)|ProtectSystem|DynamicUser=yes)" "$src/debian/plim.service"'

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
