#!/usr/bin/env bash
# Listing speed of our S3 client against the AWS command-line tool, over the
# same bucket of an S3 emulator (tools/s3server) on loopback, in one run.
#
#   bench/s3_listing_bench.sh [KEYS]      KEYS defaults to 100000
#
# Seeds the emulator by writing its on-disk store directly (1000 keys per
# folder: the emulator re-reads a folder for every page), then times
#   build/release/tools/quarvix-list BUCKET
#   aws s3api list-objects-v2 --endpoint-url ... --output json   (Debian's awscli)
# and prints keys per second for each and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
keys=${1:-100000}
aws=/usr/bin/aws
python=/usr/bin/python3

# The same configuration as scripts/bench, so the two share build/release.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVIX_TESTS=OFF >/dev/null
cmake --build build/release --target quarvix-list -j 2 >/dev/null
tool=$root/build/release/tools/quarvix-list

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "seeding $keys keys"
"$python" - "$work/data/bench" "$keys" <<'PY'
import hashlib, os, sys
bucket, count = sys.argv[1], int(sys.argv[2])
md5 = hashlib.md5(b"x").hexdigest()
for i in range(count):
    folder = os.path.join(bucket, f"folder-{i // 1000:05d}")
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"object-{i:07d}.txt._S3rver_object")
    with open(path, "wb") as f:
        f.write(b"x")
    with open(path + ".md5", "w") as f:
        f.write(md5)
PY

node --openssl-legacy-provider tools/s3server/node_modules/s3rver/bin/s3rver.js -d "$work/data" \
  -a 127.0.0.1 -p 0 --no-vhost-buckets --silent > "$work/s3rver.log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q 'listening on' "$work/s3rver.log" && break
  sleep 0.1
done
port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$work/s3rver.log" | grep -o '[0-9]*$')
endpoint=http://127.0.0.1:$port

export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_REGION=us-east-1 AWS_DEFAULT_REGION=us-east-1
export AWS_ENDPOINT_URL=$endpoint AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null
export HTTPS_PROXY=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 NO_PROXY=127.0.0.1,localhost

now() { date +%s.%N; }

start=$(now)
"$tool" bench > "$work/ours.jsonl" 2> "$work/ours.err"
ours_seconds=$(echo "$(now) - $start" | bc)
ours_keys=$(wc -l < "$work/ours.jsonl")

start=$(now)
"$aws" s3api list-objects-v2 --bucket bench --endpoint-url "$endpoint" --output json > "$work/aws.json"
aws_seconds=$(echo "$(now) - $start" | bc)
aws_keys=$("$python" -c 'import json,sys; print(len(json.load(open(sys.argv[1])).get("Contents", [])))' "$work/aws.json")

"$python" - "$keys" "$ours_keys" "$ours_seconds" "$aws_keys" "$aws_seconds" <<'PY'
import sys
keys, ours_keys, ours_s, aws_keys, aws_s = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
print(f"quarvix-list : {ours_keys} keys in {ours_s:.2f} s = {ours_keys / ours_s:,.0f} keys/s")
print(f"aws s3api    : {aws_keys} keys in {aws_s:.2f} s = {aws_keys / aws_s:,.0f} keys/s")
print(f"ratio        : {(ours_keys / ours_s) / (aws_keys / aws_s):.2f}x")
if ours_keys != keys or aws_keys != keys:
    print(f"MISMATCH: expected {keys} keys from each", file=sys.stderr)
    sys.exit(1)
PY
