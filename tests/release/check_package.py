#!/usr/bin/env python3
"""Checks a release that scripts/package wrote.

    check_package.py DIST UNPACK_DIR EPOCH [TESTED_DLL]

DIST is the build/dist folder, UNPACK_DIR an empty folder to unpack the zip
into, EPOCH the time the package should carry. TESTED_DLL, when given, is the
velk.dll that the Wine suites ran (build/win32): the released one must hold the
same code and data. Prints one line per check and "N passed, N failed".
"""
import glob
import hashlib
import os
import re
import struct
import subprocess
import sys
import time
import zipfile
import zlib

TOOL = "i686-w64-mingw32-"
MAX_DLL_BYTES = 65536
INSIDE = ["velk.dll", "velk-probe.exe", "velk.exe", "README.txt", "README-ja.txt", "LICENSE",
          "include/velk_device.h"]
# The Windows user's READMEs in the tree, and what they may not name: the
# folders and files of a checkout, which the zip's user does not have.
READMES = {"README.txt": "docs/windows/README.txt", "README-ja.txt": "docs/windows/README-ja.txt"}
DEVELOPER_PATHS = re.compile(r"scripts[/\\]|tests[/\\]|tools[/\\]|build[/\\]|src[/\\]|docs[/\\]|"
                             r"README\.md|cmake ")
BOM = b"\xef\xbb\xbf"
# What velk.exe may import: libraries that every Windows has.
EXE_IMPORTS = {"kernel32.dll", "msvcrt.dll", "shell32.dll"}
# The folders of the two builds (scripts/check-reproducible); no output may name them.
BUILD_FOLDER_MARK = b"velk-reproducible."

results = []


def check(name, ok, detail=""):
    results.append(ok)
    print("[ %s ] %s%s" % ("PASS" if ok else "FAIL", name, "" if ok or not detail else ": " + detail))


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


# --- the PE headers, through small readers --------------------------------------------------
def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


def coff_header(image):
    """TimeDateStamp and NumberOfSymbols of a PE file."""
    pe = u32(image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        return None
    return {"time": u32(image, pe + 8), "symbols": u32(image, pe + 16)}


def pe_checksum(image):
    """The PE checksum of a file: its 16-bit words folded, the field itself left out, plus its size."""
    field = u32(image, 0x3C) + 24 + 64
    data = image[:field] + b"\0\0\0\0" + image[field + 4:] + b"\0" * (len(image) % 2)
    total = sum(struct.unpack("<%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF, u32(image, field)


def sections(image):
    """Name -> bytes of every section of a PE file, as far as its virtual size."""
    pe = u32(image, 0x3C)
    count, optional = u16(image, pe + 6), u16(image, pe + 20)
    strings = u32(image, pe + 12) + 18 * u32(image, pe + 16)
    found = {}
    for k in range(count):
        at = pe + 24 + optional + 40 * k
        name = image[at:at + 8].rstrip(b"\0").decode("ascii")
        if name.startswith("/"):  # a long name, in the string table
            start = strings + int(name[1:])
            name = image[start:image.index(b"\0", start)].decode("ascii")
        size, raw_size, raw_at = u32(image, at + 8), u32(image, at + 16), u32(image, at + 20)
        found[name] = image[raw_at:raw_at + min(size or raw_size, raw_size)]
    return found


def parse_sums(text):
    sums = {}
    for line in text.splitlines():
        m = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
        if not m:
            return None
        sums[m.group(2)] = m.group(1)
    return sums


def main(argv):
    if len(argv) not in (4, 5):
        sys.stderr.write(__doc__)
        return 2
    dist, unpack, epoch = argv[1], argv[2], int(argv[3])
    tested = argv[4] if len(argv) == 5 else None

    zips = glob.glob(os.path.join(dist, "velk-*-win32.zip"))
    check("one zip in " + dist, len(zips) == 1, str(zips))
    if len(zips) != 1:
        return 1
    folder = os.path.basename(zips[0])[:-len(".zip")]
    version = folder[len("velk-"):-len("-win32")]
    check("dist holds the zip, SHA256SUMS and velk.dll.debug",
          sorted(os.listdir(dist)) == sorted([folder + ".zip", "SHA256SUMS", "velk.dll.debug"]),
          str(sorted(os.listdir(dist))))

    # --- the zip -----------------------------------------------------------------------------
    with zipfile.ZipFile(zips[0]) as archive:
        infos = archive.infolist()
        names = [i.filename for i in infos]
        want = [folder + "/" + f for f in INSIDE + ["SHA256SUMS"]]
        check("the zip holds exactly its eight files, in order, in " + folder + "/",
              names == want, str(names))
        date = time.gmtime(epoch)[:6]
        date = date[:5] + (date[5] // 2 * 2,)
        check("every entry is dated from the last commit, mode 0644",
              all(i.date_time == date and i.external_attr >> 16 == 0o100644 for i in infos),
              str([(i.filename, i.date_time, oct(i.external_attr >> 16)) for i in infos]))
        archive.extractall(unpack)
    top = os.path.join(unpack, folder)
    dll_path = os.path.join(top, "velk.dll")
    probe_path = os.path.join(top, "velk-probe.exe")
    exe_path = os.path.join(top, "velk.exe")
    debug_path = os.path.join(dist, "velk.dll.debug")
    dll, probe, debug = read(dll_path), read(probe_path), read(debug_path)
    exe = read(exe_path)

    inner = parse_sums(read(os.path.join(top, "SHA256SUMS")).decode("ascii", "replace"))
    check("SHA256SUMS in the zip lists its seven files with their hashes",
          inner is not None and sorted(inner) == sorted(INSIDE) and
          all(inner[f] == sha256(read(os.path.join(top, f))) for f in INSIDE), str(inner))
    outer = parse_sums(read(os.path.join(dist, "SHA256SUMS")).decode("ascii", "replace"))
    check("SHA256SUMS beside the zip lists the zip and velk.dll.debug with their hashes",
          outer == {folder + ".zip": sha256(read(zips[0])), "velk.dll.debug": sha256(debug)},
          str(outer))
    check("LICENSE is the tree's", read(os.path.join(top, "LICENSE")) == read("LICENSE"))
    for name, source in READMES.items():
        text = read(os.path.join(top, name))
        body = text[len(BOM):]
        check(name + " begins with a UTF-8 byte order mark", text.startswith(BOM), repr(text[:8]))
        bare = [i for i, line in enumerate(body.split(b"\n")[:-1], 1) if not line.endswith(b"\r")]
        check(name + " ends every line in CRLF", body.endswith(b"\r\n") and not bare,
              "lines without CR: %s" % bare[:5])
        check(name + " is the tree's text", body == read(source).replace(b"\n", b"\r\n"))
        try:
            decoded = body.decode("utf-8")
        except UnicodeDecodeError as e:
            decoded = None
            check(name + " is UTF-8", False, str(e))
        if decoded is not None:
            found = DEVELOPER_PATHS.findall(decoded)
            check(name + " names no path of a checkout", not found, str(found))
    ja = read(os.path.join(top, "README-ja.txt")).decode("utf-8", "replace")
    check("README-ja.txt is in Japanese", sum(0x3040 <= ord(c) <= 0x30FF for c in ja) > 200)

    # --- the programs --------------------------------------------------------------------------
    check("velk.dll has at most %d bytes" % MAX_DLL_BYTES, len(dll) <= MAX_DLL_BYTES,
          "%d bytes" % len(dll))
    for name, path, image in [("velk.dll", dll_path, dll), ("velk-probe.exe", probe_path, probe),
                              ("velk.exe", exe_path, exe)]:
        header = coff_header(image)
        names = sorted(sections(image))
        check(name + " is stripped: no symbols, no debug sections",
              header is not None and header["symbols"] == 0 and
              not any(s.startswith(".debug") for s in names), "%s, sections %s" % (header, names))
        computed, stored = pe_checksum(image)
        check(name + "'s PE checksum is that of its bytes", computed == stored,
              "stored %08x, computed %08x" % (stored, computed))
        check(name + "'s PE time stamp is the last commit's",
              header is not None and header["time"] == epoch,
              "%s, want %d" % (header and header["time"], epoch))
    for name, image in [("velk.dll", dll), ("velk-probe.exe", probe), ("velk.exe", exe),
                        ("velk.dll.debug", debug)]:
        check(name + " names no folder of the build", BUILD_FOLDER_MARK not in image)
    imports = {m.lower() for m in re.findall(r"^\tDLL Name: (\S+)$",
                                               run(TOOL + "objdump", "-p", exe_path), re.M)}
    check("velk.exe imports system libraries only (%s)" % ", ".join(sorted(EXE_IMPORTS)),
          imports and imports <= EXE_IMPORTS, str(sorted(imports)))

    link = sections(dll).get(".gnu_debuglink")
    want_link = b"velk.dll.debug\0\0" + struct.pack("<I", zlib.crc32(debug))
    check("velk.dll's debug link names velk.dll.debug with its CRC", link == want_link,
          repr(link))

    # The debug information names our sources from the repository's root.
    info = run(TOOL + "objdump", "--dwarf=info", debug_path)
    units = re.findall(r"DW_TAG_compile_unit.*?DW_AT_name\s*:[^\n]*?: (\S+)\n(?:(?!DW_TAG).)*?"
                       r"DW_AT_comp_dir\s*:[^\n]*?: (\S+)\n", info, re.S)
    ours = [(n, d) for n, d in units if n.startswith(("src/", "tools/"))]
    check("velk.dll.debug names its sources relative to the repository",
          len(ours) >= 6 and all(d == "." or d.startswith("./") for _, d in ours) and
          not any(re.search(r"/(src|tools)/(plugin|device|image|ui|platform|probe)/", n)
                  for n, _ in units if n.startswith("/")),
          str(units))

    # A crash address in OpenDevice resolves to its source line.
    exports = run(TOOL + "objdump", "-p", dll_path)
    base = int(re.search(r"^ImageBase\s+([0-9a-f]+)", exports, re.M).group(1), 16)
    rva = re.search(r"\+base\[ *1\] ([0-9a-f]+) Export RVA", exports)
    where = ""
    if rva:
        address = "%#x" % (base + int(rva.group(1), 16) + 8)
        where = run(TOOL + "addr2line", "-f", "-e", debug_path, address).split()
    check("an address in OpenDevice resolves through velk.dll.debug",
          len(where) == 2 and where[0] == "OpenDevice" and
          re.fullmatch(r"(\./)?src/plugin/open_device\.cpp:\d+", where[1]) is not None, str(where))

    rc = run(TOOL + "windres", "-i", dll_path, "-O", "rc")
    check("velk.dll keeps its version resource, version " + version,
          re.search(r"FILEVERSION %s\b" % re.escape(version.replace(".", ", ")), rc) is not None and
          'VALUE "OriginalFilename", "velk.dll"' in rc and re.search(r"^\d+ DIALOG ", rc, re.M),
          rc[:400])

    if tested:
        # Section by section, as loaded; the export table's time stamp is the build's own.
        def loaded(image):
            found = {n: b for n, b in sections(image).items()
                     if not n.startswith(".debug") and n != ".gnu_debuglink"}
            if ".edata" in found:
                found[".edata"] = found[".edata"][:4] + b"\0" * 4 + found[".edata"][8:]
            return found
        ours, theirs = loaded(dll), loaded(read(tested))
        differ = sorted(n for n in set(ours) | set(theirs) if ours.get(n) != theirs.get(n))
        check("velk.dll holds the code and data of " + tested, not differ, "differ: %s" % differ)

    failed = results.count(False)
    print("package: %d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
