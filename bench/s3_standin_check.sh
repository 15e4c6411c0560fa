#!/usr/bin/env bash
# Checks the S3 stand-in (bench/s3_standin.cc) against two clients before its
# figures are trusted: our own (quarvix-list) and Debian's awscli must list
# every key it holds, in byte order, also when paging through small pages
# with a prefix, a delimiter and start-after; and a request beyond
# --slowdown-above must get 503 SlowDown.
#
#   bench/s3_standin_check.sh          (builds both in build/release)
#
# The expected listings are computed here from the stand-in's own --dump,
# independently of its paging code.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
aws=/usr/bin/aws
python=/usr/bin/python3

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARVIX_TESTS=OFF >/dev/null
cmake --build build/release --target s3-standin quarvix-list -j 2 >/dev/null
standin=$root/build/release/bench/s3-standin
list=$root/build/release/tools/quarvix-list

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Keys whose byte order differs from a folder walk's and that need escaping.
printf 'edge\t%s\n' "a" "a/b" "a-b" "a/b/c" "a0" "logs/x.gz" "logs-archive/y.gz" "logs/2024/z.gz" \
  "é/1" "e/1" "Z" "~tilde" "sp ace/fi le.txt" "plus+sign" "pct%20lit" "amp&lt<gt>" "quote\"'" \
  "日本/東京.jpg" "🎉/party.png" "Ünïcödé résumé.pdf" > "$work/edge.tsv"

start_standin() {  # ARGS... ; sets $endpoint
  local out=$work/standin.${#pids[@]}
  "$standin" --port 0 --lifetime-s 600 "$@" > "$out" &
  pids+=($!)
  for _ in $(seq 1 300); do grep -q 'listening on' "$out" && break; sleep 0.1; done
  endpoint=http://$(grep -o '127.0.0.1:[0-9]*' "$out")
}

export AWS_ACCESS_KEY_ID=STANDIN AWS_SECRET_ACCESS_KEY=STANDIN AWS_DEFAULT_REGION=us-east-1
export AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null
export HTTPS_PROXY=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 NO_PROXY=127.0.0.1,localhost
failures=0
check() {  # NAME EXPECTED ACTUAL
  if cmp -s "$2" "$3"; then
    echo "ok   $1 ($(wc -l < "$2") lines)"
  else
    echo "FAIL $1"; diff "$2" "$3" | head -5 || true; failures=$((failures + 1))
  fi
}

# 1. Generated keys (with a few percent non-ASCII) and the edge bucket.
"$standin" --buckets 3 --keys 6000 --skew --seed 7 --dump > "$work/generated.tsv"
cat "$work/generated.tsv" "$work/edge.tsv" > "$work/all.tsv"
start_standin --keys-file "$work/all.tsv" --delay-ms 0
"$python" - "$work/all.tsv" "$work/expected.tsv" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t", 1) for l in open(sys.argv[1], encoding="utf-8")]
rows.sort(key=lambda r: (r[0].encode(), r[1].encode()))
with open(sys.argv[2], "w", encoding="utf-8") as out:
    for bucket, key in rows:
        out.write(f"{bucket}\t{key}\n")
PY

# Our client: every bucket and its objects.
cfg=$work/aws-config
printf '[default]\nregion = us-east-1\nendpoint_url = %s\n' "$endpoint" > "$cfg"
AWS_CONFIG_FILE=$cfg "$list" 2>/dev/null \
  | "$python" -c 'import json,sys
for l in sys.stdin:
    r = json.loads(l)
    if r["ftype"] == "object": print(r["bucket"] + "\t" + r["name"])' > "$work/ours.tsv"
check "quarvix-list, every bucket" "$work/expected.tsv" "$work/ours.tsv"

# The CLI, bucket by bucket as a user would.
: > "$work/aws.tsv"
for bucket in $("$aws" s3 ls --endpoint-url "$endpoint" | awk '{print $3}'); do
  "$aws" s3api list-objects-v2 --bucket "$bucket" --endpoint-url "$endpoint" --output json \
    | "$python" -c 'import json,sys
for c in json.load(sys.stdin).get("Contents", []): print(sys.argv[1] + "\t" + c["Key"])' "$bucket" >> "$work/aws.tsv"
done
check "aws s3api list-objects-v2, every bucket" "$work/expected.tsv" "$work/aws.tsv"

# Small pages with prefix, delimiter and start-after, against a listing
# computed from the keys.
big=$(head -1 "$work/expected.tsv" | cut -f1)
while IFS='|' read -r bucket prefix delimiter after; do
  args=(--bucket "$bucket" --endpoint-url "$endpoint" --output json --page-size 7)
  [ -n "$prefix" ] && args+=(--prefix "$prefix")
  [ -n "$delimiter" ] && args+=(--delimiter "$delimiter")
  [ -n "$after" ] && args+=(--start-after "$after")
  "$aws" s3api list-objects-v2 "${args[@]}" | "$python" -c 'import json,sys
d = json.load(sys.stdin)
for c in d.get("Contents", []): print("K " + c["Key"])
for p in d.get("CommonPrefixes", []): print("P " + p["Prefix"])' > "$work/paged.txt"
  "$python" - "$work/expected.tsv" "$bucket" "$prefix" "$delimiter" "$after" > "$work/paged.expected" <<'PY'
import sys
path, bucket, prefix, delimiter, after = sys.argv[1:6]
keys = [k for b, k in (l.rstrip("\n").split("\t", 1) for l in open(path, encoding="utf-8")) if b == bucket]
keys = [k for k in keys if k.startswith(prefix) and k.encode() > after.encode()]
contents, prefixes = [], []
for k in keys:
    at = k.find(delimiter, len(prefix)) if delimiter else -1
    if at >= 0:
        head = k[:at + len(delimiter)]
        if head not in prefixes: prefixes.append(head)
    else:
        contents.append(k)
for k in contents: print("K " + k)
for p in prefixes: print("P " + p)
PY
  check "paged 7 at a time: bucket=$bucket prefix='$prefix' delimiter='$delimiter' start-after='$after'" \
    "$work/paged.expected" "$work/paged.txt"
done <<EOF
edge|||
edge||/|
edge|a|/|
edge||/|a-b
edge|logs|/|
$big|||
$big||/|
$big|assets/|/|
$big|logs/|/|logs/auth
$big|||reports/
EOF

# 2. Throttling: two requests at once where one is allowed.
start_standin --keys-file "$work/edge.tsv" --delay-ms 400 --slowdown-above 1
curl -s -o /dev/null -w '%{http_code}\n' "$endpoint/edge?list-type=2" > "$work/first" &
first=$!
sleep 0.1
curl -s "$endpoint/edge?list-type=2" > "$work/second"
wait "$first" || true
if [ "$(cat "$work/first")" = 200 ] && grep -q '<Code>SlowDown</Code>' "$work/second"; then
  echo "ok   503 SlowDown beyond --slowdown-above"
else
  echo "FAIL 503 SlowDown beyond --slowdown-above: $(cat "$work/first") / $(head -c 200 "$work/second")"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "all checks passed" || { echo "$failures checks failed"; exit 1; }
