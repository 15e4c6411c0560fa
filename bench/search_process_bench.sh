#!/usr/bin/env bash
# A whole `lumidex search` process (start, open, search, ten stored
# documents printed) against the sqlite3 tool over FTS5 tables of the same
# names, one query kind at a time, under hyperfine:
#   bench/search_process_bench.sh [NAMES] [RUNS] [TYPED,TYPED...]
# NAMES (default 300000) realistic S3 keys from search_bench's generator; the
# index, the FTS5 database (unicode61 `words`, trigram `grams`) and the names
# are search_bench's cache in build/release/bench-cache/search/NAMES, built
# by search_bench on first use. RUNS (default 30) timed runs of each command
# after 3 warm-up runs; the third argument keeps only the kinds typed so
# (`'*e,*2'`; the empty query is the empty text), and LUMIDEX names another
# lumidex binary to time (a build from before a change). Prints the wall-clock medians and the mean CPU time
# (user + system) in ms, each with lumidex / sqlite3 (above 1 means lumidex
# is slower); on a machine shared with other work the CPU times are the
# steadier figure. Needs build/release (search_bench, lumidex).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
names=${1:-300000}
runs=${2:-30}
only=${3-}
release=$here/build/release
lumidex=$release/tools/lumidex/lumidex
bench=$release/bench/search_bench
data=$release/bench-cache/search/$names
for tool in "$lumidex" "$bench"; do
  [ -x "$tool" ] || { echo "missing $tool: build it in build/release" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "the sqlite3 tool is needed" >&2; exit 1; }

# search_bench builds its data when the cache lacks it (one short query).
if [ ! -f "$data/complete" ]; then
  "$bench" --sizes "$names" --old 0 --only zzzz --budget-ms 10 >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# typed text | the program's pattern | the nearest FTS5 statement (as search_bench)
kinds=(
  "report|report.*|SELECT rowid, * FROM words WHERE words MATCH 'report*' LIMIT 10"
  "*final|.*final.*|SELECT rowid, * FROM grams WHERE grams MATCH 'final' LIMIT 10"
  "inv*2021|inv.*2021.*|SELECT rowid, * FROM grams WHERE name LIKE '%inv%2021%' LIMIT 10"
  "a.c|a.c.*|SELECT rowid, * FROM grams WHERE name LIKE '%a_c%' LIMIT 10"
  "zzzz|zzzz.*|SELECT rowid, * FROM words WHERE words MATCH 'zzzz*' LIMIT 10"
  "|.*|SELECT rowid, * FROM words LIMIT 10"
  "*e|.*e.*|SELECT rowid, * FROM grams WHERE name LIKE '%e%' LIMIT 10"
  "*2|.*2.*|SELECT rowid, * FROM grams WHERE name LIKE '%2%' LIMIT 10"
  "*pd|.*pd.*|SELECT rowid, * FROM grams WHERE name LIKE '%pd%' LIMIT 10"
  "[0-9]+|[0-9]+.*|SELECT rowid, * FROM grams WHERE name GLOB '*[0-9]*' LIMIT 10"
  "*x*z|.*x.*z.*|SELECT rowid, * FROM grams WHERE name LIKE '%x%z%' LIMIT 10"
)

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); $names names; $runs runs each"
printf '%-10s %-14s %10s %10s %7s %10s %10s %7s\n' typed pattern "lumidex" "sqlite3" ratio "lumi CPU" "sql CPU" ratio
i=0
for kind in "${kinds[@]}"; do
  IFS='|' read -r typed pattern sql <<<"$kind"
  if [ -n "$only" ] && [[ ",$only," != *",$typed,"* ]]; then continue; fi
  i=$((i + 1))
  hyperfine -N --style none --warmup 3 --runs "$runs" --export-json "$work/$i.json" \
    -n lumidex "${LUMIDEX:-$lumidex} search $data/lumidex name '$pattern'" \
    -n sqlite3 "sqlite3 -readonly $data/fts.db \"$sql\"" >/dev/null 2>&1
  python3 - "$work/$i.json" "$typed" "$pattern" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
wall = {name: r["median"] * 1000 for name, r in results.items()}
cpu = {name: (r["user"] + r["system"]) * 1000 for name, r in results.items()}
print(f"{repr(sys.argv[2]):<10} {sys.argv[3]:<14} {wall['lumidex']:10.2f} {wall['sqlite3']:10.2f} "
      f"{wall['lumidex'] / wall['sqlite3']:7.2f} {cpu['lumidex']:10.2f} {cpu['sqlite3']:10.2f} "
      f"{cpu['lumidex'] / cpu['sqlite3']:7.2f}")
PY
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
