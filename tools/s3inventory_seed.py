#!/usr/bin/env python3
"""Writes an S3 Inventory report of a bucket into the S3 emulator's on-disk
store (tools/s3server), as Amazon S3 delivers one, without a server:

  DEST/PREFIX/SOURCE/CONFIG/YYYY-MM-DDTHH-MMZ/manifest.json (and manifest.checksum)
  DEST/PREFIX/SOURCE/CONFIG/data/<uuid>.csv.gz            (the report files)

The CSV files carry "Bucket","Key","Size","LastModifiedDate" (the manifest's
fileSchema says so), keys URL-encoded as S3 writes them: a space as '+',
everything but letters, digits, '/', '-', '_', '.', '*' as %XX of its UTF-8.

  s3inventory_seed.py DATA_DIR SOURCE [options]

By default the source bucket's objects are written too (the same keys), so
that a bucket whose report is refused can be listed instead. The emulator
cannot answer the inventory configuration call: --settings names the report's
location in a settings file of the program (merged into what it holds).

Faults: --corrupt-manifest (not JSON), --bad-checksum (the first file's MD5
does not match), --malformed-rows N (rows the reader must skip), --format ORC.
"""
import argparse
import datetime
import gzip
import hashlib
import io
import json
import os
import random
import sys
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import s3seed  # noqa: E402  (the emulator's store layout and its sample keys)

# Names a report must carry intact: spaces, '+', '%', quotes, unicode.
AWKWARD = [
    "awkward/quarterly report 2024.pdf",
    "awkward/c++ primer.pdf",
    "awkward/a+b=c.txt",
    "awkward/100% done.txt",
    "awkward/\"double quoted\" name.txt",
    "awkward/it's 'single' quoted.txt",
    "awkward/café menu.pdf",
    "awkward/日本語のファイル.txt",
    "awkward/ümlaut ñandú 🚀 rocket.txt",
    "awkward/comma, in name.csv",
]

# Rows a reader must skip and count: a column short, a size that is no
# number, a key whose escape is broken, and an unterminated quote.
MALFORMED = [
    '"{bucket}","malformed/short-row"\n',
    '"{bucket}","malformed/size-not-a-number.txt","many","2026-12-15T01:00:00.000Z"\n',
    '"{bucket}","malformed/bad%escape%zz.txt","12","2026-12-15T01:00:00.000Z"\n',
    '"{bucket}","malformed/unterminated,"12","2026-12-15T01:00:00.000Z"\n',
]


def encode_key(key):
    return urllib.parse.quote_plus(key, safe="/-_.*")


def put_bytes(data_dir, bucket, key, content, mtime=None):
    path = os.path.join(data_dir, bucket, key + "._S3rver_object")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)
    with open(path + ".md5", "w") as f:
        f.write(hashlib.md5(content).hexdigest())
    if mtime is not None:
        os.utime(path, (mtime, mtime))


def iso(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")


def csv_field(text):
    return '"' + text.replace('"', '""') + '"'


def report_files(source, objects, files, malformed):
    """The gzip CSV files of the report: `objects` [(key, size, mtime)]
    spread over `files` files, `malformed` bad rows among the first."""
    per_file = max(1, -(-len(objects) // max(1, files)))
    chunks = [objects[i:i + per_file] for i in range(0, len(objects), per_file)] or [[]]
    out = []
    for n, chunk in enumerate(chunks):
        text = io.StringIO()
        for key, size, mtime in chunk:
            text.write(",".join([csv_field(source), csv_field(encode_key(key)), csv_field(str(size)),
                                 csv_field(iso(mtime))]) + "\n")
        if n == 0:
            for i in range(malformed):
                text.write(MALFORMED[i % len(MALFORMED)].format(bucket=source))
        out.append(gzip.compress(text.getvalue().encode("utf-8"), compresslevel=6, mtime=0))
    return out


def merge_settings(path, source, location):
    settings = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            settings = json.load(f)
    settings.setdefault("buckets", {})[source] = location
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(settings, f, indent=2)
        f.write("\n")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("data_dir")
    parser.add_argument("source")
    parser.add_argument("--dest", default="inventory-reports", help="destination bucket")
    parser.add_argument("--prefix", default="inventory", help="destination prefix (no slashes at its ends)")
    parser.add_argument("--config-id", default="daily")
    parser.add_argument("--date", default="2026-12-15T01-00Z", help="the delivery folder, YYYY-MM-DDTHH-MMZ")
    parser.add_argument("--keys", type=int, default=200, help="generated keys, besides the awkward ones")
    parser.add_argument("--keys-file", help="the keys to report, one a line (instead of generated and awkward ones)")
    parser.add_argument("--files", type=int, default=3, help="report files the rows are spread over")
    parser.add_argument("--no-objects", action="store_true", help="write the report only")
    parser.add_argument("--corrupt-manifest", action="store_true")
    parser.add_argument("--bad-checksum", action="store_true")
    parser.add_argument("--malformed-rows", type=int, default=0)
    parser.add_argument("--format", default="CSV", help="the manifest's fileFormat")
    parser.add_argument("--settings", help="a settings file to name the report's location in")
    args = parser.parse_args(argv[1:])

    rng = random.Random(23)
    if args.keys_file:
        with open(args.keys_file, encoding="utf-8") as f:
            keys = [line.rstrip("\n") for line in f if line.rstrip("\n")]
    else:
        keys = s3seed.dated_keys(args.keys, rng) + AWKWARD
    base = 1_750_000_000
    objects = [(key, 1000 + n, base + n) for n, key in enumerate(keys)]
    if not args.no_objects:
        for key, _, mtime in objects:
            s3seed.put(args.data_dir, args.source, key, mtime)

    folder = f"{args.prefix}/{args.source}/{args.config_id}" if args.prefix else f"{args.source}/{args.config_id}"
    data = report_files(args.source, objects, args.files, args.malformed_rows)
    entries = []
    for n, content in enumerate(data):
        key = f"{folder}/data/{uuid.UUID(int=rng.getrandbits(128), version=4)}.csv.gz"
        put_bytes(args.data_dir, args.dest, key, content)
        md5 = hashlib.md5(content).hexdigest()
        if args.bad_checksum and n == 0:
            md5 = "0" * 32
        entries.append({"key": key, "size": len(content), "MD5checksum": md5})

    created = datetime.datetime.strptime(args.date, "%Y-%m-%dT%H-%MZ").replace(tzinfo=datetime.timezone.utc)
    manifest = {
        "sourceBucket": args.source,
        "destinationBucket": f"arn:aws:s3:::{args.dest}",
        "version": "2016-11-30",
        "creationTimestamp": str(int(created.timestamp()) * 1000),
        "fileFormat": args.format,
        "fileSchema": "Bucket, Key, Size, LastModifiedDate",
        "files": entries,
    }
    text = json.dumps(manifest, indent=2).encode("utf-8")
    if args.corrupt_manifest:
        text = text[: len(text) // 2]
    put_bytes(args.data_dir, args.dest, f"{folder}/{args.date}/manifest.json", text)
    put_bytes(args.data_dir, args.dest, f"{folder}/{args.date}/manifest.checksum",
              hashlib.md5(text).hexdigest().encode("ascii"))
    if args.settings:
        merge_settings(args.settings, args.source, f"s3://{args.dest}/{folder}/")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
