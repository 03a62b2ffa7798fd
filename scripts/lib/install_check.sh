# The packages installed for real on this machine, checked, and taken away
# again. Sourced by scripts/package.sh: install_check PLIM_DEB UNITSIM_DEB.
# Prints what it finds; returns non-zero on the first fault it cannot go on
# from, counting the others in $install_faults.

install_user=zoduzev
install_home=/home/zoduzev
# Tenths of a second: the simulator's line, the daemon's first cycles, its
# end after SIGTERM (a cycle holds at most one silent command, 12 s).
install_wait_tenths=300

install_faults=0
install_fail() { echo "install-check: FAIL: $*" >&2; install_faults=$((install_faults + 1)); }
install_ok() { echo "   ok: $*"; }
install_expect() { if eval "$2"; then install_ok "$1"; else install_fail "$1"; fi; }

install_check() {
  local deb=$1 simdeb=$2
  [ "$(id -u)" -eq 0 ] || { echo "install-check: needs root" >&2; return 1; }
  # Only what this check makes is taken away again.
  if getent passwd "$install_user" >/dev/null || [ -e "$install_home" ] ||
      dpkg-query -W plim >/dev/null 2>&1 || [ -e /tmp/plimpid ] || [ -e /tmp/zelvar.log ]; then
    echo "install-check: the station's user, home, package or logs exist here already; not run" >&2
    return 1
  fi
  local daemon=1
  # Against the real paths the daemon would mount a plugged-in medium.
  [ -e /dev/sda1 ] && { echo "   (a /dev/sda1 is present: the daemon is not run)"; daemon=0; }

  echo "== dpkg -i $(basename "$deb") $(basename "$simdeb")"
  dpkg -i "$deb" "$simdeb" | sed 's/^/   | /' || { install_fail "dpkg -i"; return 1; }
  install_expect "user $(id "$install_user" 2>&1)" 'id -nG "$install_user" | grep -qw dialout'
  install_expect "home $(stat -c '%U:%G %a' "$install_home" 2>&1) $install_home" \
    '[ "$(stat -c %U "$install_home")" = "$install_user" ]'
  install_expect "configuration placed: $(ls -l "$install_home/conf/VUXTVLPlim.conf" 2>&1)" \
    'cmp -s /usr/share/plim/VUXTVLPlim.conf "$install_home/conf/VUXTVLPlim.conf"'
  install_expect "$(visudo -c 2>&1 | grep plim)" 'visudo -c >/dev/null'
  local rules
  rules=$(sudo -l -U "$install_user" | sed -n 's/^ *(root) NOPASSWD: //p')
  install_expect "sudo allows: $rules" \
    '[ "$rules" = "/usr/bin/mkdir /mnt/pen, /usr/bin/mount /dev/sda1 /mnt/pen, /usr/bin/touch /mnt/pen/userdata.csv" ]'
  install_expect "sudo refuses another device" \
    '! runuser -u "$install_user" -- sudo -n -l /usr/bin/mount /dev/sdb1 /mnt/pen >/dev/null 2>&1'
  if command -v systemd-analyze >/dev/null; then
    install_expect "systemd-analyze verify plim.service: $(systemd-analyze verify plim.service 2>&1)" \
      '[ -z "$(systemd-analyze verify plim.service 2>&1)" ]'
  fi

  if [ "$daemon" = 1 ]; then
    echo "== the daemon as the service runs it, against the simulator"
    local line i pid
    line=$(runuser -u "$install_user" -- mktemp -d /tmp/plim-install-check-XXXXXX)
    runuser -u "$install_user" -- sh -c 'plim-unitsim --link "$1/ttySIM" --log "$1/sim.log" \
      </dev/null >"$1/sim.out" 2>&1 & echo $! >"$1/sim.pid"' sh "$line"
    for i in $(seq "$install_wait_tenths"); do [ -e "$line/ttySIM" ] && break; sleep 0.1; done
    runuser -u "$install_user" -- sh -c 'cd "$1" && exec /usr/sbin/plim run "s=$2" d=1' \
      sh "$install_home" "$line/ttySIM" >/dev/null 2>&1
    for i in $(seq "$install_wait_tenths"); do
      plim-data 2>/dev/null | grep -q '^tvlinfo=Serial' && break
      sleep 0.1
    done
    pid=$(cat /tmp/plimpid 2>/dev/null || true)
    install_expect "running as $(ps -o user= -p "$pid" 2>/dev/null), pid file $(ls -l /tmp/plimpid 2>&1 | cut -d' ' -f3,9)" \
      '[ "$(ps -o user= -p "$pid" 2>/dev/null)" = "$install_user" ]'
    install_expect "plim-data: $(plim-data 2>&1 | grep -E '^(tvlinfo|safe)=' | tr '\n' ' ')" \
      'plim-data | grep -q "^tvlinfo=Serial"'
    kill -USR2 "$pid" 2>/dev/null
    for i in $(seq "$install_wait_tenths"); do [ -s /tmp/DebugData.txt ] && break; sleep 0.1; done
    install_expect "reload (SIGUSR2) wrote /tmp/DebugData.txt" '[ -s /tmp/DebugData.txt ]'
    echo "   logrotate -d /etc/logrotate.d/plim:"
    logrotate -d -s "$line/state" /etc/logrotate.d/plim 2>&1 | grep -E 'rotating pattern|switching euid|considering|needs rotating|below' |
      head -n 8 | sed 's/^/   | /'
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
    sent=$(zcat -f /tmp/zelvar.log* | grep -c 'SerSend:')
    received=$(grep -c ' cmd ' "$line/sim.log")
    install_expect "rotated: $(cd /tmp && ls zelvar.log* | tr '\n' ' '); $sent commands in the trace, $received received" \
      '[ "$sent" -eq "$received" ] && [ -e /tmp/zelvar.log.2.gz ]'
    rm -rf "$line"
  fi

  echo "== reinstall over an operator's configuration"
  sed -i 's/^Altitude=.*/Altitude=1234/' "$install_home/conf/VUXTVLPlim.conf"
  local before
  before=$(md5sum <"$install_home/conf/VUXTVLPlim.conf")
  dpkg -i "$deb" >/dev/null || install_fail "dpkg -i again"
  install_expect "the operator's configuration is untouched" \
    '[ "$(md5sum <"$install_home/conf/VUXTVLPlim.conf")" = "$before" ]'

  echo "== dpkg --purge plim plim-unitsim"
  dpkg --purge plim plim-unitsim | sed 's/^/   | /'
  install_expect "purged: $(dpkg-query -W plim 2>&1)" '! dpkg-query -W plim >/dev/null 2>&1'
  install_expect "home and data kept: $(ls "$install_home" | tr '\n' ' ')" \
    'grep -q "^Altitude=1234" "$install_home/conf/VUXTVLPlim.conf"'
  install_expect "sudo rules gone with the package" '[ ! -e /etc/sudoers.d/plim ]'

  # Taken away again: what this check made.
  deluser --quiet "$install_user" >/dev/null 2>&1
  getent group "$install_user" >/dev/null && delgroup --quiet "$install_user" >/dev/null 2>&1
  rm -rf "$install_home"
  rm -f /tmp/zelvar.log* /tmp/debug.log* /tmp/DebugData.txt /tmp/TVLConstants.txt
  [ "$install_faults" -eq 0 ]
}
