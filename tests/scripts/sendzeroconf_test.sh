#!/bin/bash
# The sample announcement script, pointed at a loopback port: the datagram it
# sends is captured and decoded by tshark and by a plain reader of the DNS
# wire format, and both must show the PTR, SRV, TXT and A records the
# settings ask for. Bad settings send nothing and say why.
set -u

src=${PLIM_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
script="$src/scripts/sendzeroconf.lua"
records="$src/tests/scripts/mdns_records.py"
work=$(mktemp -d "${TMPDIR:-/tmp}/plim-zeroconf-XXXXXX")
receiver=""
trap '[ -n "$receiver" ] && kill "$receiver" 2>/dev/null; rm -rf "$work"' EXIT

# Bounds on things that take milliseconds.
receive_seconds=10   # the script's datagram reaching the receiver
port_wait=50         # tenths of a second: the receiver binding its port

failures=0
passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }

# Starts a receiver on a free loopback port; sets $port.
listen() {
  rm -f "$work/port" "$work/datagram"
  python3 "$records" receive "$work/port" "$work/datagram" "$receive_seconds" 2>"$work/receiver.err" &
  receiver=$!
  for _ in $(seq "$port_wait"); do [ -s "$work/port" ] && break; sleep 0.1; done
  port=$(cat "$work/port" 2>/dev/null)
}

# Waits for the receiver; true when it holds a datagram.
received() {
  wait "$receiver"
  local rc=$?
  receiver=""
  [ "$rc" -eq 0 ] && [ -s "$work/datagram" ]
}

# Both decoders' lines must equal the expected ones.
expect_records() {
  local what=$1 expected=$2 decoder got
  for decoder in tshark stdlib; do
    got=$(python3 "$records" "$decoder" "$work/datagram" 2>&1)
    if [ "$got" = "$expected" ]; then
      pass
    else
      fail "$what, decoded by $decoder:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
    fi
  done
}

# 1. Every setting given.
listen
cat >"$work/full.conf" <<EOF
# A comment, and a blank line, are skipped.

group = 127.0.0.1
port=$port
source_port=0
name=Roof Station
type=_plim._tcp
service_port=8123
host=teststation
address=192.0.2.7
txt=path=/vux_json.dat
txt=site=roof 1
EOF
PLIM_ZEROCONF_CONF="$work/full.conf" "$script" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] && pass || fail "the script exits $rc: $(cat "$work/err")"
if received; then
  pass
  expect_records "every setting" "header response=1 authoritative=1 id=0 questions=0 answers=4 authority=0 additional=0
PTR _plim._tcp.local ttl=4500 flush=0 -> Roof Station._plim._tcp.local
SRV Roof Station._plim._tcp.local ttl=120 flush=1 -> 0 0 8123 teststation.local
TXT Roof Station._plim._tcp.local ttl=4500 flush=1 -> 'path=/vux_json.dat' 'site=roof 1'
A teststation.local ttl=120 flush=1 -> 192.0.2.7"
else
  fail "no datagram with every setting: $(cat "$work/receiver.err" "$work/err")"
fi

# 2. Installed as the daemon runs it: by its path, no arguments, no
# environment, the settings in conf/ beside it; the rest by default. The
# address is the one the route to the group leaves from.
listen
home="$work/home/zoduzev"
mkdir -p "$home/conf"
cp "$script" "$home/sendzeroconf.lua"
chmod 755 "$home/sendzeroconf.lua"
printf 'group=127.0.0.1\nport=%s\nsource_port=0\n' "$port" >"$home/conf/sendzeroconf.conf"
(cd / && env -u PLIM_ZEROCONF_CONF sh -c "$home/sendzeroconf.lua") >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] && pass || fail "the installed script exits $rc: $(cat "$work/err")"
host=$(hostname | cut -d. -f1)
if received; then
  pass
  expect_records "the defaults" "header response=1 authoritative=1 id=0 questions=0 answers=4 authority=0 additional=0
PTR _http._tcp.local ttl=4500 flush=0 -> VUX TVL station._http._tcp.local
SRV VUX TVL station._http._tcp.local ttl=120 flush=1 -> 0 0 11111 $host.local
TXT VUX TVL station._http._tcp.local ttl=4500 flush=1 -> 'path=/'
A $host.local ttl=120 flush=1 -> 127.0.0.1"
else
  fail "no datagram from the installed script: $(cat "$work/receiver.err" "$work/err")"
fi

# 3. Settings that cannot make a valid announcement: exit 1, a reason, and
# nothing sent.
long_label=$(printf 'x%.0s' $(seq 64))
while IFS='|' read -r setting reason; do
  listen
  printf 'group=127.0.0.1\nport=%s\nsource_port=0\n%s\n' "$port" "$setting" >"$work/bad.conf"
  PLIM_ZEROCONF_CONF="$work/bad.conf" "$script" >"$work/out" 2>"$work/err"
  rc=$?
  [ "$rc" -eq 1 ] && pass || fail "'$setting' exits $rc, not 1"
  grep -q -- "$reason" "$work/err" && pass || fail "'$setting' says: $(cat "$work/err")"
  # A datagram would have arrived by now; the receiver is not waited for.
  sleep 0.5
  [ ! -s "$work/datagram" ] && pass || fail "'$setting' still sent a datagram"
  kill "$receiver" 2>/dev/null
  wait "$receiver" 2>/dev/null
  receiver=""
done <<EOF
colour=blue|unknown key colour
service_port=70000|service_port must be a whole number
port=0|port must be a whole number
type=_http|not of the form
host=bad_host|not a host name label
name=$long_label|longer than 63 bytes
address=10.0.0.300|is not an IPv4 address
just some words|not a key=value line
EOF

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
