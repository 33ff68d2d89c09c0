#!/usr/bin/env python3
"""Compares, image by image, what velk.dll showed a host under Wine with what
`velk list --json` printed for the same file.

    compare.py WORK

WORK holds images/cases.txt and images/NAME.img (the writer's), json/NAME.json
and json/NAME.rc (the tool's output and exit code), json-exe/NAME.json and
json-exe/NAME.rc (velk.exe's under Wine, which must be the tool's apart from
`image`) and host.txt (the Windows host's). Prints one line per image and ends with "agreement: N passed, N failed".
"""
import json
import os
import sys

MIB = 1024 * 1024
# The texts velk.dll shows for a refused image; anything else is a system text.
FIXED_TEXTS = {"Not found boot error", "Wrong file size"}


def read_host(path):
    """The host's blocks by image path: boxes, dialog, rows, opened, first16."""
    blocks, block = {}, None
    with open(path, "rb") as f:
        for raw in f.read().split(b"\n"):
            fields = raw.decode("cp932", errors="replace").split("\t")
            tag = fields[0]
            if tag == "image":
                block = {"boxes": [], "dialog": None, "rows": [], "opened": False, "first16": None}
                blocks[fields[1]] = block
            elif block is None:
                continue
            elif tag == "box":
                block["boxes"].append(fields[1] if len(fields) > 1 else "")
            elif tag == "dialog":
                block["dialog"] = {"capacity": fields[1], "format": fields[2], "rows": int(fields[3])}
            elif tag == "row":
                block["rows"].append((fields[1:5], fields[5] if len(fields) > 5 else ""))
            elif tag == "opened":
                block["opened"] = fields[1] == "1"
            elif tag == "first16":
                block["first16"] = bytes.fromhex(fields[1])
            elif tag == "end":
                block = None
    return blocks


def file_bytes(path, offset, count=16):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(count)


def size_text(count):
    """The dialog's size column: Kbytes below 2,048 sectors, Mbytes from there on."""
    if count < 2048:
        return "%.1f Kbytes" % (count * 0.5)
    return "%.2f Mbytes" % (count / 2048)


# The hard-disk layouts of a PC's kind: the dialog's format label for each.
LAYOUT_LABELS = {"sunrise-ide": "Sunrise IDE", "nextor": "Nextor", "mbr": "MBR"}


def type_text(type_byte):
    """The dialog's type column for a partition type byte."""
    if type_byte == 0x01:
        return "FAT12"
    if type_byte in (0x04, 0x06, 0x0E):
        return "FAT16"
    if type_byte in (0x0B, 0x0C):
        return "FAT32"
    return "%02Xh" % type_byte


def compare(image, host, report, rc):
    """The differences between the host's block and the tool's report, as texts."""
    problems = []

    def expect(condition, text):
        if not condition:
            problems.append(text)

    if report.get("kind") == "volume":
        # A plain volume: the tool's own; velk.dll refuses it as it always has.
        expect(not host["opened"] and host["dialog"] is None,
               "velk.dll opened a plain volume or showed its dialog")
        expect(host["boxes"] in (["Not found boot error"], ["Wrong file size"]),
               "velk.dll's boxes for a plain volume: %s" % host["boxes"])
        expect(rc == 0 and report.get("recognised") is True, "velk exit code %d" % rc)
        expect(report["volume"]["offset"] == 0 and report["size"] == os.path.getsize(image),
               "velk's plain volume %s" % report)
        return problems

    recognised = host["opened"] or host["dialog"] is not None
    expect(report.get("recognised") is recognised,
           "recognised: velk.dll %s, velk %s" % (recognised, report.get("recognised")))
    expect(rc == (0 if report.get("recognised") else 1), "velk exit code %d" % rc)
    expect(report.get("size") == os.path.getsize(image), "size %s" % report.get("size"))
    expect(report.get("image") == image, "image %s" % report.get("image"))
    if problems:
        return problems

    if not recognised:
        boxes = host["boxes"]
        message = report.get("message")
        expect(len(boxes) == 1, "velk.dll showed %d boxes: %s" % (len(boxes), boxes))
        if boxes and (boxes[0] in FIXED_TEXTS or message in FIXED_TEXTS):
            expect(boxes[0] == message, "message: velk.dll [%s], velk [%s]" % (boxes[0], message))
        expect(bool(report.get("reason")), "no reason")
        return problems

    if report.get("kind") == "rom":
        offset = report["volume"]["offset"]
        expect(host["dialog"] is None, "velk.dll showed the partition dialog for a ROM image")
        expect(host["first16"] == file_bytes(image, offset),
               "bytes at device offset 0 %s, file at volume.offset %d %s"
               % (host["first16"] and host["first16"].hex(), offset, file_bytes(image, offset).hex()))
        return problems

    kind = report.get("kind")
    expect(kind == "mega-scsi" or kind in LAYOUT_LABELS, "kind %s" % kind)
    dialog = host["dialog"]
    if dialog is None:
        return problems + ["velk.dll showed no partition dialog"]
    partitions = report.get("partitions", [])
    expect(dialog["rows"] == len(partitions) == len(host["rows"]),
           "partitions: velk.dll %d rows, velk %d" % (dialog["rows"], len(partitions)))
    expect(dialog["capacity"] == "%d MB" % (report["size"] // MIB),
           "capacity: velk.dll [%s], velk size %d" % (dialog["capacity"], report["size"]))
    if kind in LAYOUT_LABELS:
        expect(dialog["format"] == LAYOUT_LABELS[kind] and "format" not in report,
               "format: velk.dll [%s], velk kind %s" % (dialog["format"], kind))
        expect(isinstance(report.get("notes"), list), "velk's notes %s" % report.get("notes"))
    else:
        pseudo = dialog["format"].startswith("v0.05")
        expect(report.get("format") == ("v0.05" if pseudo else "v0.02"),
               "format: velk.dll [%s], velk %s" % (dialog["format"], report.get("format")))
    for i, ((row, type_cell), p) in enumerate(zip(host["rows"], partitions)):
        want = ["%02X" % i, "%dsec" % p["start_sector"], "%dsec" % p["end_sector"],
                size_text(p["sector_count"])]
        expect(p["index"] == i and p["end_sector"] == p["start_sector"] + p["sector_count"] - 1
               and p["offset"] == p["start_sector"] * 512,
               "partition %d of velk inconsistent: %s" % (i, p))
        expect(row == want, "row %d: velk.dll %s, velk %s" % (i, row, want))
        if kind in LAYOUT_LABELS:
            expect(type_cell == type_text(p["type"]),
                   "row %d type: velk.dll [%s], velk %s" % (i, type_cell, p["type"]))
        else:
            expect(type_cell == "", "row %d: a fifth column [%s] in the MEGA-SCSI dialog"
                   % (i, type_cell))
    if partitions:
        offset = partitions[0]["offset"]
        expect(host["opened"], "velk.dll did not open row 0")
        expect(host["first16"] == file_bytes(image, offset),
               "bytes at device offset 0 %s, file at partitions[0].offset %d %s"
               % (host["first16"] and host["first16"].hex(), offset, file_bytes(image, offset).hex()))
    else:
        expect(not host["opened"], "velk.dll opened a disk without partitions")
    return problems


def compare_exe(image, report, rc, exe_report, exe_rc, windows_path):
    """The differences between velk.exe's report and the native tool's."""
    problems = []
    if exe_rc != rc:
        problems.append("velk.exe exit code %d, velk %d" % (exe_rc, rc))
    if exe_report.get("image") != windows_path:
        problems.append("velk.exe image %s" % exe_report.get("image"))
    mine = {k: v for k, v in report.items() if k != "image"}
    theirs = {k: v for k, v in exe_report.items() if k != "image"}
    if mine != theirs or list(mine) != list(theirs):
        for k in sorted(set(mine) | set(theirs)):
            if mine.get(k) != theirs.get(k):
                problems.append("velk.exe %s: %s, velk %s" % (k, json.dumps(theirs.get(k)),
                                                            json.dumps(mine.get(k))))
        if not problems:
            problems.append("velk.exe's keys in another order: %s" % list(theirs))
    return problems


def main():
    work = sys.argv[1]
    host = read_host(os.path.join(work, "host.txt"))
    windows = lambda p: "Z:" + p.replace("/", "\\")
    passed = failed = 0
    with open(os.path.join(work, "images", "cases.txt")) as f:
        cases = [line.rstrip("\n").split("\t", 1) for line in f if line.strip()]
    for name, what in cases:
        image = os.path.join(work, "images", name + ".img")
        problems = []
        block = host.get(windows(image))
        try:
            with open(os.path.join(work, "json", name + ".json")) as f:
                report = json.load(f)
            with open(os.path.join(work, "json", name + ".rc")) as f:
                rc = int(f.read())
        except (OSError, ValueError) as error:
            report, problems = None, ["velk's output: %s" % error]
        if block is None:
            problems.append("no output of the host for this image")
        if not problems:
            try:
                problems = compare(image, block, report, rc)
            except (KeyError, TypeError) as error:
                problems = ["velk's report lacks %s" % error]
        if not problems:
            try:
                with open(os.path.join(work, "json-exe", name + ".json")) as f:
                    exe_report = json.load(f)
                with open(os.path.join(work, "json-exe", name + ".rc")) as f:
                    exe_rc = int(f.read())
                problems = compare_exe(image, report, rc, exe_report, exe_rc, windows(image))
            except (OSError, ValueError) as error:
                problems = ["velk.exe's output: %s" % error]
        if problems:
            failed += 1
            print("  FAIL  %s (%s)" % (name, what))
            for p in problems:
                print("        " + p)
        else:
            passed += 1
            print("  ok    %s (%s)" % (name, what))
    print("agreement: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
