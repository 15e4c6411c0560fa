#!/usr/bin/env bash
# A whole account indexed against the AWS command-line tool listing it, in one
# run, over the S3 stand-in (bench/s3_standin.cc) answering each request after
# 60 ms as S3 across a network does: KEYS realistic keys (default 200,000) in
# 40 buckets of skewed sizes (one 60%, three 8% each, the rest share 16%).
#
#   bench/account_bench.sh [KEYS]        STANDIN_DELAY_MS=60 by default
#
# The peer is what a user would type: `aws s3 ls` for the buckets, then
# `aws s3 ls --recursive s3://BUCKET` for each bucket, one after another
# (Debian's awscli). Ours is the index_data command from its arrival to its
# reply (standin_index_bench's BM_AccountIndexData), listing through a
# temporary profile whose endpoint_url is the stand-in and indexing every
# record. Prints seconds and keys of each, our pace as a multiple of the
# CLI's, and how long a listed record waited before a search could find it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
keys=${1:-200000}
delay_ms=${STANDIN_DELAY_MS:-60}
aws=/usr/bin/aws
python=/usr/bin/python3

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVIX_TESTS=OFF >/dev/null
cmake --build build/release --target s3-standin standin_index_bench -j 2 >/dev/null
standin=$root/build/release/bench/s3-standin
bench=$root/build/release/bench/standin_index_bench

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

"$standin" --port 0 --buckets 40 --keys "$keys" --skew --delay-ms "$delay_ms" --lifetime-s 3600 \
  > "$work/standin.out" 2> "$work/standin.err" &
pid=$!
for _ in $(seq 1 600); do
  grep -q 'listening on' "$work/standin.out" && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/standin.err" >&2; exit 1; }
  sleep 0.1
done
endpoint=http://$(grep -o '127.0.0.1:[0-9]*' "$work/standin.out")
echo "stand-in: $(head -1 "$work/standin.err"), $delay_ms ms a request, at $endpoint"

# Dummy keys; a forgotten endpoint fails on the dead proxy instead of going out.
export AWS_ACCESS_KEY_ID=STANDIN AWS_SECRET_ACCESS_KEY=STANDIN AWS_DEFAULT_REGION=us-east-1
export AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null
export HTTPS_PROXY=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 NO_PROXY=127.0.0.1,localhost

now() { date +%s.%N; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

start=$(now)
"$aws" s3 ls --endpoint-url "$endpoint" > "$work/buckets.txt"
while read -r _ _ bucket; do
  "$aws" s3 ls --recursive "s3://$bucket" --endpoint-url "$endpoint" >> "$work/aws.txt"
done < "$work/buckets.txt"
aws_seconds=$(echo "$(now) - $start" | bc)
aws_keys=$(wc -l < "$work/aws.txt")

STANDIN_ACCOUNT_KEYS=$keys STANDIN_DELAY_MS=$delay_ms "$bench" --benchmark_filter='BM_AccountIndexData' \
  --benchmark_format=json > "$work/ours.json"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

"$python" - "$work/ours.json" "$aws_keys" "$aws_seconds" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
if not runs or "error_message" in runs[0]:
    sys.exit("index_data failed: " + (runs[0].get("error_message", "no run") if runs else "no run"))
ours = runs[0]
aws_keys, aws_s = int(sys.argv[2]), float(sys.argv[3])
ours_keys, ours_s = int(ours["objects"]), ours["index_data_s"]
print(f"aws s3 ls per bucket : {aws_keys:>9,} keys in {aws_s:8.2f} s = {aws_keys / aws_s:>9,.0f} keys/s")
print(f"index_data           : {ours_keys:>9,} keys in {ours_s:8.2f} s = {ours_keys / ours_s:>9,.0f} keys/s")
print(f"pace                 : {(ours_keys / ours_s) / (aws_keys / aws_s):.2f}x the CLI's (target 10x, stretch 20x)")
print(f"visible after        : p50 {ours['visible_p50_ms']:.0f} ms, p99 {ours['visible_p99_ms']:.0f} ms, "
      f"max {ours['visible_max_ms']:.0f} ms (target p99 <= 1000 ms)")
print(f"commits              : {int(ours['commits']):,}, each holding the search manager p50 "
      f"{ours['commit_p50_ms']:.0f} ms, p99 {ours['commit_p99_ms']:.0f} ms, max {ours['commit_max_ms']:.0f} ms")
if aws_keys != ours_keys:
    sys.exit(f"MISMATCH: the CLI listed {aws_keys} keys, index_data indexed {ours_keys}")
PY
