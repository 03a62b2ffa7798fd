# The packages installed for real on this machine, checked, and taken away
# again. Sourced by scripts/package.sh:
#   install_check PLIM_DEB UNITSIM_DEB [ALPACA_DEB] [INDI_DEB]
# Prints what it finds; returns non-zero on the first fault it cannot go on
# from, counting the others in $install_faults.
#
# What it goes through: an installation over an existing person's account
# named like the station's user, refused; the installation proper (the user,
# home and configuration, the sudo rules, the units enabled or not, each
# unit verified, the sandbox's score); a daemon left by a run as root, then
# the daemon as its unit runs it against the simulator (the unit's start
# preparation, reload, log rotation, SIGTERM); the servers as their units
# run them, where their defaults file says; the operator's configuration
# kept over a reinstall; removal (no sudo rule grants anything), a reinstall
# after it, and the purge (no unit left, the home kept).

install_user=zoduzev
install_home=/home/zoduzev
# Tenths of a second: the simulator's line, the daemon's first cycles, its
# end after SIGTERM (a cycle holds at most one silent command, 12 s), a
# server's first answer.
install_wait_tenths=300
install_units="plim.service plim-logrotate.service plim-logrotate.timer home-zoduzev-live.mount"

install_faults=0
install_fail() { echo "install-check: FAIL: $*" >&2; install_faults=$((install_faults + 1)); }
install_ok() { echo "   ok: $*"; }
install_expect() { if eval "$2"; then install_ok "$1"; else install_fail "$1"; fi; }

# The command line of a unit's `key` (ExecStart, ExecStartPre), without its
# prefixes, with the variables of its EnvironmentFile= expanded.
install_unit_command() {
  local unit=/lib/systemd/system/$1 key=$2 line env
  line=$(sed -n "s/^$key=[-+@!:]*//p" "$unit" | head -n 1)
  env=$(sed -n 's/^EnvironmentFile=-\?//p' "$unit" | head -n 1)
  # shellcheck disable=SC1090
  (set -a; [ -n "$env" ] && [ -r "$env" ] && . "$env"; eval "echo $line")
}

# The assignments of a unit's Environment= lines, as words for env(1).
install_unit_environment() {
  sed -n 's/^Environment=//p' "/lib/systemd/system/$1" | tr '\n' ' '
}

# Runs a unit's ExecStartPre lines in order as systemd would: those marked +
# as root, the others as the station's user (systemd's $$ made $ again).
install_unit_start_steps() {
  local line
  while read -r line; do
    case $line in
    +*) eval "${line#+}" ;;
    *) eval "runuser -u \"\$install_user\" -- ${line//\$\$/\$}" ;;
    esac || return 1
  done < <(sed -n 's/^ExecStartPre=//p' "/lib/systemd/system/$1")
}

install_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The sudo rules the station's user has, one per line ("" for none).
install_sudo_rules() {
  sudo -l -U "$install_user" 2>/dev/null | sed -n 's/^ *(root) NOPASSWD: //p'
}

# Something went wrong: take away what this check made, so the machine is as
# it was.
install_clean() {
  local p
  for p in plim-indi plim-alpaca plim plim-unitsim; do
    dpkg-query -W "$p" >/dev/null 2>&1 && dpkg --purge "$p" >/dev/null 2>&1
  done
  getent passwd "$install_user" >/dev/null && deluser --quiet "$install_user" >/dev/null 2>&1
  getent group "$install_user" >/dev/null && delgroup --quiet "$install_user" >/dev/null 2>&1
  rm -rf "$install_home" /var/lib/plim
  rm -f /tmp/zelvar.log* /tmp/debug.log* /tmp/DebugData.txt /tmp/TVLConstants.txt /tmp/plimpid
}

install_check() {
  local deb=$1 simdeb=$2 alpacadeb=${3:-} indideb=${4:-}
  local debs=("$deb" "$simdeb") names="plim plim-unitsim"
  [ -n "$alpacadeb" ] && { debs+=("$alpacadeb"); names="$names plim-alpaca"; install_units="$install_units plim-alpaca.service"; }
  [ -n "$indideb" ] && { debs+=("$indideb"); names="$names plim-indi"; install_units="$install_units plim-indi.service"; }
  [ "$(id -u)" -eq 0 ] || { echo "install-check: needs root" >&2; return 1; }
  # Only what this check makes is taken away again.
  if getent passwd "$install_user" >/dev/null || getent group "$install_user" >/dev/null ||
      [ -e "$install_home" ] || dpkg-query -W plim >/dev/null 2>&1 || [ -e /tmp/plimpid ] ||
      [ -e /tmp/zelvar.log ] || [ -e /etc/sudoers.d/plim ] || [ -e /var/lib/plim ]; then
    echo "install-check: the station's user, home, package or logs exist here already; not run" >&2
    return 1
  fi
  local daemon=1
  # Against the real paths the daemon would mount a plugged-in medium.
  [ -e /dev/sda1 ] && { echo "   (a /dev/sda1 is present: the daemon is not run)"; daemon=0; }

  echo "== dpkg -i $(basename "$deb") over a person's account named $install_user"
  adduser --quiet --disabled-password --no-create-home --gecos "" "$install_user" >/dev/null
  local out
  out=$(dpkg -i "$deb" 2>&1)
  local refused=$?
  sed -n 's/^plim: /   | plim: /p' <<<"$out"
  install_expect "refused (dpkg status $refused), saying why" \
    '[ "$refused" -ne 0 ] && grep -q "exists already and is not a system user" <<<"$out"'
  install_expect "the account is left as it was: $(id "$install_user")" \
    '! id -nG "$install_user" | grep -qw dialout && [ ! -e "$install_home" ] && [ ! -e /etc/sudoers.d/plim ]'
  dpkg --purge plim >/dev/null 2>&1
  deluser --quiet "$install_user" >/dev/null 2>&1
  getent group "$install_user" >/dev/null && delgroup --quiet "$install_user" >/dev/null 2>&1
  install_expect "the half-installed package purged, the account removed" \
    '! dpkg-query -W plim >/dev/null 2>&1 && ! getent passwd "$install_user" >/dev/null'

  echo "== dpkg -i ${debs[*]##*/}"
  dpkg -i "${debs[@]}" 2>&1 | sed 's/^/   | /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || { install_fail "dpkg -i"; install_clean; return 1; }
  install_expect "system user $(id "$install_user" 2>&1)" \
    '[ "$(id -u "$install_user")" -lt 1000 ] && id -nG "$install_user" | grep -qw dialout'
  install_expect "home $(stat -c '%U:%G %a' "$install_home" 2>&1) $install_home" \
    '[ "$(stat -c %U "$install_home")" = "$install_user" ]'
  install_expect "configuration placed: $(ls -l "$install_home/conf/VUXTVLPlim.conf" 2>&1)" \
    'cmp -s /usr/share/plim/VUXTVLPlim.conf "$install_home/conf/VUXTVLPlim.conf"'
  install_expect "$(visudo -c 2>&1 | grep plim) $(stat -c '%a %U' /etc/sudoers.d/plim 2>&1)" \
    'visudo -c >/dev/null && [ "$(stat -c %a /etc/sudoers.d/plim)" = 440 ]'
  local rules
  rules=$(install_sudo_rules)
  install_expect "sudo allows: $rules" \
    '[ "$rules" = "/usr/bin/mkdir /mnt/pen, /usr/bin/mount /dev/sda1 /mnt/pen, /usr/bin/touch /mnt/pen/userdata.csv" ]'
  install_expect "sudo refuses another device" \
    '! runuser -u "$install_user" -- sudo -n -l /usr/bin/mount /dev/sdb1 /mnt/pen >/dev/null 2>&1'

  local enabled unit
  enabled=$(cd /etc/systemd/system && ls -d ./*.wants/* 2>/dev/null | grep plim | sed 's|^\./||' | tr '\n' ' ')
  local wanted="multi-user.target.wants/plim.service timers.target.wants/plim-logrotate.timer"
  [ -n "$alpacadeb" ] && wanted="multi-user.target.wants/plim-alpaca.service $wanted"
  install_expect "enabled: $enabled" '[ "$(tr " " "\n" <<<"$enabled" | grep . | sort)" = "$(tr " " "\n" <<<"$wanted" | sort)" ]'
  install_expect "the system's logrotate.timer keeps its own schedule: $(systemd-analyze cat-config systemd/system/logrotate.timer 2>/dev/null | grep -c OnCalendar) OnCalendar line(s)" \
    '! ls /etc/systemd/system/logrotate.timer.d /lib/systemd/system/logrotate.timer.d >/dev/null 2>&1'
  if command -v systemd-analyze >/dev/null; then
    for unit in $install_units; do
      out=$(systemd-analyze verify "$unit" 2>&1)
      install_expect "systemd-analyze verify $unit: ${out:-clean}" '[ -z "$out" ]'
    done
    for unit in $install_units; do
      case $unit in *.service) ;; *) continue ;; esac
      echo "   systemd-analyze security $unit: $(systemd-analyze security --offline=yes "/lib/systemd/system/$unit" 2>&1 |
        sed -n 's/^→ Overall exposure level for [^:]*: //p')"
    done
  fi

  if [ "$daemon" = 1 ]; then
    local line i pid
    line=$(runuser -u "$install_user" -- mktemp -d /tmp/plim-install-check-XXXXXX)
    runuser -u "$install_user" -- sh -c 'plim-unitsim --link "$1/ttySIM" --log "$1/sim.log" \
      </dev/null >"$1/sim.out" 2>&1 & echo $! >"$1/sim.pid"' sh "$line"
    for i in $(seq "$install_wait_tenths"); do [ -e "$line/ttySIM" ] && break; sleep 0.1; done

    # The logs where the service writes them (the live directory, say).
    local logs environment
    logs=$(sed -n '/^\//{s/ .*//;s|/[^/]*$||;p;q}' /etc/logrotate.d/plim)
    environment=$(install_unit_environment plim.service)
    echo "== plim run by hand as root ($environment), then the daemon as its unit starts it"
    # shellcheck disable=SC2086
    (cd "$line" && env $environment /usr/sbin/plim run "s=$line/ttySIM" d=1 >/dev/null 2>&1)
    for i in $(seq "$install_wait_tenths"); do grep -q 'SerSend' "$logs/zelvar.log" 2>/dev/null && break; sleep 0.1; done
    pid=$(cat /tmp/plimpid 2>/dev/null || true)
    [ -n "$pid" ] && kill -TERM "$pid"
    for i in $(seq "$install_wait_tenths"); do [ -e /tmp/plimpid ] || break; sleep 0.1; done
    # As a later start would find them, the pid file included.
    [ -e /tmp/plimpid ] || echo 1 >/tmp/plimpid
    local left="/tmp/plimpid $logs/zelvar.log $logs/debug.log"
    # shellcheck disable=SC2086
    install_expect "left by root: $(stat -c '%U %n' $left 2>&1 | tr '\n' ' ')" \
      '[ "$(stat -c %U $left | sort -u)" = root ]'
    install_unit_start_steps plim.service || install_fail "the unit's ExecStartPre lines"
    # shellcheck disable=SC2086
    install_expect "after the unit's ExecStartPre lines: $(stat -c '%U %n' $left | tr '\n' ' ')" \
      '[ "$(stat -c %U $left | sort -u)" = "$install_user" ]'

    local start
    start=$(install_unit_command plim.service ExecStart)
    echo "   ExecStart (with s= and d=1 for the simulator): $environment $start s=$line/ttySIM d=1"
    local lines_before
    lines_before=$(wc -l <"$logs/debug.log")
    # shellcheck disable=SC2086
    runuser -u "$install_user" -- sh -c 'cd "$1" && shift && exec "$@"' \
      sh "$install_home" env $environment $start "s=$line/ttySIM" d=1 >/dev/null 2>&1
    for i in $(seq "$install_wait_tenths"); do
      plim-data 2>/dev/null | grep -q '^tvlinfo=Serial' && break
      sleep 0.1
    done
    sleep 1
    pid=$(cat /tmp/plimpid 2>/dev/null || true)
    install_expect "running as $(ps -o user= -p "$pid" 2>/dev/null), pid file $(ls -l /tmp/plimpid 2>&1 | cut -d' ' -f3,9)" \
      '[ "$(ps -o user= -p "$pid" 2>/dev/null)" = "$install_user" ]'
    install_expect "plim-data: $(plim-data 2>&1 | grep -E '^(tvlinfo|safe)=' | tr '\n' ' ')" \
      'plim-data | grep -q "^tvlinfo=Serial"'
    install_expect "the daemon logs: $(($(wc -l <"$logs/debug.log") - lines_before)) new debug lines, none 'Cannot create'" \
      '[ "$(wc -l <"$logs/debug.log")" -gt "$lines_before" ] && ! grep -q "Cannot create" "$logs/debug.log"'
    kill -USR2 "$pid" 2>/dev/null
    for i in $(seq "$install_wait_tenths"); do [ -s /tmp/DebugData.txt ] && break; sleep 0.1; done
    install_expect "reload (SIGUSR2) wrote /tmp/DebugData.txt" '[ -s /tmp/DebugData.txt ]'

    if [ -n "$alpacadeb" ]; then
      local port apid answer
      port=$(install_free_port)
      echo "PLIM_ALPACA_OPTIONS=\"--listen 127.0.0.1 --port $port --no-discovery\"" >/etc/default/plim-alpaca
      start=$(install_unit_command plim-alpaca.service ExecStart)
      echo "== plim-alpaca as its unit runs it: $start"
      # shellcheck disable=SC2086
      runuser -u "$install_user" -- $start >"$line/alpaca.out" 2>&1 &
      apid=$!
      for i in $(seq "$install_wait_tenths"); do
        answer=$(curl -sf "http://127.0.0.1:$port/api/v1/safetymonitor/0/issafe?ClientID=1&ClientTransactionID=1") && break
        sleep 0.1
      done
      install_expect "it listens where /etc/default/plim-alpaca says: issafe $answer" \
        'jq -e ".ErrorNumber == 0" <<<"$answer" >/dev/null 2>&1'
      kill -TERM "$apid" 2>/dev/null
      wait "$apid" 2>/dev/null
    fi
    if [ -n "$indideb" ] && command -v indi_getprop >/dev/null; then
      local iport ipid props
      iport=$(install_free_port)
      echo "PLIM_INDI_OPTIONS=\"-p $iport\"" >/etc/default/plim-indi
      start=$(install_unit_command plim-indi.service ExecStart)
      echo "== plim-indi as its unit runs it: $start"
      # shellcheck disable=SC2086
      runuser -u "$install_user" -- sh -c 'cd "$1" && shift && HOME=$PWD exec "$@"' sh "$install_home" $start \
        >"$line/indi.out" 2>&1 &
      ipid=$!
      for i in $(seq "$install_wait_tenths"); do
        props=$(indi_getprop -p "$iport" -t 2 2>/dev/null | grep -c '\.') && [ "$props" -gt 0 ] && break
        sleep 0.2
      done
      install_expect "indiserver serves the driver on port $iport: $props properties" '[ "${props:-0}" -gt 0 ]'
      kill -TERM "$ipid" 2>/dev/null
      wait "$ipid" 2>/dev/null
    fi

    start=$(install_unit_command plim-logrotate.service ExecStart)
    echo "== log rotation as plim-logrotate.service runs it: $start"
    # systemd makes the state directory (StateDirectory=).
    mkdir -p /var/lib/plim
    # shellcheck disable=SC2086
    install_expect "the timer's service runs" '$start'
    install_expect "with a state of its own: $(ls /var/lib/plim)" '[ -s /var/lib/plim/logrotate.status ]'
    for i in 1 2 3; do
      sleep 2
      logrotate -f -s "$line/state" /etc/logrotate.d/plim || install_fail "forced rotation $i"
    done
    sleep 2
    kill -TERM "$pid"
    for i in $(seq "$install_wait_tenths"); do kill -0 "$pid" 2>/dev/null || [ -e /tmp/plimpid ] || break; sleep 0.1; done
    install_expect "SIGTERM ended the daemon and removed /tmp/plimpid" '! kill -0 "$pid" 2>/dev/null && [ ! -e /tmp/plimpid ]'
    kill -TERM "$(cat "$line/sim.pid")" 2>/dev/null
    sleep 0.5
    local sent received
    sent=$(zcat -f "$logs"/zelvar.log* | grep -c 'SerSend:')
    received=$(grep -c ' cmd ' "$line/sim.log")
    install_expect "rotated in $logs: $(cd "$logs" && ls zelvar.log* | tr '\n' ' '); $sent commands in the trace, $received received" \
      '[ "$sent" -eq "$received" ] && [ -e "$logs/zelvar.log.2.gz" ]'
    rm -rf "$line"
  fi

  echo "== reinstall over an operator's configuration"
  sed -i 's/^Altitude=.*/Altitude=1234/' "$install_home/conf/VUXTVLPlim.conf"
  local before
  before=$(md5sum <"$install_home/conf/VUXTVLPlim.conf")
  dpkg -i "$deb" >/dev/null || install_fail "dpkg -i again"
  install_expect "the operator's configuration is untouched" \
    '[ "$(md5sum <"$install_home/conf/VUXTVLPlim.conf")" = "$before" ]'

  echo "== dpkg -r $names"
  # shellcheck disable=SC2086
  dpkg -r $names 2>&1 | sed 's/^/   | /'
  install_expect "removed: $(dpkg-query -W -f='${db:Status-Abbrev}${Package} ' $names 2>&1)" \
    '! dpkg-query -W -f="\${db:Status-Abbrev}\n" plim | grep -q "^ii"'
  install_expect "no sudo rule for $install_user: $(sudo -l -U "$install_user" 2>&1 | tail -n 1)" \
    '[ ! -e /etc/sudoers.d/plim ] && [ -z "$(install_sudo_rules)" ] && visudo -c >/dev/null'
  install_expect "sudo refuses the medium's mount" \
    '! runuser -u "$install_user" -- sudo -n -l /usr/bin/mount /dev/sda1 /mnt/pen >/dev/null 2>&1'

  echo "== dpkg -i $(basename "$deb") after the removal"
  dpkg -i "$deb" >/dev/null || install_fail "dpkg -i after the removal"
  rules=$(install_sudo_rules)
  install_expect "the rules are back: $rules" '[ -n "$rules" ]'

  # Those dpkg still knows (a package without conffiles is gone already).
  local known
  # shellcheck disable=SC2086
  known=$(dpkg-query -W -f='${Package} ' $names 2>/dev/null)
  echo "== dpkg --purge $known"
  # shellcheck disable=SC2086
  dpkg --purge $known 2>&1 | sed 's/^/   | /'
  install_expect "purged: $(dpkg-query -W plim 2>&1)" '! dpkg-query -W plim >/dev/null 2>&1'
  install_expect "home and data kept: $(ls "$install_home" | tr '\n' ' ')" \
    'grep -q "^Altitude=1234" "$install_home/conf/VUXTVLPlim.conf"'
  local left
  left=$(ls -d /etc/sudoers.d/plim /var/lib/plim /etc/systemd/system/*/plim* /lib/systemd/system/plim* /lib/systemd/system/home-zoduzev-live.mount \
    /var/lib/systemd/deb-systemd-helper-enabled/*plim* /etc/default/plim* 2>/dev/null | tr '\n' ' ')
  install_expect "nothing of the packages left: ${left:-nothing}" '[ -z "$left" ]'

  # Taken away again: what this check made.
  install_clean
  install_expect "the machine as it was: no $install_user, no $install_home" \
    '! getent passwd "$install_user" >/dev/null && [ ! -e "$install_home" ]'
  [ "$install_faults" -eq 0 ]
}
