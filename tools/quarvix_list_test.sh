#!/usr/bin/env bash
# quarvix-list against s3rver on a free loopback port: records on stdout, the
# resolved settings on stderr, and no key or secret anywhere.
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/data/photos/2021" "$work/data/empty"
printf x > "$work/data/photos/2021/beach day.jpg._S3rver_object"
printf 9dd4e461268c8034f5c8564e155c67a6 > "$work/data/photos/2021/beach day.jpg._S3rver_object.md5"
touch -d @1700000000 "$work/data/photos/2021/beach day.jpg._S3rver_object"

node --openssl-legacy-provider "$here/s3server/node_modules/s3rver/bin/s3rver.js" -d "$work/data" \
  -a 127.0.0.1 -p 0 --no-vhost-buckets --silent > "$work/s3rver.log" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q 'listening on' "$work/s3rver.log" && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/s3rver.log"; exit 1; }
  sleep 0.1
done
port=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$work/s3rver.log" | grep -o '[0-9]*$')

cat > "$work/credentials" <<CREDS
[emulator]
aws_access_key_id = S3RVER
aws_secret_access_key = S3RVER
CREDS
cat > "$work/config" <<CONF
[profile emulator]
region = eu-west-3
endpoint_url = http://127.0.0.1:$port
CONF
export AWS_SHARED_CREDENTIALS_FILE=$work/credentials AWS_CONFIG_FILE=$work/config
export HTTPS_PROXY=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 NO_PROXY=127.0.0.1,localhost
unset AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_REGION AWS_DEFAULT_REGION AWS_ENDPOINT_URL AWS_ENDPOINT_URL_S3

"$tool" --profile emulator > "$work/out" 2> "$work/err"
expected='{"name":"empty","bucket":"empty","ftype":"bucket","mod_time":'
grep -q "^$expected" "$work/out" || { echo "no empty bucket record"; cat "$work/out"; exit 1; }
grep -qx '{"name":"2021/beach day.jpg","bucket":"photos","ftype":"object","mod_time":1700000000}' "$work/out" \
  || { echo "no object record"; cat "$work/out"; exit 1; }
[ "$(wc -l < "$work/out")" -eq 3 ] || { echo "expected 3 records"; cat "$work/out"; exit 1; }
grep -qx 'region: eu-west-3' "$work/err" || { cat "$work/err"; exit 1; }
grep -qx "endpoint: http://127.0.0.1:$port" "$work/err" || { cat "$work/err"; exit 1; }
grep -qx 'addressing style: auto' "$work/err" || { cat "$work/err"; exit 1; }
if grep -q S3RVER "$work/out" "$work/err"; then echo "a key was printed"; exit 1; fi

"$tool" --profile emulator photos > "$work/out" 2> "$work/err"
[ "$(wc -l < "$work/out")" -eq 1 ] || { cat "$work/out"; exit 1; }
if "$tool" --profile emulator no-such-bucket > "$work/out" 2> "$work/err"; then
  echo "an unknown bucket succeeded"; exit 1
fi
grep -q 'NoSuchBucket' "$work/err" || { cat "$work/err"; exit 1; }
echo "quarvix-list: ok"
