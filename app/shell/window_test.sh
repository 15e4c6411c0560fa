#!/usr/bin/env bash
# The real window under Xvfb, with a HOME of the test's own:
#   1. a search manager that cannot be created ends the program with
#      "Failed to initialize: " and no window;
#   2. the window is titled "Quarvix", 1280 x 800, and shows the embedded page
#      with its title drawn; the page script (window_test.js) checks that and
#      the commands and events;
#   3. a screenshot is saved as OUT/window.png.
# Usage: window_test.sh PROBE OUT
set -euo pipefail
probe=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ "${QUARVIX_INSIDE_XVFB:-}" != 1 ]; then
  rm -rf "$out"
  mkdir -p "$out/home/.aws"
  printf '[default]\naws_access_key_id = X\n\n[work]\r\nregion = eu-west-1\n' >"$out/home/.aws/credentials"
  exec env -u AWS_SHARED_CREDENTIALS_FILE -u ZANTRO_AWS_PROFILE -u WAYLAND_DISPLAY \
    HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_DATA_HOME="$out/home/.local/share" \
    XDG_CACHE_HOME="$out/home/.cache" XDG_RUNTIME_DIR="$out/runtime" QUARVIX_INSIDE_XVFB=1 \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

fail() {
  echo "FAIL: $*" >&2
  echo "--- probe stdout" >&2; cat "$out/stdout.log" >&2 || true
  echo "--- probe stderr (last 40 lines)" >&2; tail -n 40 "$out/stderr.log" >&2 || true
  exit 1
}

# 1. Failed start-up: a message and no window.
status=0
"$probe" --fail-init >"$out/fail-stdout.log" 2>"$out/fail-stderr.log" || status=$?
[ "$status" -ne 0 ] || fail "a failed search manager creation must end the program with an error"
grep -q '^Failed to initialize: SystemError("cannot create a temporary directory")$' "$out/fail-stderr.log" ||
  { cat "$out/fail-stderr.log" >&2; fail "missing the Failed to initialize message"; }
if xdotool search --onlyvisible --name '^Quarvix$' >/dev/null 2>&1; then fail "a window appeared"; fi

# 2. The program with its page.
"$probe" "$here/window_test.js" >"$out/stdout.log" 2>"$out/stderr.log" &
pid=$!
for _ in $(seq 1 600); do
  grep -q '^PROBE done' "$out/stdout.log" && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  sleep 0.1
done
grep -q '^PROBE done' "$out/stdout.log" || fail "the page script did not finish in 60 s"
sleep 0.5  # let the last paint land before the screenshot

window=$(xdotool search --onlyvisible --name '^Quarvix$' | head -n 1)
[ -n "$window" ] || fail "no visible window titled Quarvix"
geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry" >"$out/geometry.txt"
grep -q 'Geometry: 1280x800' <<<"$geometry" || fail "window geometry is not 1280x800: $geometry"
import -window root "$out/window.png"
# The page must be painted, not just loaded: its top area is not one flat colour.
spread=$(convert "$out/window.png" -crop 1200x300+20+40 +repage -colorspace gray -format '%[fx:standard_deviation]' info:)
/usr/bin/python3 -c "import sys; sys.exit(0 if float('$spread') > 0.02 else 1)" || fail "the page is not painted (spread $spread)"

kill -TERM "$pid"
wait "$pid" || true

grep -Eq '^PROBE window title=Quarvix size=1280x800 uri=quarvix://app/index.html(#/tables)?$' "$out/stdout.log" ||
  fail "window report"
# The page's emission reached the backend, yet setup's listener had been removed.
grep -q '^PROBE app listener saw event-name$' "$out/stdout.log" || fail "page emission did not reach the backend"
if grep -q 'got event-name' "$out/stdout.log"; then fail "the removed event-name listener fired"; fi
# The path fallback printed its notice.
grep -q 'page file /tables not found; trying /tables.html' "$out/stderr.log" || fail "fallback notice missing"

result=$(sed -n 's/^PROBE result //p' "$out/stdout.log")
[ -n "$result" ] || fail "no result from the page script"
/usr/bin/python3 - "$result" <<'PY' || fail "page checks"
import json, sys
r = json.loads(sys.argv[1])
failures = [name for name, ok in r["checks"].items() if ok is not True]
for name in failures:
    print(f"check failed: {name}: {r['details'].get(name)!r}", file=sys.stderr)
sys.exit(1 if failures else 0)
PY
echo "window test passed; screenshot: $out/window.png"
