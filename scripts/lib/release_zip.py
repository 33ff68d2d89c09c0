#!/usr/bin/env python3
"""Writes the release zip with the same bytes on every machine.

    release_zip.py OUT EPOCH NAME=FILE...

Entries go in the order given, without directory entries, every one dated
EPOCH (seconds, read in UTC), marked as written on Unix with mode 0644, and
deflated at level 9. Nothing of the machine (owner, time, time zone, umask)
reaches the archive.
"""
import sys
import time
import zipfile


def main(argv):
    if len(argv) < 4:
        sys.stderr.write("usage: release_zip.py OUT EPOCH NAME=FILE...\n")
        return 2
    out, epoch = argv[1], int(argv[2])
    # A zip date has two-second steps and starts in 1980.
    date = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(out, "w") as archive:
        for pair in argv[3:]:
            name, _, path = pair.partition("=")
            if not name or not path:
                sys.stderr.write("release_zip.py: not NAME=FILE: %s\n" % pair)
                return 2
            info = zipfile.ZipInfo(name, date_time=date)
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as source:
                archive.writestr(info, source.read(), compresslevel=9)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
