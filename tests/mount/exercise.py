#!/usr/bin/env python3
"""Differential exerciser of a velk mount against a host folder as the model.

  exercise.py run MOUNT MODEL SEED OPS    seeded random operations on both,
                                          each outcome (success or errno) and
                                          the entries it touched compared after
                                          every step, the whole tree every 50
  exercise.py compare MOUNT MODEL         the whole trees compared once

The model is a host folder: names are kept as the volume stores them (upper
case), while the mount is often asked in lower or mixed case, as MSX-DOS
matches without regard to case. The host's root ignores permissions, so the
read-only attribute is modelled: a write, truncation, unlink or rename of a
read-only file is expected to fail with EACCES and leave both sides as they
were. Modification times are compared where the exerciser set them (utimens)
and nothing changed the entry since. Prints a line of operation counts and
exits 1 at the first difference, naming the step and the operation.
"""
import errno
import hashlib
import json
import os
import random
import stat
import sys
import time

FULL_EVERY = int(os.environ.get("EXERCISE_FULL_EVERY", 50))
NAME_CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-$#!"
EXTS = ["", "TXT", "BIN", "DAT", "C", "MS"]


class Different(Exception):
    pass


def folded_variant(rng, name):
    """The same name as the volume matches it, in another case."""
    pick = rng.random()
    if pick < 0.4:
        return name
    if pick < 0.7:
        return name.lower()
    return "".join(c.lower() if rng.random() < 0.5 else c for c in name)


def outcome(fn):
    try:
        fn()
        return 0
    except OSError as e:
        return e.errno


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            b = f.read(1 << 20)
            if not b:
                break
            h.update(b)
    return h.hexdigest()


def snapshot(root, ro_model=None, times=None):
    """path -> (kind, size, sha, read-only, mtime-or-None) for every entry."""
    out = {}
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        for name in dirs + files:
            full = os.path.join(folder, name)
            rel = os.path.normpath(os.path.join(rel_folder, name))
            st = os.lstat(full)
            if stat.S_ISDIR(st.st_mode):
                entry = ["dir", 0, None]
            else:
                entry = ["file", st.st_size, digest(full)]
            if ro_model is None:
                ro = not (st.st_mode & stat.S_IWUSR)
            else:
                ro = rel in ro_model
            entry.append(ro)
            if times is not None and rel in times:
                entry.append(int(st.st_mtime) if ro_model is None else times[rel])
            out[rel] = entry
    return out


class Exerciser:
    def __init__(self, mount, model, seed, max_file, max_total):
        self.mount = mount
        self.model = model
        self.rng = random.Random(seed)
        self.max_file = max_file
        self.max_total = max_total
        self.readonly = set()  # model paths (relative) with the read-only attribute
        self.times = {}        # model path -> mtime the exerciser set
        self.counts = {}
        self.step = 0

    # --- the model's view ---------------------------------------------------------
    def entries(self):
        files, dirs = [], [""]
        for folder, ds, fs in os.walk(self.model):
            rel = os.path.relpath(folder, self.model)
            rel = "" if rel == "." else rel
            for d in ds:
                dirs.append(os.path.join(rel, d))
            for f in fs:
                files.append(os.path.join(rel, f))
        return sorted(files), sorted(dirs)

    def total(self):
        files, _ = self.entries()
        return sum(os.path.getsize(os.path.join(self.model, f)) for f in files)

    def on_mount(self, rel):
        """The mount's path for a model path, in a case the volume matches."""
        if rel == "":
            return self.mount
        parts = [folded_variant(self.rng, p) for p in rel.split("/")]
        return os.path.join(self.mount, *parts)

    def new_name(self, folder):
        for _ in range(50):
            base = "".join(self.rng.choice(NAME_CHARS) for _ in range(self.rng.randint(1, 8)))
            ext = self.rng.choice(EXTS)
            name = base + ("." + ext if ext else "")
            if not os.path.exists(os.path.join(self.model, folder, name)):
                return name
        return None

    # --- one step ---------------------------------------------------------------
    def both(self, what, on_mount, on_model, touched):
        got = outcome(on_mount)
        want = outcome(on_model)
        self.counts[what] = self.counts.get(what, 0) + 1
        if got != want:
            raise Different("%s: the mount gave %s, the model %s" % (
                what, errno.errorcode.get(got, got) if got else "success",
                errno.errorcode.get(want, want) if want else "success"))
        for rel in touched:
            self.compare_entry(rel)

    def refused_readonly(self, what, on_mount, also=()):
        """EACCES, or one of `also`: what the host refuses the request for besides."""
        got = outcome(on_mount)
        self.counts[what + " (read-only)"] = self.counts.get(what + " (read-only)", 0) + 1
        if got != errno.EACCES and got not in also:
            raise Different("%s of a read-only file: the mount gave %s, not EACCES" % (
                what, errno.errorcode.get(got, got) if got else "success"))

    def rename_refusal(self, src, dst):
        """The errnos the host may give a rename of src onto dst regardless
        of attributes (none when it would succeed)."""
        a, b = os.path.join(self.model, src), os.path.join(self.model, dst)
        if (dst + "/").startswith(src + "/") or (src + "/").startswith(dst + "/"):
            # Spelt in other cases, the kernel may answer for the types first.
            return (errno.EINVAL, errno.ENOTEMPTY, errno.ENOTDIR, errno.EISDIR)
        if not os.path.lexists(b):
            return ()
        if os.path.isdir(a) and not os.path.isdir(b):
            return (errno.ENOTDIR,)
        if not os.path.isdir(a) and os.path.isdir(b):
            return (errno.EISDIR,)
        if os.path.isdir(b) and os.listdir(b):
            return (errno.ENOTEMPTY,)
        return ()

    def compare_entry(self, rel):
        """One entry and its folder's listing, on both sides."""
        folder = os.path.dirname(rel)
        m = sorted(os.listdir(os.path.join(self.mount, folder)))
        d = sorted(os.listdir(os.path.join(self.model, folder)))
        if m != d:
            raise Different("the folder /%s lists %s on the mount, %s in the model" % (folder, m, d))
        path_m = os.path.join(self.mount, rel)
        path_d = os.path.join(self.model, rel)
        if not os.path.lexists(path_d):
            if os.path.lexists(path_m):
                raise Different("/%s is on the mount, not in the model" % rel)
            return
        sm, sd = os.stat(path_m), os.stat(path_d)
        if stat.S_ISDIR(sm.st_mode) != stat.S_ISDIR(sd.st_mode):
            raise Different("/%s: a folder on one side only" % rel)
        if not stat.S_ISDIR(sd.st_mode):
            if sm.st_size != sd.st_size:
                raise Different("/%s: %d bytes on the mount, %d in the model" % (rel, sm.st_size, sd.st_size))
            if digest(path_m) != digest(path_d):
                raise Different("/%s: other bytes on the mount" % rel)
        if (not (sm.st_mode & stat.S_IWUSR)) != (rel in self.readonly):
            raise Different("/%s: mode %o on the mount, read-only %s in the model" % (
                rel, sm.st_mode, rel in self.readonly))
        if rel in self.times and int(sm.st_mtime) != self.times[rel]:
            raise Different("/%s: mtime %d on the mount, %d set" % (rel, sm.st_mtime, self.times[rel]))

    def compare_all(self):
        got = snapshot(self.mount, None, self.times)
        want = snapshot(self.model, self.readonly, self.times)
        if got != want:
            only_m = sorted(set(got) - set(want))
            only_d = sorted(set(want) - set(got))
            differ = sorted(k for k in set(got) & set(want) if got[k] != want[k])
            raise Different("trees differ: only on the mount %s, only in the model %s, "
                            "different %s" % (only_m[:5], only_d[:5],
                                              [(k, got[k], want[k]) for k in differ[:3]]))

    def forget_under(self, rel):
        for s in (self.readonly, self.times):
            for k in list(s):
                if k == rel or k.startswith(rel + "/"):
                    s.discard(k) if isinstance(s, set) else s.pop(k)

    def moved(self, src, dst):
        for k in list(self.readonly):
            if k == src or k.startswith(src + "/"):
                self.readonly.discard(k)
                self.readonly.add(dst + k[len(src):])
        for k in list(self.times):
            if k == src or k.startswith(src + "/"):
                self.times[dst + k[len(src):]] = self.times.pop(k)

    def changed_folder(self, rel):
        self.times.pop(os.path.dirname(rel), None)

    def one(self):
        files, dirs = self.entries()
        rng = self.rng
        ops = ["create"] * 4 + ["write"] * 6 + ["truncate"] * 2 + ["rename"] * 3 + \
              ["unlink"] * 2 + ["mkdir"] * 2 + ["rmdir"] * 1 + ["utimens"] * 2 + ["chmod"] * 2
        op = rng.choice(ops)
        if op in ("write", "truncate", "unlink", "chmod") and not files:
            op = "create"
        if op == "create":
            folder = rng.choice(dirs)
            name = self.new_name(folder)
            if name is None:
                return
            rel = os.path.join(folder, name)
            data = os.urandom(rng.choice([0, rng.randint(1, 4096), rng.randint(1, self.max_file)]))
            if self.total() + len(data) > self.max_total:
                data = b""

            def make(root, p):
                def f():
                    with open(p, "wb") as h:
                        h.write(data)
                return f
            self.changed_folder(rel)
            self.both("create", make(self.mount, self.on_mount(rel)),
                      make(self.model, os.path.join(self.model, rel)), [rel])
        elif op == "write":
            rel = rng.choice(files)
            size = os.path.getsize(os.path.join(self.model, rel))
            offset = rng.randint(0, size + rng.choice([0, 0, 1, 5000]))
            n = rng.choice([1, rng.randint(1, 3000), rng.randint(1, self.max_file // 2)])
            if offset + n > self.max_file or self.total() + offset + n - size > self.max_total:
                offset, n = 0, min(size, 100)
            data = os.urandom(n)

            def put(p):
                def f():
                    fd = os.open(p, os.O_WRONLY)
                    try:
                        os.pwrite(fd, data, offset)
                    finally:
                        os.close(fd)
                return f
            if rel in self.readonly:
                self.refused_readonly("write", put(self.on_mount(rel)))
                self.compare_entry(rel)
                return
            self.times.pop(rel, None)
            self.both("write", put(self.on_mount(rel)), put(os.path.join(self.model, rel)), [rel])
        elif op == "truncate":
            rel = rng.choice(files)
            size = os.path.getsize(os.path.join(self.model, rel))
            new = rng.choice([0, rng.randint(0, size + 1), rng.randint(0, self.max_file)])
            if self.total() + new - size > self.max_total:
                new = 0

            def cut(p):
                return lambda: os.truncate(p, new)
            if rel in self.readonly:
                self.refused_readonly("truncate", cut(self.on_mount(rel)))
                self.compare_entry(rel)
                return
            self.times.pop(rel, None)
            self.both("truncate", cut(self.on_mount(rel)), cut(os.path.join(self.model, rel)), [rel])
        elif op == "rename":
            candidates = files + dirs[1:]
            if not candidates:
                return
            src = rng.choice(candidates)
            folder = rng.choice(dirs)
            if rng.random() < 0.3 and files:
                dst = rng.choice(files + dirs[1:])  # onto an existing entry
            else:
                name = self.new_name(folder)
                if name is None:
                    return
                dst = os.path.join(folder, name)
            if dst == src:
                return

            def move(root, a, b):
                return lambda: os.rename(a, b)
            if src in self.readonly or dst in self.readonly:
                self.refused_readonly("rename", move(None, self.on_mount(src), self.on_mount(dst)),
                                      self.rename_refusal(src, dst))
                self.compare_entry(src)
                self.compare_entry(dst)
                return
            before = os.path.lexists(os.path.join(self.model, dst))
            got = outcome(move(None, self.on_mount(src), self.on_mount(dst)))
            want = outcome(move(None, os.path.join(self.model, src), os.path.join(self.model, dst)))
            self.counts["rename"] = self.counts.get("rename", 0) + 1
            # One entry inside the other, spelt in other cases: the kernel
            # sees no relation between the names and may refuse for the types
            # first, where a case-sensitive file system says EINVAL or
            # ENOTEMPTY. Refused either way is the same outcome.
            related = (dst + "/").startswith(src + "/") or (src + "/").startswith(dst + "/")
            kinds = {errno.EINVAL, errno.ENOTEMPTY, errno.ENOTDIR, errno.EISDIR}
            if related and got in kinds and want in kinds:
                got = want
            if got != want:
                raise Different("rename /%s to /%s: the mount gave %s, the model %s" % (
                    src, dst, errno.errorcode.get(got, got) if got else "success",
                    errno.errorcode.get(want, want) if want else "success"))
            if want == 0:
                if before:
                    self.forget_under(dst)
                self.moved(src, dst)
                self.changed_folder(src)
                self.changed_folder(dst)
            self.compare_entry(src)
            self.compare_entry(dst)
        elif op == "unlink":
            rel = rng.choice(files)
            if rel in self.readonly:
                self.refused_readonly("unlink", lambda: os.unlink(self.on_mount(rel)))
                self.compare_entry(rel)
                return
            self.changed_folder(rel)
            self.times.pop(rel, None)
            self.both("unlink", lambda: os.unlink(self.on_mount(rel)),
                      lambda: os.unlink(os.path.join(self.model, rel)), [rel])
        elif op == "mkdir":
            if len(dirs) > 12:
                return
            folder = rng.choice(dirs)
            name = self.new_name(folder)
            if name is None:
                return
            rel = os.path.join(folder, name)
            self.changed_folder(rel)
            self.both("mkdir", lambda: os.mkdir(self.on_mount(rel)),
                      lambda: os.mkdir(os.path.join(self.model, rel)), [rel])
        elif op == "rmdir":
            if len(dirs) < 2:
                return
            rel = rng.choice(dirs[1:])
            self.changed_folder(rel)
            got = outcome(lambda: os.rmdir(self.on_mount(rel)))
            want = outcome(lambda: os.rmdir(os.path.join(self.model, rel)))
            self.counts["rmdir"] = self.counts.get("rmdir", 0) + 1
            if got != want:
                raise Different("rmdir /%s: the mount gave %s, the model %s" % (
                    rel, errno.errorcode.get(got, got) if got else "success",
                    errno.errorcode.get(want, want) if want else "success"))
            if want == 0:
                self.forget_under(rel)
            self.compare_entry(rel)
        elif op == "utimens":
            rel = rng.choice(files + dirs[1:]) if len(files + dirs) > 1 else None
            if rel is None:
                return
            # An even second between 1990 and 2030: FAT keeps 2-second steps.
            t = rng.randrange(631152000, 1893456000) // 2 * 2

            def touch(p):
                return lambda: os.utime(p, (t, t))
            self.times[rel] = t
            self.both("utimens", touch(self.on_mount(rel)), touch(os.path.join(self.model, rel)), [rel])
        elif op == "chmod":
            rel = rng.choice(files)
            ro = rng.random() < 0.5
            mode = 0o444 if ro else 0o644

            def mode_of(p):
                return lambda: os.chmod(p, mode)
            self.both("chmod", mode_of(self.on_mount(rel)), lambda: None, [])
            if ro:
                self.readonly.add(rel)
            else:
                self.readonly.discard(rel)
            self.compare_entry(rel)

    def run(self, ops):
        for self.step in range(1, ops + 1):
            try:
                self.one()
                if self.step % FULL_EVERY == 0:
                    self.compare_all()
            except Different as e:
                print("exercise: step %d: %s" % (self.step, e))
                return False
            except OSError as e:
                # A comparison that could not read the mount: as much a difference.
                print("exercise: step %d: reading the mount failed: %s" % (self.step, e))
                return False
        try:
            self.compare_all()
        except (Different, OSError) as e:
            print("exercise: at the end: %s" % e)
            return False
        return True


def main():
    if sys.argv[1] == "run":
        mount, model, seed, ops = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
        max_file = int(os.environ.get("EXERCISE_MAX_FILE", 200000))
        max_total = int(os.environ.get("EXERCISE_MAX_TOTAL", 3000000))
        ex = Exerciser(mount, model, seed, max_file, max_total)
        ok = ex.run(ops)
        print("exercise: seed %d: %d operations: %s" % (
            seed, sum(ex.counts.values()),
            ", ".join("%s %d" % kv for kv in sorted(ex.counts.items()))))
        # What the model knows beyond its folder, for a compare after a remount.
        with open(os.path.join(os.path.dirname(model.rstrip("/")), "model-state.json"), "w") as f:
            json.dump({"readonly": sorted(ex.readonly), "times": ex.times}, f)
        sys.exit(0 if ok else 1)
    if sys.argv[1] == "compare":
        mount, model = sys.argv[2], sys.argv[3]
        with open(os.path.join(os.path.dirname(model.rstrip("/")), "model-state.json")) as f:
            state = json.load(f)
        got = snapshot(mount, None, state["times"])
        want = snapshot(model, set(state["readonly"]), state["times"])
        if got != want:
            for k in sorted(set(got) | set(want)):
                if got.get(k) != want.get(k):
                    print("exercise: /%s: mount %s, model %s" % (k, got.get(k), want.get(k)))
            sys.exit(1)
        print("exercise: %d entries the same" % len(got))
        sys.exit(0)
    sys.exit(2)


if __name__ == "__main__":
    main()
