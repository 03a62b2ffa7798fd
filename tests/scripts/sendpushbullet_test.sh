#!/bin/bash
# The sample notification script, run against a fake curl first on PATH that
# records its arguments and standard input instead of reaching the network.
set -u

src=${PLIM_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
script="$src/scripts/sendPushBullet"
work=$(mktemp -d "${TMPDIR:-/tmp}/plim-push-XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
passed=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }

mkdir -p "$work/bin" "$work/rec"
cat >"$work/bin/curl" <<'EOF'
#!/bin/sh
# Arguments one per record, NUL-separated; standard input as it came.
rec=${FAKE_CURL_REC:?}
: >"$rec/argv"
for a in "$@"; do printf '%s\0' "$a" >>"$rec/argv"; done
cat >"$rec/stdin"
exit ${FAKE_CURL_STATUS:-0}
EOF
chmod +x "$work/bin/curl"
export FAKE_CURL_REC="$work/rec"

token="o.Sec4et_token-9x"
printf '%s\n' "$token" >"$work/token"

# Texts a careless encoder would break: quotes, a backslash, a newline, a
# percent sign, a dollar, a leading dash and a non-ASCII character.
title='ZODUzev UNSAFE now'
text=$'12:00:01 AmbT=  15.0C - "quoted" \\ back\nnext %s $HOME -x \xc2\xb0C'

PATH="$work/bin:$PATH" PLIM_PUSH_TOKEN_FILE="$work/token" \
  sh "$script" "$title" "$text" >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 0 ] && pass || fail "a push with a token exits $rc: $(cat "$work/err")"

# The request, judged from the recorded argv and stdin with a JSON parser.
if python3 - "$work/rec/argv" "$work/rec/stdin" "$token" "$title" "$text" <<'EOF'
import json, sys
argv = open(sys.argv[1], "rb").read().split(b"\0")[:-1]
argv = [a.decode() for a in argv]
stdin = open(sys.argv[2]).read()
token, title, text = sys.argv[3], sys.argv[4], sys.argv[5]
problems = []
if "https://api.pushbullet.com/v2/pushes" not in argv:
    problems.append("no push URL in %r" % argv)
method = None
for i, a in enumerate(argv):
    if a in ("--request", "-X") and i + 1 < len(argv):
        method = argv[i + 1]
if method != "POST":
    problems.append("method %r" % method)
bodies = [argv[i + 1] for i, a in enumerate(argv)
          if a in ("--data-binary", "--data", "-d", "--data-raw") and i + 1 < len(argv)]
if len(bodies) != 1:
    problems.append("bodies %r" % bodies)
else:
    body = json.loads(bodies[0])
    if body != {"type": "note", "title": title, "body": text}:
        problems.append("body %r" % body)
if not any(a.lower().startswith("content-type: application/json") for a in argv):
    problems.append("no JSON content type")
if any(token in a for a in argv):
    problems.append("token on the command line")
if "--config" not in argv or argv[argv.index("--config") + 1] != "-":
    problems.append("curl not told to read its config from stdin")
if 'header = "Access-Token: %s"' % token not in stdin.splitlines():
    problems.append("no token header on stdin: %r" % stdin)
for p in problems:
    print("request:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
then pass; else fail "the request is not the push it should be"; fi
if grep -q -- "$token" "$work/out" "$work/err"; then fail "the token was printed"; else pass; fi

# Without a usable token: a message on stderr, non-zero, and curl never run.
cases=("missing:$work/nothing-here" "empty:$work/empty" "blank:$work/blank" "bad:$work/bad")
: >"$work/empty"
printf '  \r\n' >"$work/blank"
printf 'abc"def\n' >"$work/bad"
for c in "${cases[@]}"; do
  name=${c%%:*}
  file=${c#*:}
  rm -f "$work/rec/argv"
  PATH="$work/bin:$PATH" PLIM_PUSH_TOKEN_FILE="$file" \
    sh "$script" "$title" "$text" >"$work/out" 2>"$work/err"
  rc=$?
  [ "$rc" -ne 0 ] && pass || fail "$name token: exit status 0"
  grep -qi "token" "$work/err" && pass || fail "$name token: no message on stderr"
  [ ! -e "$work/rec/argv" ] && pass || fail "$name token: curl was run"
done

# The default token file lies under the operator's home.
mkdir -p "$work/home/.config/sendPushBullet"
printf '%s\n' "$token" >"$work/home/.config/sendPushBullet/token"
rm -f "$work/rec/argv"
env -u PLIM_PUSH_TOKEN_FILE HOME="$work/home" PATH="$work/bin:$PATH" \
  sh "$script" "$title" "$text" >/dev/null 2>&1
[ $? -eq 0 ] && grep -q "$token" "$work/rec/stdin" && pass || fail "the default token file is not read"

# A failed push is reported and exits non-zero.
FAKE_CURL_STATUS=7 PATH="$work/bin:$PATH" PLIM_PUSH_TOKEN_FILE="$work/token" \
  sh "$script" "$title" "$text" >/dev/null 2>"$work/err"
rc=$?
[ "$rc" -ne 0 ] && grep -q "not sent" "$work/err" && pass || fail "a failed push exits $rc"

echo "sendPushBullet: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
