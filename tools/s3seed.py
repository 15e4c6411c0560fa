#!/usr/bin/env python3
"""Seeds the S3 emulator's on-disk store (tools/s3server) without a server.

  s3seed.py DATA_DIR demo
      A few sample buckets: a few thousand keys in dated folders, and names
      with spaces, '#', '%', '+', unicode and one that looks like HTML.
  s3seed.py DATA_DIR generate --buckets N --keys K [--hostile]
      N buckets ("bench-0", ...) sharing K keys in dated folders, plus, with
      --hostile, a bucket "hostile" of awkward names. Prints nothing.

The store holds per key BUCKET/KEY._S3rver_object (the content) and
KEY._S3rver_object.md5 (its hex MD5); the file's mtime is the key's
LastModified. Keys are laid out so that no folder name is a prefix of a
sibling followed by a byte below '/', which the emulator's paging gets wrong,
and no path segment is longer than the emulator's file-name limit.
"""
import hashlib
import os
import random
import sys

CONTENT = b"x"
MD5 = hashlib.md5(CONTENT).hexdigest()

WORDS = ["report", "invoice", "backup", "photo", "summary", "budget", "draft", "notes", "export", "scan",
         "contract", "minutes", "payroll", "forecast", "diagram", "receipt", "archive", "log", "slides", "memo"]
EXTENSIONS = ["pdf", "csv", "txt", "jpg", "png", "json", "xlsx", "docx", "gz", "md"]

# Awkward names, each in a folder without sub-folders.
SPECIAL = [
    "misc/quarterly report 2024.pdf",
    "misc/read me first.txt",
    "misc/issue #42 notes.md",
    "misc/100% done.txt",
    "misc/c++ primer.pdf",
    "misc/a+b=c.txt",
    "misc/café menu.pdf",
    "misc/résumé final.docx",
    "misc/日本語のファイル.txt",
    "misc/Ünïcödé straße.csv",
    "misc/<img src=x onerror=alert(1)>.html",
]

HOSTILE = [
    "hostile/<script>alert('pwned')</script>.txt".replace("/script", "\u2215script"),
    "hostile/<b>bold</b>.html".replace("</b>", "<\u2215b>"),
    "hostile/\"double quoted\" name.txt",
    "hostile/it's 'single' quoted.txt",
    "hostile/tab\there.txt",
    "hostile/&amp; entity &lt;tag&gt;.txt",
    "hostile/ümlaut ñandú 🚀 rocket.txt",
]


def put(data_dir, bucket, key, mtime):
    path = os.path.join(data_dir, bucket, key + "._S3rver_object")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(CONTENT)
    with open(path + ".md5", "w") as f:
        f.write(MD5)
    os.utime(path, (mtime, mtime))


def dated_keys(count, rng, per_folder=100):
    """`count` keys YYYY/MM/DD/word-N.ext, about `per_folder` to a folder."""
    keys = []
    folder = 0
    while len(keys) < count:
        year = 2019 + folder // 365 % 7
        month = folder // 28 % 12 + 1
        day = folder % 28 + 1
        for i in range(min(per_folder, count - len(keys))):
            word = rng.choice(WORDS)
            keys.append(f"{year}/{month:02d}/{day:02d}/{word}-{folder}-{i}.{rng.choice(EXTENSIONS)}")
        folder += 1
    return keys


def long_key(length):
    """A key of `length` bytes made of segments of at most 200 bytes."""
    parts = []
    total = len("long/") + len("end.txt")
    while total < length:
        size = min(200, length - total - 1)
        if size <= 0:
            break
        parts.append("segment" + "x" * (size - 7) if size > 7 else "s" * size)
        total += size + 1
    key = "long/" + "/".join(parts) + "/end.txt"
    return key


def demo(data_dir):
    rng = random.Random(7)
    base = 1_700_000_000
    for bucket, count in [("acme-reports", 1800), ("acme-photos", 1200), ("acme-logs", 900)]:
        os.makedirs(os.path.join(data_dir, bucket), exist_ok=True)
        for n, key in enumerate(dated_keys(count, rng)):
            put(data_dir, bucket, key, base + n * 97)
    for n, key in enumerate(SPECIAL):
        put(data_dir, "acme-reports", key, base + n)
    os.makedirs(os.path.join(data_dir, "acme-empty"), exist_ok=True)


def generated_keys(buckets, keys):
    """{bucket: its keys} of `generate`, the same at every call."""
    rng = random.Random(11)
    per_bucket = [keys // buckets + (1 if i < keys % buckets else 0) for i in range(buckets)]
    return {f"bench-{i}": dated_keys(count, rng) for i, count in enumerate(per_bucket)}


def generate(data_dir, buckets, keys, hostile):
    base = 1_650_000_000
    for bucket, bucket_keys in generated_keys(buckets, keys).items():
        os.makedirs(os.path.join(data_dir, bucket), exist_ok=True)
        for n, key in enumerate(bucket_keys):
            put(data_dir, bucket, key, base + n)
    if hostile:
        for n, key in enumerate(HOSTILE + SPECIAL + [long_key(1000)]):
            put(data_dir, "hostile", key, base + n)


def main(argv):
    if len(argv) >= 3 and argv[2] == "demo":
        demo(argv[1])
        return 0
    if len(argv) >= 3 and argv[2] == "generate":
        args = argv[3:]
        opts = {"--buckets": 1, "--keys": 1000}
        hostile = "--hostile" in args
        args = [a for a in args if a != "--hostile"]
        for flag, value in zip(args[::2], args[1::2]):
            if flag not in opts:
                break
            opts[flag] = int(value)
        else:
            generate(argv[1], opts["--buckets"], opts["--keys"], hostile)
            return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
