#!/usr/bin/env python3
"""Who holds the volume lock of IMAGE's volume at OFFSET, as velk takes it.

    holder.py IMAGE OFFSET      prints "free", or "held PID" (0 when unnamed)

Asks with F_OFD_GETLK and takes nothing: a test waits with it for a mount's
process to let its volume go.
"""
import fcntl
import os
import struct
import sys

F_OFD_GETLK = 36
FLOCK = "hhqqi4x"


def other_lock(fd, start, length):
    got = fcntl.fcntl(fd, F_OFD_GETLK, struct.pack(FLOCK, fcntl.F_WRLCK, 0, start, length, 0))
    kind, _, at, _, _ = struct.unpack(FLOCK, got)
    return None if kind == fcntl.F_UNLCK else at


def main():
    image, offset = sys.argv[1], int(sys.argv[2])
    fd = os.open(image, os.O_RDONLY)
    if other_lock(fd, offset, 1) is None:
        print("free")
        return
    base = (1 << 62) + (offset // 512) * (1 << 22)
    at = other_lock(fd, base, 1 << 22)
    print("held %d" % (0 if at is None else at - base))


main()
