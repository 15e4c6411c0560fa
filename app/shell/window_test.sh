#!/usr/bin/env bash
# The real window under Xvfb, with a HOME of the test's own:
#   1. a search manager that cannot be created ends the program with
#      "Failed to initialize: " and no window ever maps (watched while the
#      program runs, not looked for after it has gone);
#   2. the window is titled "Quarvix", 1280 x 800, shows the embedded page with
#      its title drawn, and carries the program's icon; the page script
#      (window_test.js) checks that and the commands and events;
#   3. the protections are tried against a loopback server of the test's own,
#      which logs every request: the Content-Security-Policy keeps loads away
#      from it, navigation to it is refused, and only links the user clicks
#      (real pointer clicks) reach the desktop's browser, a stand-in that
#      logs what it was given;
#   4. a screenshot is saved as OUT/window.png;
#   5. Ctrl+Q, pressed while the page has the focus, ends the program cleanly.
# Usage: window_test.sh PROBE OUT
set -euo pipefail
probe=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ "${QUARVIX_INSIDE_XVFB:-}" != 1 ]; then
  rm -rf "$out"
  mkdir -p "$out/home/.aws"
  printf '[default]\naws_access_key_id = X\n\n[work]\r\nregion = eu-west-1\n' >"$out/home/.aws/credentials"
  exec env -u AWS_SHARED_CREDENTIALS_FILE -u ZANTRO_AWS_PROFILE -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    -u BROWSER HOME="$out/home" XDG_CONFIG_HOME="$out/home/.config" XDG_DATA_HOME="$out/home/.local/share" \
    XDG_CACHE_HOME="$out/home/.cache" XDG_RUNTIME_DIR="$out/runtime" QUARVIX_INSIDE_XVFB=1 \
    http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 \
    HTTPS_PROXY=http://127.0.0.1:9 no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- probe stdout" >&2; cat "$out/stdout.log" >&2 || true
  echo "--- probe stderr (last 40 lines)" >&2; tail -n 40 "$out/stderr.log" >&2 || true
  exit 1
}

# 1. Failed start-up: a message, and no window maps while the program runs.
xev -root -event substructure >"$out/fail-xev.log" 2>&1 &
xev_pid=$!
pids+=("$xev_pid")
sleep 0.5  # xev has selected its events on the root window
status=0
"$probe" --fail-init >"$out/fail-stdout.log" 2>"$out/fail-stderr.log" || status=$?
sleep 0.2
kill "$xev_pid" 2>/dev/null || true
[ "$status" -ne 0 ] || fail "a failed search manager creation must end the program with an error"
grep -q '^Failed to initialize: SystemError("cannot create a temporary directory")$' "$out/fail-stderr.log" ||
  { cat "$out/fail-stderr.log" >&2; fail "missing the Failed to initialize message"; }
if grep -q '^MapNotify' "$out/fail-xev.log"; then fail "a window appeared on a failed start"; fi

# The loopback server: logs each request's path, answers 200 with a tiny PNG.
/usr/bin/python3 - "$out/server.log" "$out/server.port" <<'PY' &
import base64, sys, http.server
log_path, port_path = sys.argv[1], sys.argv[2]
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log_path, "a") as log:
            log.write(self.path + "\n")
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(PNG)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(port_path + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(port_path + ".tmp", port_path)
server.serve_forever()
PY
pids+=("$!")
for _ in $(seq 1 50); do [ -s "$out/server.port" ] && break; sleep 0.1; done
port=$(cat "$out/server.port")
: >"$out/server.log"
# The server logs what reaches it (the test's own request, outside the page).
/usr/bin/python3 -c "import urllib.request, sys; urllib.request.urlopen(sys.argv[1]).read()" \
  "http://127.0.0.1:$port/control"
grep -qx '/control' "$out/server.log" || fail "the loopback server does not log requests"

# The desktop's browser for http, https and mailto: a stand-in that logs.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$out/browser.log" >"$out/probe-browser"
chmod +x "$out/probe-browser"
printf '[Desktop Entry]\nType=Application\nName=Probe Browser\nExec=%s %%u\nNoDisplay=true\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n' \
  "$out/probe-browser" >"$XDG_DATA_HOME/applications/probe-browser.desktop"
printf '[Default Applications]\nx-scheme-handler/http=probe-browser.desktop\nx-scheme-handler/https=probe-browser.desktop\nx-scheme-handler/mailto=probe-browser.desktop\n' \
  >"$XDG_CONFIG_HOME/mimeapps.list"
: >"$out/browser.log"

# 2. The program with its page.
sed "s/@PORT@/$port/g" "$here/window_test.js" >"$out/window_test.js"
"$probe" "$out/window_test.js" >"$out/stdout.log" 2>"$out/stderr.log" &
pid=$!
pids+=("$pid")
window=""
clicked=()
for _ in $(seq 1 900); do
  grep -q '^PROBE done' "$out/stdout.log" && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  # A click target announced by the page gets one real click in the window.
  for target in $(sed -n 's/.*CONSOLE LOG PROBE-CLICK-READY \(.*\)$/\1/p' "$out/stderr.log"); do
    [[ " ${clicked[*]} " == *" $target "* ]] && continue
    [ -n "$window" ] || window=$(xdotool search --onlyvisible --name '^Quarvix$' | head -n 1)
    [ -n "$window" ] || fail "no visible window titled Quarvix while the page runs"
    xdotool mousemove --window "$window" 640 500 click 1
    clicked+=("$target")
  done
  sleep 0.1
done
grep -q '^PROBE done' "$out/stdout.log" || fail "the page script did not finish in 90 s"
sleep 0.5  # let the last paint land before the screenshot

# The window is looked at while it is up.
window=$(xdotool search --onlyvisible --name '^Quarvix$' | head -n 1)
[ -n "$window" ] || fail "no visible window titled Quarvix"
geometry=$(xdotool getwindowgeometry "$window")
echo "$geometry" >"$out/geometry.txt"
grep -q 'Geometry: 1280x800' <<<"$geometry" || fail "window geometry is not 1280x800: $geometry"
# The window and the task switcher show the program's icon; the window's class
# ties it to the installed desktop entry.
xprop -id "$window" _NET_WM_ICON >"$out/icon.txt"
for size in 16 32 48 128; do
  grep -q "Icon ($size x $size)" "$out/icon.txt" || fail "the window carries no $size x $size icon"
done
xprop -id "$window" WM_CLASS | grep -q '"com.zantro.quarvix"' || fail "window class: $(xprop -id "$window" WM_CLASS)"
import -window root "$out/window.png"
# The page must be painted, not just loaded: its top area is not one flat colour.
spread=$(convert "$out/window.png" -crop 1200x300+20+40 +repage -colorspace gray -format '%[fx:standard_deviation]' info:)
/usr/bin/python3 -c "import sys; sys.exit(0 if float('$spread') > 0.02 else 1)" || fail "the page is not painted (spread $spread)"

# Ctrl+Q quits, also while the page has the focus (its search box does): the
# program ends by itself, cleanly (status 0, its index folder removed).
compgen -G "$XDG_RUNTIME_DIR/quarvix-index-*" >/dev/null || fail "no index folder while the program runs"
xdotool windowfocus "$window"
sleep 0.3
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
  fail "Ctrl+Q did not end the program within 10 s"
fi
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status after Ctrl+Q"
if compgen -G "$XDG_RUNTIME_DIR/quarvix-index-*" >/dev/null; then fail "the index folder stayed after Ctrl+Q"; fi

grep -Eq '^PROBE window title=Quarvix size=1280x800 uri=quarvix://app/index.html(#/tables)?$' "$out/stdout.log" ||
  fail "window report"
# The page's emission reached the backend, yet setup's listener had been removed.
grep -q '^PROBE app listener saw event-name$' "$out/stdout.log" || fail "page emission did not reach the backend"
if grep -q 'got event-name' "$out/stdout.log"; then fail "the removed event-name listener fired"; fi
# The failed bucket listing of index_data was reported on one line.
grep -q '^Failed to retrieve buckets. Error: ' "$out/stdout.log" || fail "no line for the failed bucket listing"
# The path fallback printed its notice.
grep -q 'page file /tables not found; trying /tables.html' "$out/stderr.log" || fail "fallback notice missing"

# 3. The protections, seen from outside the page.
sleep 0.5  # the stand-in browser is started asynchronously
if grep -v -x '/control' "$out/server.log"; then fail "the page reached the loopback server (above)"; fi
grep -q "^refused navigation to http://127.0.0.1:$port/navigate$" "$out/stderr.log" ||
  fail "the navigation attempt was not seen and refused"
expected_browser=$(printf 'http://127.0.0.1:%s/clicked-link\nhttp://127.0.0.1:%s/clicked-blank' "$port" "$port")
[ "$(cat "$out/browser.log")" = "$expected_browser" ] ||
  { echo "--- browser log"; cat "$out/browser.log"; fail "only the clicked web links may reach the browser"; } >&2
grep -q '^refused navigation to mailto:someone@example.com?subject=clicked-mailto$' "$out/stderr.log" ||
  fail "the clicked mailto link was not refused"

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
