# shellcheck shell=bash
# Sourced by tests/mount/run: volumes that tests/cli/damage.py damages (one
# finding each), and read-only images.
#   - damage to a chain or a folder: a read-write mount is refused (exit 1,
#     naming --read-only and velk check --repair); --read-only mounts, the
#     broken file answers EIO and the rest reads;
#   - lost clusters and FAT copies that differ, the first sound: a read-write
#     mount with a note; after a change and the unmount velk check is clean
#     but for the lost clusters;
#   - a read-only image mounts read-only, with a note, and refuses writes.

dmg_base=$work/damage-base.img
cp "$nx" "$dmg_base"
"$velk" format -p 0 --force "$dmg_base" >/dev/null
mkdir -p "$work/dmg/DIR"
random "$work/dmg/FILE1.TXT" 9000
random "$work/dmg/DIR/INNER.BIN" 3000
random "$work/dmg/OTHER.BIN" 5000
"$velk" put -p 0 "$dmg_base" "$work/dmg/FILE1.TXT" "$work/dmg/DIR" "$work/dmg/OTHER.BIN" / >/dev/null
dm=$work/dm

refused_rw_then_readonly() {  # ROW BROKEN: BROKEN (a path) answers EIO
  local img=$work/d-$1.img out
  cp "$dmg_base" "$img" && python3 "$root/tests/cli/damage.py" "$img" "$nx0" "$1" || return 1
  cp "$img" "$img.before"
  out=$(timeout 30 "$velk" mount -p 0 "$img" "$dm" 2>&1)
  local status=$?
  echo "$out"
  [ $status = 1 ] && [[ $out == *"mounts only with --read-only"* ]] &&
    [[ $out == *"velk check --repair"* ]] && ! mountpoint -q "$dm" || return 1
  mnt "$img" "$dm" -p 0 --read-only || return 1
  if [ -n "$2" ]; then
    python3 -c '
import errno, os, sys
try:
    os.listdir(sys.argv[1]) if os.path.isdir(sys.argv[1]) else open(sys.argv[1], "rb").read()
except OSError as e:
    sys.exit(0 if e.errno == errno.EIO else "%s, not EIO" % e)
sys.exit("read without an error")' "$dm/$2" || { umnt "$img" "$nx0" "$dm"; return 1; }
  fi
  cmp "$dm/OTHER.BIN" "$work/dmg/OTHER.BIN" && ls "$dm" >/dev/null &&
    ! touch "$dm/NEW.TXT" 2>/dev/null && umnt "$img" "$nx0" "$dm" && cmp "$img.before" "$img"
}
mkdir -p "$dm"
for row in chain-loop:FILE1.TXT link-out-of-range:FILE1.TXT chain-too-short:FILE1.TXT \
  shared-cluster: directory-loop:DIR/SELF; do
  broken=${row#*:}
  what=${broken:+"$broken answers EIO, "}
  check "damage ${row%%:*}: read-write refused; --read-only mounts, ${what}the rest reads, nothing written" \
    refused_rw_then_readonly "${row%%:*}" "$broken"
done

mounts_with_note() {  # ROW NOTE: a read-write mount that says NOTE, then a clean check
  local img=$work/d-$1.img
  cp "$dmg_base" "$img" && python3 "$root/tests/cli/damage.py" "$img" "$nx0" "$1" || return 1
  mnt "$img" "$dm" -p 0 || { cat "$dm.log"; return 1; }
  cat "$dm.log"
  grep -q "$2" "$dm.log" && cp "$work/small.bin" "$dm/ADDED.BIN" && umnt "$img" "$nx0" "$dm" &&
    "$velk" get -p 0 "$img" ADDED.BIN - | cmp - "$work/small.bin" &&
    "$velk" check --json -p 0 "$img" >"$work/dcheck.json"
  python3 -c '
import json, sys
j = json.load(open(sys.argv[1]))
kinds = {f["kind"] for f in j["findings"]}
assert kinds <= {"lost-clusters"}, j["findings"]
assert j["fat_copies"] in ("equal", "single"), j["fat_copies"]
' "$work/dcheck.json"
}
check "lost clusters: mounted read-write with a note" mounts_with_note lost-clusters "clusters are lost"
check "FAT copies that differ: mounted with a note, the first copied over the others by the first change" \
  mounts_with_note fat-copies "FAT copies differ"
check "an undelete snapshot: the same" mounts_with_note undelete-snapshot "FAT copies differ"
openmsx_fresh() {
  local img=$work/msx-fresh-1.img
  cp "$work/msx-fresh.img" "$img"
  mnt "$img" "$dm" -p 1 && cat "$dm.log" && grep -q "FAT copies differ" "$dm.log" &&
    mkdir "$dm/NEWDIR" && umnt "$img" "$msx1" "$dm" && "$velk" check -p 1 "$img"
}
check "openMSX's blank second FAT: mounted, the first write makes the copies one, check clean" openmsx_fresh

readonly_image() {
  local img=$work/ro/ro.img status
  mkdir -p "$work/ro"
  cp "$msx" "$work/ro.img"
  if [ "$(id -u)" = 0 ]; then
    # Root writes any file: a read-only file system of this run's own.
    mount -t tmpfs -o size=40m velk-ro "$work/ro" || return 1
    mounted+=("$work/ro")
    cp "$work/ro.img" "$img" && mount -o remount,ro "$work/ro" || return 1
  else
    cp "$work/ro.img" "$img" && chmod a-w "$img"
  fi
  mnt "$img" "$dm" -p 0 || { cat "$dm.log"; return 1; }
  cat "$dm.log"
  grep -q "opens read-only" "$dm.log" && cmp "$dm/HELLO.TXT" "$work/seed/HELLO.TXT" &&
    ! touch "$dm/NEW.TXT" 2>"$work/ro.err" && grep -q "Read-only file system" "$work/ro.err"
  status=$?
  umnt "$img" "$msx0" "$dm"
  if [ "$(id -u)" = 0 ]; then umount "$work/ro"; fi
  [ $status = 0 ]
}
check "a read-only image mounts read-only with a note; writes get EROFS" readonly_image
