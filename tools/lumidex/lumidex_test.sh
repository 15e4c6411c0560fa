#!/usr/bin/env bash
# The lumidex tool end to end: create an index from the desktop program's
# schema, index documents (one malformed), inspect it, and the one-line errors
# with exit status 2 for what cannot be done.
# Usage: lumidex_test.sh LUMIDEX_BINARY SCHEMA_FILE README
set -u
lumidex=$1
schema=$2
readme=$3
work=$(mktemp -d)
lock_holder=""
cleanup() {
  if [[ -n $lock_holder ]]; then kill "$lock_holder" 2>/dev/null; wait "$lock_holder" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name" >&2
  fi
}
# expect_error NAME EXPECTED_TEXT COMMAND...: exit status 2 and one line on stderr.
expect_error() {
  local name=$1 text=$2
  shift 2
  "$@" >"$work/out" 2>"$work/err"
  local status=$?
  check "$name: exit status 2 (got $status)" test "$status" -eq 2
  check "$name: one line" test "$(wc -l <"$work/err")" -eq 1
  check "$name: says '$text' ($(cat "$work/err"))" grep -q -- "$text" "$work/err"
}

index="$work/index"
"$lumidex" create "$index" --schema "$schema"
check "create succeeds" test $? -eq 0
check "create writes meta.json" test -f "$index/meta.json"

cat >"$work/docs.jsonl" <<'DOCS'
{"name": "reports/2024/final-report.pdf", "size": "1024", "bucket": "acme-docs", "mod_time": "1700000000", "type": "pdf"}
{"name": "photos/cat.jpg", "size": "2048", "bucket": "acme-media", "mod_time": "1700000001.5", "type": "jpg"}
{"name": "broken
{"name": "notes.txt", "colour": "red"}

{"name": ["a.txt", "b.txt"], "bucket": "acme-docs"}
DOCS
"$lumidex" index "$index" --commit-every 2 --threads 1 <"$work/docs.jsonl" >"$work/out" 2>"$work/err"
status=$?
check "index with malformed lines exits 1 (got $status)" test $status -eq 1
check "malformed JSON names its line" grep -q "line 3 skipped: invalid JSON" "$work/err"
check "unknown field names its line" grep -q 'line 4 skipped: unknown field "colour"' "$work/err"
check "skipped count is printed" grep -q "2 malformed lines skipped" "$work/err"
check "documents count is printed" grep -q "^3 documents indexed" "$work/err"

# Adding keeps what the index held.
echo '{"name": "later.bin", "size": "1"}' | "$lumidex" index "$index" 2>"$work/err"
check "second index run succeeds" test $? -eq 0

"$lumidex" inspect "$index" --json >"$work/inspect.json"
check "inspect --json succeeds" test $? -eq 0
check "inspect counts 4 documents" grep -q '"num_docs": 4,' "$work/inspect.json"
check "inspect lists three segments" test "$(grep -c '"segment_id"' "$work/inspect.json")" -eq 3
# reports 2024 final report pdf photos cat jpg
check "inspect counts the terms of a field" grep -q '"terms": 8' "$work/inspect.json"
check "inspect lists file sizes" grep -q '\.store": [0-9]' "$work/inspect.json"
"$lumidex" inspect "$index" >"$work/inspect.txt"
check "inspect prints the opstamp" grep -q "^opstamp [0-9]" "$work/inspect.txt"
check "inspect prints the segments" grep -q "^3 segments, 4 documents" "$work/inspect.txt"

# Search: the hits in address order with their stored fields, then the count.
"$lumidex" search "$index" name 'rep.*' >"$work/search.txt"
check "search exits 0" test $? -eq 0
check "search finds the report" grep -q 'final-report.pdf' "$work/search.txt"
check "search prints the count" grep -q '^1 hits$' "$work/search.txt"
"$lumidex" search "$index" name '.*' --limit 2 --json >"$work/search.json" 2>"$work/search.err"
check "search --limit caps the hits" test "$(wc -l <"$work/search.json")" -eq 2
check "search --json prints JSON lines" grep -q '^{"score":1.0,"segment_ord":0,"doc_id":0,"doc":{' "$work/search.json"
check "search --json counts on stderr" grep -q '^2 hits$' "$work/search.err"
"$lumidex" search "$index" name 'zzzz.*' >"$work/search.txt"
check "search without hits" grep -q '^0 hits$' "$work/search.txt"
"$lumidex" search "$index" name '.*' --limit 1 --offset 1 --json >"$work/search.json" 2>/dev/null
check "search --offset skips the best hits" grep -q '^{"score":1.0,"segment_ord":0,"doc_id":1,' "$work/search.json"
check "search --offset keeps the limit" test "$(wc -l <"$work/search.json")" -eq 1
"$lumidex" search "$index" name '.*' --limit 1000000 --offset 1000000 >"$work/search.txt"
check "search takes the largest limit and offset ($(tail -n 1 "$work/search.txt"))" grep -q '^0 hits$' "$work/search.txt"
# A limit past what a search may hold (the largest one aborted the tool).
for limit in 0 1000001 18446744073709551615 18446744073709551616 -1 10x; do
  expect_error "--limit $limit" "--limit needs a number from 1 to 1000000" "$lumidex" search "$index" name a --limit "$limit"
done
for offset in 1000001 18446744073709551615 -1; do
  expect_error "--offset $offset" "--offset needs a number from 0 to 1000000" \
    "$lumidex" search "$index" name a --offset "$offset"
done
expect_error "invalid pattern" "invalid pattern '(rep'" "$lumidex" search "$index" name '(rep'
expect_error "unknown search field" "has no field 'nope'" "$lumidex" search "$index" nope 'a'

# Merging everything into one segment keeps every document and term.
"$lumidex" merge "$index" 2>"$work/err"
check "merge succeeds" test $? -eq 0
check "merge reports what it merged ($(cat "$work/err"))" grep -q "^3 segments merged into one of 4 documents" "$work/err"
"$lumidex" inspect "$index" --json >"$work/inspect.json"
check "merge leaves one segment" test "$(grep -c '"segment_id"' "$work/inspect.json")" -eq 1
check "merge keeps the documents" grep -q '"num_docs": 4,' "$work/inspect.json"
"$lumidex" search "$index" name 'rep.*' >"$work/search.txt"
check "search finds the report after the merge" grep -q 'final-report.pdf' "$work/search.txt"
"$lumidex" merge "$index" 2>"$work/err"
check "merging one segment does nothing" grep -q "^1 segment, nothing to merge" "$work/err"

# One commit per document: the eighth commit merges the eight segments, and
# index exits only once that merge has ended.
"$lumidex" create "$work/merged" --schema "$schema"
for i in $(seq 9); do echo "{\"name\": \"file-$i.txt\"}"; done |
  "$lumidex" index "$work/merged" --commit-every 1 --threads 1 2>"$work/err"
check "index with merges succeeds" test $? -eq 0
"$lumidex" inspect "$work/merged" >"$work/inspect.txt"
check "eight merged plus one: 2 segments ($(grep segments "$work/inspect.txt"))" \
  grep -q "^2 segments, 9 documents" "$work/inspect.txt"

# What cannot be done: one clear line, exit status 2.
expect_error "missing directory" "no such directory" "$lumidex" inspect "$work/missing"
mkdir "$work/empty"
expect_error "not an index" "is not an index" "$lumidex" index "$work/empty" </dev/null
echo 'not json' >"$work/bad_schema.json"
expect_error "invalid schema" "invalid schema" "$lumidex" create "$work/other" --schema "$work/bad_schema.json"
expect_error "missing schema file" "cannot read schema file" "$lumidex" create "$work/other" --schema "$work/nope.json"
expect_error "existing index" "Index already exists" "$lumidex" create "$index" --schema "$schema"
expect_error "unknown command" \
  "unknown command 'frobnicate' (commands: create, index, inspect, merge, search; --help for usage)" \
  "$lumidex" frobnicate
# Every command of the usage is in the README's section on the tool.
for command in $("$lumidex" --help | awk '$1 == "lumidex" { print $2 }'); do
  check "README shows 'lumidex $command'" grep -q "^    lumidex $command " "$readme"
done
expect_error "bad number" "--threads needs a positive number" "$lumidex" index "$index" --threads zero

# A writer held by another process: the index is locked.
flock "$index/.lumidex-writer.lock" sleep 30 &
lock_holder=$!
for _ in $(seq 50); do
  flock -n "$index/.lumidex-writer.lock" true 2>/dev/null || break
  sleep 0.1
done
expect_error "locked index" "Failed to acquire Lockfile" "$lumidex" index "$index" </dev/null

echo "$passed passed, $failed failed"
test "$failed" -eq 0
