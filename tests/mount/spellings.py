#!/usr/bin/env python3
"""A change through one spelling of a name shows at once through another.

  spellings.py MOUNT      (a folder SP is made in MOUNT and removed after)

The kernel keeps each spelling of a name as an entry of its own and caches
its attributes: each row looks at an entry through its stored (upper case)
name, changes it through a lower-case one, and looks again at once. Exits 1
naming the rows that failed.
"""
import errno
import os
import shutil
import sys

m = os.path.join(sys.argv[1], "SP")


def up(name):
    return os.path.join(m, name.upper())


def low(name):
    return os.path.join(m, name.lower())


def make(name, size=10):
    with open(up(name), "wb") as f:
        f.write(b"x" * size)


def gone(path):
    try:
        os.stat(path)
    except FileNotFoundError:
        return True
    return False


def append(name, n):
    with open(low(name), "ab") as f:
        f.write(b"y" * n)


def ftruncate(name, size):
    with open(low(name), "r+b") as f:
        f.truncate(size)


def listed(name):
    os.listdir(m)  # the kernel takes the entries with their attributes
    return os.stat(up(name))


def created_read_only(name):
    os.close(os.open(low(name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444))


def mkdir_file(folder, name):
    os.mkdir(up(folder))
    make(os.path.join(folder, name))
    os.stat(up(os.path.join(folder, name)))


# (row, setup, change through the lower-case spelling, check through the upper case)
ROWS = [
    ("a write that grows the file", lambda: make("W.TXT"),
     lambda: append("w.txt", 100), lambda: os.stat(up("W.TXT")).st_size == 110),
    ("a write after a listing", lambda: (make("L.TXT"), listed("L.TXT")),
     lambda: append("l.txt", 5), lambda: os.stat(up("L.TXT")).st_size == 15),
    ("truncate by path", lambda: make("T.TXT"),
     lambda: os.truncate(low("t.txt"), 3), lambda: os.stat(up("T.TXT")).st_size == 3),
    ("ftruncate through a handle", lambda: make("F.TXT"),
     lambda: ftruncate("f.txt", 4), lambda: os.stat(up("F.TXT")).st_size == 4),
    ("chmod a-w", lambda: make("C.TXT"),
     lambda: os.chmod(low("c.txt"), 0o444), lambda: os.stat(up("C.TXT")).st_mode & 0o222 == 0),
    ("utime", lambda: make("U.TXT"),
     lambda: os.utime(low("u.txt"), (1000000000, 1000000000)),
     lambda: int(os.stat(up("U.TXT")).st_mtime) == 1000000000),
    ("unlink", lambda: make("D.TXT"),
     lambda: os.unlink(low("d.txt")), lambda: gone(up("D.TXT"))),
    ("rename", lambda: make("R.TXT"),
     lambda: os.rename(low("r.txt"), low("r2.txt")),
     lambda: gone(up("R.TXT")) and os.stat(up("R2.TXT")).st_size == 10),
    ("rename over a file", lambda: (make("O.TXT", 3), make("P.TXT", 7)),
     lambda: os.rename(low("o.txt"), low("p.txt")), lambda: os.stat(up("P.TXT")).st_size == 3),
    ("a folder renamed: its file's old path", lambda: mkdir_file("G", "IN.TXT"),
     lambda: os.rename(low("g"), low("h")),
     lambda: gone(up("G/IN.TXT")) and os.stat(up("H/IN.TXT")).st_size == 10),
    ("rmdir", lambda: os.mkdir(up("E")), lambda: os.rmdir(low("e")), lambda: gone(up("E"))),
    ("a file made without write bits, right after its close", lambda: None,
     lambda: created_read_only("n.txt"), lambda: os.stat(up("N.TXT")).st_mode & 0o222 == 0),
]

os.mkdir(m)
failed = []
try:
    for row, setup, change, looks_right in ROWS:
        try:
            setup()
            for name in os.listdir(m):  # every entry looked at through its stored name
                os.stat(os.path.join(m, name))
            change()
            if not looks_right():
                failed.append(row)
        except OSError as e:
            failed.append(f"{row}: {errno.errorcode.get(e.errno, e.errno)} {e.filename}")
finally:
    for name in os.listdir(m):
        p = os.path.join(m, name)
        os.chmod(p, 0o755 if os.path.isdir(p) else 0o644)
    shutil.rmtree(m)
for row in failed:
    print(f"spellings: {row}", file=sys.stderr)
sys.exit(1 if failed else 0)
