#!/usr/bin/env bash
# The program as a desktop program, without a display:
#   1. --version and --help answer on standard output and open no window (there
#      is no display to open one on); an unknown argument is refused;
#   2. a start that fails (no display) prints one line in the diagnostic form,
#      ends with a failure status and leaves no index folder behind;
#   3. `cmake --install BUILD --prefix P` lays down the program, a valid desktop
#      entry and the icon it names.
# Usage: desktop_test.sh QUARVIX BUILD_DIR OUT
set -euo pipefail
quarvix=$1
build=$2
out=$3
rm -rf "$out"
mkdir -p "$out/tmp" "$out/home"
fail() { echo "FAIL: $*" >&2; exit 1; }
run() {  # no display of any kind, a HOME and TMPDIR of the test's own
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$out/home" TMPDIR="$out/tmp" \
    XDG_RUNTIME_DIR="$out/home" "$@"
}

# 1.
status=0
run "$quarvix" --version >"$out/version.out" 2>"$out/version.err" || status=$?
[ "$status" -eq 0 ] || fail "--version ended with $status: $(cat "$out/version.err")"
[ "$(cat "$out/version.out")" = "quarvix 0.1.0" ] || fail "--version printed: $(cat "$out/version.out")"
[ ! -s "$out/version.err" ] || fail "--version wrote to standard error: $(cat "$out/version.err")"

status=0
run "$quarvix" --help >"$out/help.out" 2>"$out/help.err" || status=$?
[ "$status" -eq 0 ] || fail "--help ended with $status: $(cat "$out/help.err")"
head -n 1 "$out/help.out" | grep -q '^Usage: quarvix ' || fail "--help printed: $(cat "$out/help.out")"
grep -q -- '--version' "$out/help.out" || fail "--help does not name --version"
[ ! -s "$out/help.err" ] || fail "--help wrote to standard error: $(cat "$out/help.err")"

status=0
run "$quarvix" --frobnicate >/dev/null 2>"$out/unknown.err" || status=$?
[ "$status" -eq 2 ] || fail "an unknown argument ended with $status"
grep -q '^quarvix: unknown argument --frobnicate$' "$out/unknown.err" || fail "unknown argument: $(cat "$out/unknown.err")"

# 2.
status=0
run "$quarvix" >"$out/start.out" 2>"$out/start.err" || status=$?
[ "$status" -eq 1 ] || { cat "$out/start.err" >&2; fail "a start without a display ended with $status, not 1"; }
[ "$(wc -l <"$out/start.err")" -eq 1 ] || { cat "$out/start.err" >&2; fail "not one line on standard error"; }
grep -Eq '^error while running the Quarvix application: "[^"]+"$' "$out/start.err" ||
  fail "not the diagnostic form: $(cat "$out/start.err")"
[ -z "$(ls -A "$out/tmp")" ] || fail "the failed start left $(ls -A "$out/tmp") in TMPDIR"

# 3.
cmake --install "$build" --prefix "$out/prefix" >"$out/install.log" 2>&1 ||
  { cat "$out/install.log" >&2; fail "cmake --install failed"; }
[ -x "$out/prefix/bin/quarvix" ] || fail "no bin/quarvix"
[ "$(run "$out/prefix/bin/quarvix" --version)" = "quarvix 0.1.0" ] || fail "the installed program does not answer"
entry="$out/prefix/share/applications/com.zantro.quarvix.desktop"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "the desktop entry is not valid"
grep -qx 'Exec=quarvix' "$entry" || fail "the desktop entry does not start quarvix"
icon_name=$(sed -n 's/^Icon=//p' "$entry")
icon="$out/prefix/share/icons/hicolor/scalable/apps/$icon_name.svg"
[ -f "$icon" ] || fail "the icon $icon_name named by the desktop entry is not installed"
/usr/bin/python3 -c "
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
sys.exit(0 if root.tag == '{http://www.w3.org/2000/svg}svg' else 1)" "$icon" || fail "the icon is not an SVG image"
echo "desktop test passed"
