#!/usr/bin/env python3
"""Makes the collection of bench/collection.sh: media inside media, the way
a shelf of old software ends up on disk, and the same media unpacked.

    gen_collection.py OUTDIR [--floppies N] [--isos N] [--iso-files N]
                             [--disks N] [--zips N] [--zip-members N]
                             [--sfx N] [--seed N] [--jobs N]

OUTDIR/coll holds
    STORED/FLOPPY/DISKnnn.IMG    half of the floppies: 1.44 MB FAT12 images
    STORED/CD/CDnnn.ISO          two thirds of the CD images (Joliet)
    STORED/VM/VMnn.VHD, .QCOW2   the disks (FAT16 in an MBR partition at
                                 1 MiB), VHD and qcow2 in turn
    DEFLATED/FLOPPY/DISKnnn.ZIP  the other floppies, deflated in a ZIP with
                                 a FILE_ID.DIZ
    DEFLATED/CD/CDnnn.ZIP        the other CD images, deflated in a ZIP
    ZIPS/DIRnnn/ARCnn.ZIP        ZIPs of --zip-members members, stored and
                                 deflated in turn, up to two folders deep
    SFX/SFXnnn.EXE               self-extractors: a DOS program whose MZ
                                 header's page count ends before the ZIP
                                 that follows it (offsets moved by zip -A)
OUTDIR/unpacked holds the same tree with every medium (and every medium in
a ZIP) replaced by a folder of its name holding what the oracle tools
unpack from it (mcopy -s, bsdtar, unzip); OUTDIR/inflate.list names, one
"ZIP MEMBER" a line, every deflated member that holds a medium.

Needs mtools, dosfstools, fdisk (sfdisk), genisoimage, qemu-utils, zip,
unzip and libarchive-tools.  Content is drawn from a fixed seed: words of a
small vocabulary, so that it deflates to about a third.
"""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import zipfile
from concurrent.futures import ProcessPoolExecutor

WORDS = ("setup install readme game level sound music driver config data "
         "video mouse joystick keyboard memory expanded extended himem "
         "sector cluster volume serial shareware register order disk copy "
         "the a of to and in is for with on by from press any key continue").split()
EXTS = ("EXE", "COM", "TXT", "DAT", "BAT", "SYS", "DOC", "OVL", "CFG", "PCX")


def text_pool(seed, size=1 << 20):
    rng = random.Random(seed)
    out, n = [], 0
    while n < size:
        w = rng.choice(WORDS)
        if rng.random() < 0.08:
            w += "\r\n"
        elif rng.random() < 0.1:
            w = w.upper() + " %d" % rng.randrange(100000)
        out.append(w)
        n += len(w) + 1
    return " ".join(out).encode()[:size]


POOL = None


def content(rng, size):
    global POOL
    if POOL is None:
        POOL = text_pool(1985)
    at = rng.randrange(len(POOL) - size) if size < len(POOL) else 0
    return POOL[at:at + size]


def stamp(rng):
    return 315532800 + rng.randrange(16 * 365 * 86400)  # 1980 to 1995


def write_tree(root, files, rng):
    """files: (relative path, size); every file and folder gets a time of
    its own, whole even seconds (FAT keeps two-second times)."""
    for rel, size in files:
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(content(rng, size))
        t = stamp(rng) & ~1
        os.utime(p, (t, t))
    for d, _, _ in os.walk(root):
        t = stamp(rng) & ~1
        os.utime(d, (t, t))


def run(*cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, **kw)


def mtools_env():
    env = dict(os.environ)
    env["MTOOLS_SKIP_CHECK"] = "1"
    env["MTOOLS_NO_VFAT"] = "0"
    return env


def floppy_files(rng):
    files = [("README.TXT", rng.randrange(1000, 8000)), ("SETUP.EXE", rng.randrange(20000, 60000)),
             ("INSTALL.BAT", rng.randrange(100, 600))]
    for i in range(rng.randrange(3, 8)):
        files.append((f"DATA/FILE{i:02d}.{rng.choice(EXTS)}", rng.randrange(5000, 120000)))
    return files


def make_floppy(job):
    out, unpack, name, seed, zipped = job
    rng = random.Random(seed)
    work = out + ".src"
    shutil.rmtree(work, ignore_errors=True)
    write_tree(work, floppy_files(rng), rng)
    env = mtools_env()
    img = os.path.join(os.path.dirname(out), name + ".IMG")
    if os.path.exists(img):
        os.remove(img)
    run("mformat", "-C", "-f", "1440", "-v", name[:11], "-i", img, "::", env=env)
    entries = sorted(os.listdir(work))
    run("mcopy", "-s", "-m", "-i", img, *[os.path.join(work, e) for e in entries], "::", env=env)
    shutil.rmtree(work)
    dest = os.path.join(unpack, name + (".ZIP" if zipped else ".IMG"))
    if zipped:
        os.makedirs(out + ".diz")
        diz = os.path.join(out + ".diz", "FILE_ID.DIZ")
        with open(diz, "wb") as f:
            f.write(content(rng, 300))
        zpath = os.path.join(os.path.dirname(out), name + ".ZIP")
        run("zip", "-q", "-j", "-X", zpath, img, diz)
        shutil.rmtree(out + ".diz")
        # The ZIP unpacked: its DIZ beside a folder for the image.
        os.makedirs(dest)
        run("unzip", "-q", "-o", zpath, "FILE_ID.DIZ", "-d", dest)
        inner = os.path.join(dest, name + ".IMG")
    else:
        inner = dest
    os.makedirs(inner)
    run("mcopy", "-s", "-m", "-n", "-i", img, "::*", inner, env=env)
    if zipped:
        os.remove(img)
        return f"{zpath} {name}.IMG"
    return None


def iso_files(rng, count):
    dirs = [""]
    for i in range(max(1, count // 40)):
        parent = rng.choice(dirs) if len(dirs) > 1 and rng.random() < 0.5 else ""
        if parent.count("/") >= 3:
            parent = ""
        dirs.append(f"{parent}{rng.choice(WORDS).upper()}_{i:03d}/")
    files = []
    for i in range(count):
        d = rng.choice(dirs)
        files.append((f"{d}{rng.choice(WORDS)}_{rng.choice(WORDS)}_{i:04d}.{rng.choice(EXTS)}",
                      rng.randrange(200, 8000)))
    return files


def make_iso(job):
    out, unpack, name, seed, zipped, count = job
    rng = random.Random(seed)
    work = out + ".src"
    shutil.rmtree(work, ignore_errors=True)
    write_tree(work, iso_files(rng, count), rng)
    iso = os.path.join(os.path.dirname(out), name + ".ISO")
    run("genisoimage", "-quiet", "-input-charset", "utf-8", "-J", "-joliet-long", "-V", name, "-o", iso, work)
    shutil.rmtree(work)
    dest = os.path.join(unpack, name + (".ZIP" if zipped else ".ISO"))
    inner = os.path.join(dest, name + ".ISO") if zipped else dest
    os.makedirs(inner)
    run("bsdtar", "-xf", iso, "-C", inner)
    if zipped:
        zpath = os.path.join(os.path.dirname(out), name + ".ZIP")
        run("zip", "-q", "-j", "-X", zpath, iso)
        os.remove(iso)
        return f"{zpath} {name}.ISO"
    return None


def make_disk(job):
    out, unpack, name, seed, kind = job
    rng = random.Random(seed)
    work = out + ".src"
    shutil.rmtree(work, ignore_errors=True)
    files = []
    for d in range(rng.randrange(8, 16)):
        folder = f"{rng.choice(WORDS).upper()[:8]}{d}"
        for i in range(rng.randrange(5, 15)):
            files.append((f"{folder}/F{i:02d}.{rng.choice(EXTS)}", rng.randrange(500, 20000)))
    files.append(("AUTOEXEC.BAT", 300))
    files.append(("CONFIG.SYS", 200))
    write_tree(work, files, rng)
    raw = out + ".raw"
    with open(raw, "wb") as f:
        f.truncate(32 << 20)
    subprocess.run(["sfdisk", "-q", raw], input=b"start=2048, type=6\n", check=True, stdout=subprocess.DEVNULL)
    run("mkfs.fat", "-F", "16", "--offset", "2048", raw, str(((32 << 20) // 512 - 2048) // 2))
    env = mtools_env()
    part = raw + "@@1M"
    run("mcopy", "-s", "-m", "-i", part, *[os.path.join(work, e) for e in sorted(os.listdir(work))], "::", env=env)
    shutil.rmtree(work)
    target = os.path.join(os.path.dirname(out), f"{name}.{kind.upper()}")
    run("qemu-img", "convert", "-q", "-f", "raw", "-O", {"vhd": "vpc", "qcow2": "qcow2"}[kind], raw, target)
    inner = os.path.join(unpack, f"{name}.{kind.upper()}")
    os.makedirs(inner)
    run("mcopy", "-s", "-m", "-n", "-i", part, "::*", inner, env=env)
    os.remove(raw)
    return None


def make_zips(job):
    folder, unpack, d, count, members = job
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(d)
    for a in range(count):
        path = os.path.join(folder, f"ARC{a:02d}.ZIP")
        with zipfile.ZipFile(path, "w") as z:
            for m in range(members):
                name = f"SUB{m % 3}/" * (m % 3) + f"MEMBER{m:02d}.{('EXE', 'TXT', 'DAT')[m % 3]}"
                info = zipfile.ZipInfo(name, (1994, 1 + m % 12, 1 + a % 28, 12, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED if m % 2 else zipfile.ZIP_STORED
                z.writestr(info, content(rng, rng.randrange(100, 3000)))
        dest = os.path.join(unpack, f"ARC{a:02d}.ZIP")
        os.makedirs(dest)
        run("unzip", "-q", path, "-d", dest)
    return None


def dos_stub(size):
    h = bytearray(b"\x90\xcd\x21" * size)[:size]
    h[0:2] = b"MZ"
    struct.pack_into("<HH", h, 2, size % 512, (size + 511) // 512)
    struct.pack_into("<I", h, 0x3C, 0)
    return bytes(h)


def make_sfx(job):
    out, unpack, name, seed = job
    rng = random.Random(seed)
    zpath = out + ".zip"
    with zipfile.ZipFile(zpath, "w") as z:
        for m in range(10):
            info = zipfile.ZipInfo(f"{'GAME/' if m % 2 else ''}{rng.choice(WORDS).upper()[:8]}{m}.{rng.choice(EXTS)}",
                                   (1990 + m, 1 + m, 1 + m, 10, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED if m % 3 else zipfile.ZIP_STORED
            z.writestr(info, content(rng, rng.randrange(500, 20000)))
    exe = os.path.join(os.path.dirname(out), name + ".EXE")
    with open(exe, "wb") as f:
        f.write(dos_stub(1500 + 16 * rng.randrange(64)))
        with open(zpath, "rb") as z:
            f.write(z.read())
    os.remove(zpath)
    run("zip", "-q", "-A", exe)
    dest = os.path.join(unpack, name + ".EXE")
    os.makedirs(dest)
    subprocess.run(["unzip", "-q", exe, "-d", dest], check=True, stderr=subprocess.DEVNULL)
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--floppies", type=int, default=500)
    ap.add_argument("--isos", type=int, default=50)
    ap.add_argument("--iso-files", type=int, default=2000)
    ap.add_argument("--disks", type=int, default=20)
    ap.add_argument("--zips", type=int, default=2000)
    ap.add_argument("--zip-members", type=int, default=20)
    ap.add_argument("--sfx", type=int, default=100)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=4)
    a = ap.parse_args()
    coll, unp = os.path.join(a.out, "coll"), os.path.join(a.out, "unpacked")
    shutil.rmtree(a.out, ignore_errors=True)
    sub = {}
    for part in ("STORED/FLOPPY", "STORED/CD", "STORED/VM", "DEFLATED/FLOPPY", "DEFLATED/CD", "ZIPS", "SFX"):
        sub[part] = (os.path.join(coll, part), os.path.join(unp, part))
        for p in sub[part]:
            os.makedirs(p)
    jobs = []
    for i in range(a.floppies):
        zipped = i % 2 == 1
        c, u = sub["DEFLATED/FLOPPY" if zipped else "STORED/FLOPPY"]
        name = f"DISK{i:03d}"
        jobs.append((make_floppy, (os.path.join(c, name), u, name, a.seed * 100003 + i, zipped)))
    for i in range(a.isos):
        zipped = i % 3 == 2
        c, u = sub["DEFLATED/CD" if zipped else "STORED/CD"]
        name = f"CD{i:03d}"
        jobs.append((make_iso, (os.path.join(c, name), u, name, a.seed * 200003 + i, zipped, a.iso_files)))
    for i in range(a.disks):
        c, u = sub["STORED/VM"]
        name = f"VM{i:02d}"
        jobs.append((make_disk, (os.path.join(c, name), u, name, a.seed * 300007 + i, ("vhd", "qcow2")[i % 2])))
    per = 20
    for d in range((a.zips + per - 1) // per):
        c, u = sub["ZIPS"]
        n = min(per, a.zips - d * per)
        jobs.append((make_zips, (os.path.join(c, f"DIR{d:03d}"), os.path.join(u, f"DIR{d:03d}"), a.seed * 400009 + d,
                                 n, a.zip_members)))
    for i in range(a.sfx):
        c, u = sub["SFX"]
        name = f"SFX{i:03d}"
        jobs.append((make_sfx, (os.path.join(c, name), u, name, a.seed * 500009 + i)))
    inflate = []
    with ProcessPoolExecutor(max_workers=a.jobs) as pool:
        futures = [pool.submit(f, arg) for f, arg in jobs]
        for fu in futures:
            r = fu.result()
            if r:
                inflate.append(r)
    with open(os.path.join(a.out, "inflate.list"), "w") as f:
        f.write("".join(line + "\n" for line in sorted(inflate)))


if __name__ == "__main__":
    sys.exit(main())
