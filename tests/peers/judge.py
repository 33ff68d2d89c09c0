#!/usr/bin/env python3
"""Readings of images and listings for tests/peers/run, done without velk:
   judge.py same-tree EXPECTED GOT [--fold-case] [--mtime]
       the folders hold the same names (case folded with --fold-case) and the
       same bytes; with --mtime every file of GOT carries the time stamp of its
       twin in EXPECTED as a FAT entry holds it (rounded down to 2 seconds)
   judge.py openmsx-dir FILE     openMSX 18's `diskmanipulator dir` output as
       "name size" lines (size "<DIR>" for a folder), without . and ..
   judge.py velk-dir FILE        the same lines from `velk dir --json`, sizes
       modulo 4 MiB as openMSX gives them
   judge.py fat IMAGE OFFSET     the volume's FAT, read from its BPB: prints
       "clusters N free F high H copies same|differ", where F counts the free
       clusters that may be allocated (numbered below 0xFF7, or 0xFFF7 for
       FAT16) and H the non-zero entries numbered 0xFF7 (0xFFF7) and above;
       the type is the one MSX-DOS 2 and Nextor choose
   judge.py fsck-at-most-unreferenced LOG
       the output of `fsck.fat -n` reports nothing but clusters that no file
       references
Differences go to standard output; the exit status is 1 when there are any.
"""
import json
import os
import re
import struct
import sys


def fail(lines):
    for line in lines:
        print(line)
    sys.exit(1 if lines else 0)


def walk(top, fold):
    out = {}
    for base, dirs, files in os.walk(top):
        rel = os.path.relpath(base, top)
        for d in dirs:
            key = os.path.normpath(os.path.join(rel, d))
            out[key.lower() if fold else key] = (os.path.join(base, d), True)
        for f in files:
            key = os.path.normpath(os.path.join(rel, f))
            out[key.lower() if fold else key] = (os.path.join(base, f), False)
    return out


def same_tree(expected, got, fold, mtime):
    want, have = walk(expected, fold), walk(got, fold)
    problems = []
    for key in sorted(set(want) - set(have)):
        problems.append("missing: %s" % key)
    for key in sorted(set(have) - set(want)):
        problems.append("not expected: %s" % key)
    for key in sorted(set(want) & set(have)):
        (a, a_dir), (b, b_dir) = want[key], have[key]
        if a_dir != b_dir:
            problems.append("%s: a folder on one side only" % key)
            continue
        if a_dir:
            continue
        with open(a, "rb") as fa, open(b, "rb") as fb:
            da, db = fa.read(), fb.read()
        if da != db:
            at = next((i for i, (x, y) in enumerate(zip(da, db)) if x != y), min(len(da), len(db)))
            problems.append("%s: %d bytes expected, %d got, first difference at byte %d"
                            % (key, len(da), len(db), at))
        if mtime:
            stamp = int(os.stat(a).st_mtime) & ~1
            got_stamp = int(os.stat(b).st_mtime)
            if got_stamp != stamp:
                problems.append("%s: modified %d expected (local %s), %d got"
                                % (key, stamp, os.environ.get("TZ", ""), got_stamp))
    fail(problems)


def shown(name):
    # Tcl decodes a name's bytes as UTF-8 where they happen to be valid and as
    # Latin-1 elsewhere, which cannot be undone: names outside ASCII are
    # compared as a mark alone (export gives their bytes exactly).
    return name if name.isascii() else "<not ASCII>"


def openmsx_dir(path):
    # openMSX 18 prints each entry as a name padded to 13 columns, 5 attribute
    # letters, two spaces and a number, with nothing between entries; the
    # number is the size times 1024 in 32 bits (measured here), so it gives
    # the size modulo 4 MiB. The names used in these tests start with a letter.
    text = open(path, encoding="utf-8").read()
    rows = re.findall(r"(.+?) *([d-][-a-z]{4})  (\d+)", text)
    if "".join(re.findall(r".+? *[d-][-a-z]{4}  \d+", text)) != text:
        print("openMSX's listing not understood: %r" % text)
        sys.exit(1)
    for name, attributes, size in rows:
        if name in (".", ".."):
            continue
        print(shown(name.lower()), "<DIR>" if attributes[0] == "d" else int(size) // 1024)


FOUR_MIB = 4 << 20


def velk_dir(path):
    for e in json.load(open(path))["entries"]:
        # Modulo 4 MiB, as openMSX's listing gives it.
        print(shown(e["name"].lower()), "<DIR>" if e["directory"] else e["size"] % FOUR_MIB)


def fat(image, offset):
    with open(image, "rb") as f:
        f.seek(offset)
        boot = f.read(512)
        bps, spc, reserved, fats, roots, total16, _media, per_fat = struct.unpack_from("<HBHBHHBH", boot, 11)
        total = total16 or struct.unpack_from("<I", boot, 32)[0]
        data = reserved + fats * per_fat + (roots * 32 + bps - 1) // bps
        clusters = (total - data) // spc
        fat16 = clusters >= 4096 or (clusters >= 4085 and boot[0x36:0x3B] == b"FAT16")
        copies = []
        for k in range(fats):
            f.seek(offset + (reserved + k * per_fat) * bps)
            copies.append(f.read(per_fat * bps))
    table = copies[0]

    def entry(n):
        if fat16:
            return struct.unpack_from("<H", table, 2 * n)[0]
        v = struct.unpack_from("<H", table, n * 3 // 2)[0]
        return v >> 4 if n & 1 else v & 0xFFF

    last = clusters + 1
    bad = 0xFFF7 if fat16 else 0xFF7
    free = sum(1 for n in range(2, min(last, bad - 1) + 1) if entry(n) == 0)
    high = sum(1 for n in range(bad, last + 1) if entry(n) != 0)
    same = all(c == copies[0] for c in copies)
    print("clusters %d free %d high %d copies %s" % (clusters, free, high, "same" if same else "differ"))


def fsck_at_most_unreferenced(path):
    # Between the writes of two FAT copies they differ; the first holds.
    allowed = (r"fsck\.fat \d.*", r"FATs differ but appear to be intact\.", r"  Using first FAT\.",
               r"Reclaimed \d+ unused clusters? \(\d+ bytes\)\.",
               r"Leaving filesystem unchanged\.", r".*: \d+ files, \d+/\d+ clusters", r"")
    fail(["fsck.fat reports: " + line for line in open(path).read().splitlines()
          if not any(re.fullmatch(a, line) for a in allowed)])


def main(argv):
    what = argv[1]
    if what == "same-tree":
        same_tree(argv[2], argv[3], "--fold-case" in argv, "--mtime" in argv)
    elif what == "openmsx-dir":
        openmsx_dir(argv[2])
    elif what == "velk-dir":
        velk_dir(argv[2])
    elif what == "fat":
        fat(argv[2], int(argv[3]))
    elif what == "fsck-at-most-unreferenced":
        fsck_at_most_unreferenced(argv[2])
    else:
        print(__doc__)
        sys.exit(2)


main(sys.argv)
