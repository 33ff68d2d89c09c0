#!/usr/bin/env python3
"""One damage to the FAT12 or FAT16 volume at OFFSET in IMAGE, in place.

    damage.py IMAGE OFFSET ROW

The volume holds (tests/cli/disks puts them there) FILE1.TXT of three
clusters or more, DIR/ with DIR/INNER.BIN, and free clusters after them.
ROW names one damage (`damage.py --rows` lists them); each changes the fewest
bytes that make it, so that a check finds that damage and no other.
"""
import struct
import sys

ROWS = [
    "bpb-cluster-size", "bpb-sector-count", "fat-copies", "undelete-snapshot",
    "chain-loop", "link-out-of-range", "link-to-free", "reserved-value",
    "shared-cluster", "chain-too-long", "chain-too-short", "lost-clusters",
    "directory-loop", "dot-entry", "dotdot-entry", "duplicate-name", "bad-name",
    "entry-to-free",
]


class Volume:
    def __init__(self, f, base):
        self.f, self.base = f, base
        b = self.read(0, 512)
        (self.spc, self.reserved, self.fats, self.root_entries, total16, _media,
         self.spf) = struct.unpack_from("<BHBHHBH", b, 13)
        self.total = total16 or struct.unpack_from("<I", b, 32)[0]
        self.root = self.reserved + self.fats * self.spf
        self.data = self.root + self.root_entries * 32 // 512
        self.clusters = (self.total - self.data) // self.spc
        self.fat16 = self.clusters >= 4085 and b[0x36:0x3B] == b"FAT16" or self.clusters > 4095
        self.dirty = 0x25 if b[0x26] == 0x29 else 0x26

    def read(self, at, n):
        self.f.seek(self.base + at)
        return self.f.read(n)

    def write(self, at, data):
        self.f.seek(self.base + at)
        self.f.write(data)

    def fat_at(self, copy):
        return (self.reserved + copy * self.spf) * 512

    def get(self, c, copy=0):
        if self.fat16:
            return struct.unpack("<H", self.read(self.fat_at(copy) + 2 * c, 2))[0]
        pair = struct.unpack("<H", self.read(self.fat_at(copy) + c + c // 2, 2))[0]
        return pair >> 4 if c & 1 else pair & 0xFFF

    def set(self, c, v, copies=None):
        for copy in copies if copies is not None else range(self.fats):
            at = self.fat_at(copy)
            if self.fat16:
                self.write(at + 2 * c, struct.pack("<H", v))
                continue
            o = at + c + c // 2
            pair = struct.unpack("<H", self.read(o, 2))[0]
            pair = (pair & 0x000F) | (v << 4) if c & 1 else (pair & 0xF000) | v
            self.write(o, struct.pack("<H", pair))

    def end(self):
        return 0xFFFF if self.fat16 else 0xFFF

    def chain(self, first):
        out, c = [], first
        while 2 <= c <= self.clusters + 1 and c not in out:
            out.append(c)
            c = self.get(c)
        return out

    def free_cluster(self, skip=0):
        for c in range(self.clusters + 1, 1, -1):
            if self.get(c) == 0:
                if skip == 0:
                    return c
                skip -= 1
        raise SystemExit("no free cluster")

    def cluster_at(self, c):
        return (self.data + (c - 2) * self.spc) * 512

    def root_entry(self, name):
        for i in range(self.root_entries):
            at = self.root * 512 + 32 * i
            if self.read(at, 11) == name:
                return at
        raise SystemExit("no %r in the root" % name)

    def free_root_slot(self):
        for i in range(self.root_entries):
            at = self.root * 512 + 32 * i
            if self.read(at, 1) in (b"\0", b"\xe5"):
                return at
        raise SystemExit("the root is full")

    def entry(self, at):
        e = self.read(at, 32)
        return struct.unpack_from("<H", e, 26)[0], struct.unpack_from("<I", e, 28)[0]

    def put_entry(self, at, name, attributes, cluster, size):
        self.write(at, name + bytes([attributes]) + bytes(14) + struct.pack("<HI", cluster, size))


def damage(v, row):
    file1 = v.root_entry(b"FILE1   TXT")
    first, size = v.entry(file1)
    chain = v.chain(first)
    folder = v.root_entry(b"DIR        ")
    dir_cluster, _ = v.entry(folder)
    dir_at = v.cluster_at(dir_cluster)
    per = v.spc * 512
    if row == "bpb-cluster-size":
        v.write(13, bytes([3]))
    elif row == "bpb-sector-count":
        total = v.total + 100
        if v.read(19, 2) != b"\0\0":
            v.write(19, struct.pack("<H", min(total, 0xFFFF)))
        else:
            v.write(32, struct.pack("<I", total))
    elif row in ("fat-copies", "undelete-snapshot"):
        v.set(v.free_cluster(), v.end(), copies=[v.fats - 1])
        if row == "undelete-snapshot":
            v.write(v.dirty, b"\xff")
    elif row == "chain-loop":
        v.set(chain[-1], chain[0])
    elif row == "link-out-of-range":
        v.set(chain[-1], v.clusters + 10)
    elif row == "link-to-free":
        v.set(chain[-1], v.free_cluster())
    elif row == "reserved-value":
        v.set(chain[1], 0xFFF7 if v.fat16 else 0xFF7)
        for c in chain[2:]:
            v.set(c, 0)
    elif row == "shared-cluster":
        v.put_entry(v.free_root_slot(), b"TWICE   BIN", 0x20, chain[1], per)
    elif row == "chain-too-long":
        v.write(file1 + 28, struct.pack("<I", 1))
    elif row == "chain-too-short":
        v.write(file1 + 28, struct.pack("<I", size + 2 * per))
    elif row == "lost-clusters":
        a, b = v.free_cluster(), v.free_cluster(1)
        v.set(b, a)
        v.set(a, v.end())
    elif row == "directory-loop":
        v.put_entry(dir_at + 32 * 3, b"SELF       ", 0x10, dir_cluster, 0)
    elif row == "dot-entry":
        v.write(dir_at + 26, struct.pack("<H", first))
    elif row == "dotdot-entry":
        v.write(dir_at + 32 + 26, struct.pack("<H", first))
    elif row == "duplicate-name":
        v.put_entry(v.free_root_slot(), b"FILE1   TXT", 0x20, 0, 0)
    elif row == "bad-name":
        v.put_entry(v.free_root_slot(), b"lower   TXT", 0x20, 0, 0)
    elif row == "entry-to-free":
        v.put_entry(v.free_root_slot(), b"FREE    BIN", 0x20, v.free_cluster(), 100)
    else:
        raise SystemExit("no row %r" % row)


def main():
    if sys.argv[1:] == ["--rows"]:
        print("\n".join(ROWS))
        return
    image, offset, row = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(image, "r+b") as f:
        damage(Volume(f, offset), row)


if __name__ == "__main__":
    main()
