#!/usr/bin/env bash
# Start-up of the real program under Xvfb, from exec to the page asking for
# the profiles (the page is ready), with the timeline in between:
#   bench/startup_bench.sh [RUNS] [QUARVIX ...]
# Each binary (default build/release/app/quarvix) runs RUNS times (default 9, the binaries taking turns)
# with `--timeline` and a HOME of its own; the median of each step is printed,
# one column per binary, and with two binaries the ratio of the last to the
# first. The steps are the program's own marks, in ms from exec.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=9
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then runs=$1; shift; fi
[ $# -gt 0 ] || set -- "$here/build/release/app/quarvix"

if [ "${QUARVIX_STARTUP_BENCH_INSIDE:-}" != 1 ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home/.aws"
  printf '[default]\naws_access_key_id = X\n\n[work]\nregion = eu-west-1\n' >"$work/home/.aws/credentials"
  env -u AWS_SHARED_CREDENTIALS_FILE -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_RUNTIME_DIR="$work/runtime" QUARVIX_STARTUP_BENCH_INSIDE=1 \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$runs" "$@"
  exit
fi
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

/usr/bin/python3 - "$runs" "$@" <<'PY'
import os, re, signal, statistics, subprocess, sys, time

runs = int(sys.argv[1])
binaries = sys.argv[2:]
MARK = re.compile(r"^startup: (.+) (\d+)$")
READY = "populate_profiles"

def one_run(binary):
    process = subprocess.Popen([binary, "--timeline"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True, start_new_session=True)
    marks = {}
    other = []  # the program's other lines, shown when it does not get ready
    deadline = time.monotonic() + 30
    try:
        for line in process.stderr:
            found = MARK.match(line.strip())
            if found:
                marks[found.group(1)] = int(found.group(2))
            else:
                other = (other + [line.rstrip()])[-10:]
            if READY in marks or time.monotonic() > deadline:
                break
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if READY not in marks:
        sys.exit(f"{binary}: the page did not become ready (marks: {marks})\n" + "\n".join(other))
    return marks

for binary in binaries:
    one_run(binary)  # warms the file cache; not counted
# The binaries take turns, so that a change in the machine's load falls on each alike.
all_samples = [[] for _ in binaries]
for _ in range(runs):
    for samples, binary in zip(all_samples, binaries):
        samples.append(one_run(binary))
columns = []
for samples in all_samples:
    names = sorted({n for s in samples for n in s}, key=lambda n: statistics.median(s.get(n, 0) for s in samples))
    columns.append({n: statistics.median(s[n] for s in samples if n in s) for n in names})

order = sorted({n for c in columns for n in c}, key=lambda n: max(c.get(n, 0) for c in columns))
header = f"{'step (median ms from exec, ' + str(runs) + ' runs)':<44}" + "".join(f"{'binary ' + str(i + 1):>12}" for i in range(len(columns)))
if len(columns) == 2:
    header += f"{'ratio':>9}"
print(header)
for name in order:
    row = f"{name:<44}" + "".join(f"{c[name]:>12.0f}" if name in c else f"{'-':>12}" for c in columns)
    if len(columns) == 2 and name in columns[0] and name in columns[1] and columns[0][name]:
        row += f"{columns[1][name] / columns[0][name]:>9.2f}"
    print(row)
for i, binary in enumerate(binaries):
    print(f"binary {i + 1}: {binary}")
PY
