# shellcheck shell=bash
# Sourced by tests/mount/run: the mount killed by SIGKILL at its Nth write to
# the image (strace's injection), N spread over a long copy's writes. Each
# file of the copy is fsynced before the next begins; after the kill the
# volume, mounted again, must hold every file whose fsync had returned,
# whole, and the files that were there before the mount intact; velk check
# must find at most lost clusters and, killed between the writes of the two
# FAT copies, copies that differ while the first holds (as put leaves them).

copier='
import os, sys
mount, src, log = sys.argv[1:]
done = open(log, "a")
for name in sorted(os.listdir(src)):
    try:
        data = open(os.path.join(src, name), "rb").read()
        fd = os.open(os.path.join(mount, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        for at in range(0, len(data), 65536):
            os.write(fd, data[at:at + 65536])
        os.fsync(fd)
        os.close(fd)
    except OSError:
        break
    done.write(name + "\n")
    done.flush()
    os.fsync(done.fileno())
'
long=$work/long
mkdir -p "$long"
for i in $(seq 10 39); do random "$long/F$i.BIN" $(((i * 7919) % 120000 + 3000)); done
base=$work/kill-base.img
cp "$nx" "$base"
"$velk" format -p 0 --force "$base" >/dev/null
mkdir -p "$work/pre/PRE"
random "$work/pre/PRE1.BIN" 150000
random "$work/pre/PRE/PRE2.BIN" 5000
"$velk" put -p 0 "$base" "$work/pre/PRE1.BIN" "$work/pre/PRE" / >/dev/null

# killed_at N: one run killed at the Nth write; "writes N" when it ran to the end.
killed_at() {
  local n=$1 img=$work/kill.img dir=$work/km log=$work/kill.done
  cp "$base" "$img"
  : >"$log"
  mkdir -p "$dir"
  mounted+=("$dir")
  local inject=()
  [ "$n" -gt 0 ] && inject=(-e "inject=write:signal=KILL:when=$n")
  strace -f -qq -o "$work/kill.trace" -e trace=write "${inject[@]}" \
    "$velk" mount -f -p 0 "$img" "$dir" >"$work/kill.out" 2>&1 &
  local tracer=$!
  started+=("$tracer")
  wait_for 20 mountpoint -q "$dir" || { echo "no mount"; return 1; }
  timeout 60 python3 -c "$copier" "$dir" "$long" "$log"
  [ "$n" -gt 0 ] || timeout 20 fusermount3 -u "$dir"
  wait_exit "$tracer" 30 >/dev/null
  fusermount3 -uz "$dir" 2>/dev/null
  if [ "$n" = 0 ]; then
    echo "writes $(grep -c '^[0-9]* *write(' "$work/kill.trace")"
    return 0
  fi
  # What the volume holds now.
  "$velk" check --json -p 0 "$img" >"$work/kill.check" 2>&1
  python3 -c '
import json, sys
j = json.load(open(sys.argv[1]))
kinds = {f["kind"] for f in j["findings"]}
assert kinds <= {"lost-clusters", "fat-copies"}, j["findings"]
' "$work/kill.check" || return 1
  local f status=0
  mnt "$img" "$dir" -p 0 --read-only || { cat "$dir.log"; return 1; }
  for f in PRE1.BIN PRE/PRE2.BIN; do
    cmp "$dir/$f" "$work/pre/$f" || status=1
  done
  while read -r f; do
    cmp "$dir/$f" "$long/$f" || { echo "$f fsynced, not whole"; status=1; }
  done <"$log"
  umnt "$img" "$nx0" "$dir" || return 1
  [ $status = 0 ] || return 1
  echo "killed at write $n: $(wc -l <"$log") files fsynced and whole, check: $(python3 -c '
import json, sys
j = json.load(open(sys.argv[1]))
print(", ".join(f["kind"] for f in j["findings"]) or "clean")' "$work/kill.check")"
}
total=$(killed_at 0 | sed -n 's/^writes //p')
check "(a whole copy of 30 files makes ${total:-no} writes to the image)" [ "${total:-0}" -gt 30 ]
kills=0
kill_fails=0
if [ "${total:-0}" -gt 30 ]; then
  points=${VELK_MOUNT_KILLS:-16}
  for k in $(seq 1 "$points"); do
    n=$(((total * k) / (points + 1) + k % 3))
    if killed_at "$n" >>"$work/kills.log" 2>&1; then
      kills=$((kills + 1))
    else
      kill_fails=$((kill_fails + 1))
      echo "    killed at write $n:"
      tail -n 5 "$work/kills.log" | sed 's/^/      /'
    fi
  done
  sed 's/^/    /' "$work/kills.log" | grep "killed at" | head -n 40
fi
all_kills_held() { [ "$kill_fails" = 0 ] && [ "$kills" -gt 0 ]; }
check "SIGKILL at $kills of ${points:-0} points of the copy: fsynced files whole, before-files intact, at most lost clusters" \
  all_kills_held
