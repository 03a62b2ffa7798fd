#!/bin/bash
# scripts/lib/deps.sh while another apt holds the package locks, against a
# stand-in apt-get first on PATH that says what the real one says: `update`
# is tried again while the lists are locked, within the bound, and then the
# install runs with the dpkg lock wait; any other failure, or a lock held past
# the bound, stops with apt's message.
set -u

src=${PLIM_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
work=$(mktemp -d "${TMPDIR:-/tmp}/plim-deps-XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
check() { if eval "$2"; then pass; else fail "$1"; fi; }

mkdir -p "$work/bin"
# `update` fails as apt does while the lists are locked, $LOCKED_TRIES times,
# or with another error when $UPDATE_ERROR is set; every call is recorded.
cat >"$work/bin/apt-get" <<'SH'
#!/bin/sh
echo " $* " >>"$WORK/calls"
case " $* " in
*" update "*)
  n=$(grep -c ' update ' "$WORK/calls")
  if [ -n "${UPDATE_ERROR:-}" ]; then echo "E: $UPDATE_ERROR" >&2; exit 100; fi
  if [ "$n" -le "$LOCKED_TRIES" ]; then
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
    exit 100
  fi ;;
esac
exit 0
SH
# Nothing is installed; the caller is root.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho 0\n' >"$work/bin/id"
chmod 755 "$work/bin/"*

# name | locked tries | other update error | lock bound (s) | expected status | expected in the output
cases="lists free|0||60|0|
lists locked twice, then free|2||60|0|another apt holds the package lists
lists locked past the bound|99||2|1|still holds the package lists after 2 s
another failure is not waited on|0|The repository 'x' does not have a Release file.|60|1|does not have a Release file"
while IFS='|' read -r name tries error bound want expect; do
  : >"$work/calls"
  out=$(WORK=$work LOCKED_TRIES=$tries UPDATE_ERROR=$error PATH="$work/bin:$PATH" \
    PLIM_APT_LOCK_SECONDS=$bound PLIM_APT_RETRY_SECONDS=1 \
    bash -c '. "$1/scripts/lib/deps.sh"; plim_require_package_list some-package' sh "$src" 2>&1)
  status=$?
  updates=$(grep -c ' update ' "$work/calls")
  installs=$(grep ' install ' "$work/calls")
  check "$name: status $status, wanted $want; $out" '[ "$status" = "$want" ]'
  [ -n "$expect" ] && check "$name: says '$expect'; got: $out" 'grep -qF -- "$expect" <<<"$out"'
  if [ "$want" = 0 ]; then
    check "$name: update tried $updates times, wanted $((tries + 1))" '[ "$updates" -eq $((tries + 1)) ]'
    check "$name: the install waits for the dpkg lock: $installs" \
      'grep -q -- "-o DPkg::Lock::Timeout=$bound install .*some-package" <<<"$installs"'
  else
    check "$name: nothing installed: $installs" '[ -z "$installs" ]'
  fi
  [ -n "$error" ] && check "$name: update tried once, got $updates" '[ "$updates" -eq 1 ]'
done <<<"$cases"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
