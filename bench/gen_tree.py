#!/usr/bin/env python3
"""Makes a reproducible tree shaped like a large source checkout, for timing.

    python3 bench/gen_tree.py OUTDIR COUNT [--seed N] [--force] [--flat]

OUTDIR receives COUNT entries below it (directories and files, OUTDIR itself
not counted): about 9% directories up to 14 levels deep with uneven fan-out,
names of mixed case with the extensions of a C/C++ checkout and its build
output (a fair share of .bak/.BAK), sparse files of varied size (a few over
1,000,000 bytes), last-write times spread over 1985-2026, and some dot-files
and dot-directories with content of their own.  Only regular files and
directories are made, every one writable by its owner.

With --flat, OUTDIR is one directory of COUNT files of the same names and
times, each of at least one byte, with no subdirectory.

The same seed and count always give the same names, sizes and times.  When
OUTDIR already holds a finished tree of that seed and count (the marker file
OUTDIR.done, kept beside the tree so that it is no entry of it), nothing is
done; an unfinished or different tree is removed and made anew.
"""

import argparse
import math
import os
import random
import shutil
import sys
import time

GENERATOR_VERSION = 1
DEFAULT_SEED = 19850101
MAX_DEPTH = 14
DIR_SHARE = 0.09
DOT_DIR_SHARE = 0.012
DOT_FILE_SHARE = 0.012
ROOT_FAN_OUT = 24  # the root stops attracting subdirectories after this

# Times: 1985-01-01 to 2026-12-01 (UTC), plus a band of recent activity.
T_START = 473385600
T_END = 1796083200
T_RECENT = 1735689600  # 2025-01-01

DIR_WORDS = (
    "src lib include inc test tests doc docs examples tools scripts build util "
    "utils common core net io fs drivers arch kernel mm crypto sound video ui "
    "gui widgets plugins modules third_party vendor external deps res assets "
    "images icons locale po man config cmake m4 data samples bench perf "
    "internal impl detail private public api v1 v2 x86 arm mips ppc generic "
    "posix win32 unix obj bin out gen proto parser codegen runtime support "
    "platform compat legacy contrib extra fixtures unit integration "
    "regression cases input expected golden backup old archive tmp"
).split()
DIR_WORDS_CASED = (
    "Source Include Docs DOCS Debug Release CMakeFiles Tests Resources "
    "Headers Frameworks SDK OS2 DOS BIN INCLUDE LIB Win32 MacOS Backup OLD "
    "Util Core UI Net"
).split()
DOT_DIRS = (".git", ".svn", ".deps", ".libs", ".cache", ".idea", ".vscode",
            ".github", ".tmp", ".hg", ".ccache", ".venv")

STEMS = (
    "main util utils parser lexer scanner buffer hash hash_table list vector "
    "string strbuf config options args log logger error errors alloc memory "
    "pool arena file files path paths dir walk search match pattern glob "
    "regex tree node graph queue stack heap sort select filter output input "
    "print format report table cache index store db sql json xml http net "
    "socket server client thread mutex lock timer clock date time event "
    "signal process shell cmd command driver device port io stream reader "
    "writer encode decode crc md5 sha1 zlib inflate deflate image font color "
    "window widget menu dialog button view model test bench sample example "
    "demo init setup install version platform compat posix win dos os2 "
    "kernel task sched mm vm page block disk volume mount attr acl quota "
    "fat ntfs ext2 boot loader link symbol reloc elf coff obj"
).split()
PLAIN_NAMES = ("Makefile", "README", "LICENSE", "COPYING", "AUTHORS",
               "ChangeLog", "TODO", "NEWS", "INSTALL", "configure", "Kconfig",
               "Doxyfile", "CODEOWNERS", "VERSION", "makefile", "Rakefile")
DOT_FILES = (".gitignore", ".gitattributes", ".clang-format", ".editorconfig",
             ".travis.yml", ".dir-locals.el", ".clang-tidy", ".mailmap",
             ".gitmodules", ".npmrc", ".bak", ".BAK")
NON_ASCII_STEMS = ("r\u00e9sum\u00e9", "na\u00efve", "stra\u00dfe",
                   "\u00c5ngstr\u00f6m", "caf\u00e9", "\u00fcber")

# (extension, weight); "" is a name without extension.
EXTENSIONS = (
    (".c", 140), (".h", 120), (".cpp", 60), (".hpp", 20), (".cc", 20),
    (".o", 80), (".d", 30), (".txt", 40), (".md", 20), (".py", 40),
    (".js", 30), (".json", 20), (".xml", 20), (".html", 20), (".png", 30),
    (".svg", 10), (".sh", 20), (".mk", 10), (".am", 10), (".in", 10),
    (".S", 5), (".s", 5), (".a", 5), (".so", 5), (".log", 10), (".tmp", 5),
    (".orig", 5), (".rej", 2), (".patch", 5), (".C", 3), (".H", 2),
    (".CPP", 2), (".TXT", 5), (".c~", 3), (".swp", 1), (".obj", 5),
    (".exe", 2), (".dll", 2), (".lib", 2),
    (".bak", 20), (".BAK", 8), (".Bak", 2), (".c.bak", 5), (".h.BAK", 2),
    (".bak~", 1), (".bakup", 1), ("_bak", 1), (".bak.gz", 1),
    ("", 40),
)


def cumulative(weights):
    total, out = 0.0, []
    for w in weights:
        total += w
        out.append(total)
    return out


EXT_NAMES = [e for e, _ in EXTENSIONS]
EXT_CUM = cumulative([w for _, w in EXTENSIONS])


def cased(rng, word):
    r = rng.random()
    if r < 0.70:
        return word
    if r < 0.85:
        return "".join(p[:1].upper() + p[1:] for p in word.split("_"))
    if r < 0.95:
        return word.upper()
    return "".join(c.upper() if rng.random() < 0.5 else c for c in word)


def dir_name(rng):
    r = rng.random()
    if r < 0.55:
        return rng.choice(DIR_WORDS)
    if r < 0.65:
        return rng.choice(DIR_WORDS_CASED)
    if r < 0.85:
        return cased(rng, rng.choice(STEMS))
    return "%s%d" % (cased(rng, rng.choice(DIR_WORDS)), rng.randrange(100))


def file_name(rng):
    r = rng.random()
    if r < DOT_FILE_SHARE:
        if rng.random() < 0.5:
            return rng.choice(DOT_FILES)
        return "." + rng.choice(STEMS) + rng.choices(EXT_NAMES, cum_weights=EXT_CUM)[0]
    if r < DOT_FILE_SHARE + 0.02:
        return rng.choice(PLAIN_NAMES)
    if r < DOT_FILE_SHARE + 0.022:
        stem = rng.choice(NON_ASCII_STEMS)
    else:
        stem = cased(rng, rng.choice(STEMS))
        q = rng.random()
        if q < 0.35:
            stem += "_" + cased(rng, rng.choice(STEMS))
        elif q < 0.55:
            stem += str(rng.randrange(1000))
    return stem + rng.choices(EXT_NAMES, cum_weights=EXT_CUM)[0]


def file_size(rng):
    r = rng.random()
    if r < 0.05:
        return 0
    if r < 0.997:
        return min(int(rng.lognormvariate(math.log(3000), 1.6)), 999_000)
    # The big ones: 1,000,000 to 2,000,000,000 bytes, some right at the bound.
    q = rng.random()
    if q < 0.1:
        return 1_000_000
    if q < 0.2:
        return 999_999
    return int(math.exp(rng.uniform(math.log(1_000_001), math.log(2_000_000_000))))


def mtime(rng):
    if rng.random() < 0.3:
        return rng.randrange(T_RECENT, T_END)
    return T_START + int((T_END - T_START) * rng.random() ** 0.6)


def plan(rng, count):
    """Returns (dirs, files): dirs as (parent index, name, depth, mtime) with
    index 0 the root; files as lists per directory of (name, size, mtime)."""
    n_dirs = max(1, round(count * DIR_SHARE))
    n_files = count - n_dirs
    parent, name, depth, dot = [-1], [""], [0], [False]
    children = [set()]
    # Preferential attachment: a directory's chance to get the next
    # subdirectory grows with the subdirectories it has, which gives the
    # few wide and many narrow directories of a real checkout.
    tickets = [0]
    while len(parent) <= n_dirs:
        p = tickets[rng.randrange(len(tickets))]
        if depth[p] >= MAX_DEPTH or (p == 0 and len(children[0]) >= ROOT_FAN_OUT):
            continue
        if rng.random() < DOT_DIR_SHARE and not dot[p]:
            nm = rng.choice(DOT_DIRS)
        else:
            nm = dir_name(rng)
        while nm in children[p]:
            nm = "%s%d" % (nm, rng.randrange(10))
        children[p].add(nm)
        i = len(parent)
        parent.append(p)
        name.append(nm)
        depth.append(depth[p] + 1)
        dot.append(dot[p] or nm.startswith("."))
        children.append(set())
        tickets.append(i)
        tickets.append(p)
    # Files: a heavy-tailed weight per directory; the root and dot-directories
    # get a little more, as a repository's metadata does.
    weights = []
    for i in range(len(parent)):
        w = min(rng.paretovariate(1.2), 400.0)
        if name[i].startswith("."):
            w *= 3
        if i == 0:
            w = max(w, 5.0)
        weights.append(w)
    where = rng.choices(range(len(parent)), cum_weights=cumulative(weights), k=n_files)
    files = [[] for _ in parent]
    for d in where:
        nm = file_name(rng)
        used = children[d]
        while nm in used:
            stem, dot_, ext = nm.rpartition(".")
            if dot_ and stem:
                nm = "%s_%d.%s" % (stem, rng.randrange(100), ext)
            else:
                nm = "%s%d" % (nm, rng.randrange(100))
        used.add(nm)
        files[d].append((nm, file_size(rng), mtime(rng)))
    dirs = [(parent[i], name[i], depth[i], mtime(rng)) for i in range(len(parent))]
    return dirs, files


def plan_flat(rng, count):
    """The plan of one directory of `count` files of one byte or more."""
    used, files = set(), []
    for _ in range(count):
        nm = file_name(rng)
        while nm in used:
            stem, dot_, ext = nm.rpartition(".")
            if dot_ and stem:
                nm = "%s_%d.%s" % (stem, rng.randrange(10000), ext)
            else:
                nm = "%s%d" % (nm, rng.randrange(10000))
        used.add(nm)
        files.append((nm, max(1, file_size(rng)), mtime(rng)))
    return [(-1, "", 0, mtime(rng))], [files]


def build(out, dirs, files):
    paths = [out]
    os.makedirs(out)
    for i in range(1, len(dirs)):
        p, nm, _, _ = dirs[i]
        path = os.path.join(paths[p], nm)
        os.mkdir(path, 0o755)
        paths.append(path)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC
    for i, entries in enumerate(files):
        if not entries:
            continue
        dfd = os.open(paths[i], os.O_RDONLY | os.O_DIRECTORY)
        try:
            for nm, size, t in entries:
                fd = os.open(nm, flags, 0o644, dir_fd=dfd)
                if size:
                    os.ftruncate(fd, size)
                os.utime(fd, (t, t))
                os.close(fd)
        finally:
            os.close(dfd)
    # Directory times last, deepest first, since filling a directory moves it.
    for i in sorted(range(len(dirs)), key=lambda k: -dirs[k][2]):
        t = dirs[i][3]
        os.utime(paths[i], (t, t))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("outdir")
    ap.add_argument("count", type=int)
    ap.add_argument("--seed", type=int, default=DEFAULT_SEED)
    ap.add_argument("--force", action="store_true", help="make the tree even if the marker matches")
    ap.add_argument("--flat", action="store_true", help="one directory of COUNT files")
    a = ap.parse_args()
    if a.count < 2:
        sys.exit("gen_tree: count must be at least 2")
    out = os.path.abspath(a.outdir.rstrip("/"))
    marker = out + ".done"
    want = "version=%d seed=%d count=%d%s\n" % (GENERATOR_VERSION, a.seed, a.count, " flat" if a.flat else "")
    if not a.force and os.path.isdir(out):
        try:
            with open(marker) as f:
                if f.read() == want:
                    print("gen_tree: %s is up to date (%s)" % (out, want.strip()))
                    return
        except FileNotFoundError:
            pass
    if os.path.exists(marker):
        os.remove(marker)
    if os.path.lexists(out):
        shutil.rmtree(out)
    t0 = time.monotonic()
    rng = random.Random(a.seed * 1_000_003 + a.count)
    dirs, files = plan_flat(rng, a.count) if a.flat else plan(rng, a.count)
    t1 = time.monotonic()
    build(out, dirs, files)
    t2 = time.monotonic()
    with open(marker, "w") as f:
        f.write(want)
    n_files = sum(len(f) for f in files)
    print("gen_tree: %s: %d directories, %d files, depth %d (plan %.1fs, build %.1fs)"
          % (out, len(dirs) - 1, n_files, max(d[2] for d in dirs), t1 - t0, t2 - t1))


if __name__ == "__main__":
    main()
