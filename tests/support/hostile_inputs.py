#!/usr/bin/env python3
"""Small archives and images that make a careless walk run for years.

Each command writes one input to PATH, made the same way on every run:

  shared PATH COUNT MIB     a ZIP of COUNT entries that all name one deflated
                            member, a stored ZIP of MIB MiB (less a little)
                            holding ZERO.BIN
  nest PATH FANOUT DEPTH    a nest in the style of 42.zip: FANOUT deflated
                            ZIPs in each, DEPTH levels, the last holding
                            FANOUT files of 64 KiB of zeros; prints the
                            size of the ZIP of each level inflated, outermost
                            first
  stored PATH FANOUT DEPTH  a nest of stored ZIPs whose FANOUT entries all
                            name the same member, DEPTH levels, the last
                            naming LEAF.TXT
  heavy PATH DEPTH MIB      a nest of DEPTH deflated ZIPs L1.ZIP, L2.ZIP...,
                            each inflating to just under MIB MiB (the next
                            level deflated, then zeros stored)
  twins PATH DEPTH          a 1.44 MB FAT12 floppy: D1 in the root, each Dn
                            holding A and B, both naming the cluster of
                            D(n+1); the last holds LEAF.TXT
  diamonds PATH DEPTH       the same floppy where Dn holds A and B, two
                            folders whose C both name D(n+1) (its ".." names
                            A)
"""

import io
import struct
import sys
import zipfile
import zlib

FIXED_TIME = (1995, 6, 15, 12, 0, 0)


def info(name, method):
    i = zipfile.ZipInfo(name, FIXED_TIME)
    i.compress_type = method
    i.create_system = 0
    i.external_attr = 0x20
    return i


def zip_of(members, method):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in members:
            z.writestr(info(name, method), data)
    return out.getvalue()


def repeat_entries(data, count, prefix, suffix):
    """A ZIP whose `count` central entries all name the first member of the
    ZIP `data` (which holds one member); names prefix + number + suffix."""
    end = data.rfind(b"PK\x05\x06")
    cd_size, cd_at = struct.unpack_from("<II", data, end + 12)
    record = data[cd_at:cd_at + cd_size]
    name_len = struct.unpack_from("<H", record, 28)[0]
    head, rest = record[:46], record[46 + name_len:]
    central = bytearray()
    for n in range(count):
        name = ("%s%0*d%s" % (prefix, len(str(count - 1)), n, suffix)).encode()
        h = bytearray(head)
        struct.pack_into("<H", h, 28, len(name))
        central += h + name + rest
    end_record = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), cd_at, 0)
    return data[:cd_at] + bytes(central) + end_record


def shared(path, count, mib):
    inner = zip_of([("ZERO.BIN", bytes((mib << 20) - 4096))], zipfile.ZIP_STORED)
    one = zip_of([("M.ZIP", inner)], zipfile.ZIP_DEFLATED)
    open(path, "wb").write(repeat_entries(one, count, "M", ".ZIP"))


def nest(path, fanout, depth):
    level = zip_of([("F%02d.BIN" % i, bytes(64 << 10)) for i in range(fanout)], zipfile.ZIP_DEFLATED)
    sizes = [len(level)]
    for _ in range(depth - 1):
        level = zip_of([("Z%02d.ZIP" % i, level) for i in range(fanout)], zipfile.ZIP_DEFLATED)
        sizes.append(len(level))
    open(path, "wb").write(level)
    # The outermost is the file itself; those inside it, outermost first.
    print(" ".join(str(s) for s in reversed(sizes[:-1])))


def stored(path, fanout, depth):
    level = repeat_entries(zip_of([("L.TXT", b"leaf")], zipfile.ZIP_STORED), fanout, "LEAF", ".TXT")
    for _ in range(depth - 1):
        level = repeat_entries(zip_of([("E.ZIP", level)], zipfile.ZIP_STORED), fanout, "E", ".ZIP")
    open(path, "wb").write(level)


def heavy(path, depth, mib):
    level = zip_of([("LAST.TXT", b"last")], zipfile.ZIP_DEFLATED)
    for n in range(depth + 1, 1, -1):
        # Ln: the next level deflated, then zeros stored, to just under mib MiB.
        inner = zip_of([("L%d.ZIP" % n, level)], zipfile.ZIP_DEFLATED)
        pad = (mib << 20) - len(inner) - 4096
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as z:
            z.writestr(info("L%d.ZIP" % n, zipfile.ZIP_DEFLATED), level)
            z.writestr(info("PAD.BIN", zipfile.ZIP_STORED), bytes(pad))
        level = out.getvalue()
    open(path, "wb").write(zip_of([("L1.ZIP", level)], zipfile.ZIP_DEFLATED))


# A 1.44 MB FAT12 floppy, written entry by entry: 512-byte sectors and
# clusters, 2 FATs of 9 sectors, 224 root entries.
SECTOR = 512
FAT_SECTORS = 9
ROOT_SECTORS = 14
DATA_SECTOR = 1 + 2 * FAT_SECTORS + ROOT_SECTORS
CLUSTERS = 2880 - DATA_SECTOR


def dir_entry(name, attr, cluster, size=0):
    if name in (".", ".."):
        raw = name.ljust(11).encode()
    else:
        base, _, ext = name.partition(".")
        raw = (base.ljust(8) + ext.ljust(3)).encode()
    return struct.pack("<11sBBBHHHHHHHI", raw, attr, 0, 0, 0, 0, 0, 0, 0x6000, 0x1ECF, cluster, size)


class floppy:
    def __init__(self):
        self.image = bytearray(2880 * SECTOR)
        boot = struct.pack("<3s8sHBHBHHBHHHII", b"\xEB\x3C\x90", b"HOSTILE ", SECTOR, 1, 1, 2, 224, 2880, 0xF0,
                           FAT_SECTORS, 18, 2, 0, 0)
        self.image[0:len(boot)] = boot
        self.image[510:512] = b"\x55\xAA"
        self.fat = [0xFF0, 0xFFF]
        self.root = []

    def cluster(self):
        self.fat.append(0xFFF)
        return len(self.fat) - 1

    def write_dir(self, cluster, parent, entries):
        body = dir_entry(".", 0x10, cluster) + dir_entry("..", 0x10, parent) + b"".join(entries)
        assert len(body) <= SECTOR
        at = (DATA_SECTOR + cluster - 2) * SECTOR
        self.image[at:at + len(body)] = body

    def write_file(self, cluster, data):
        at = (DATA_SECTOR + cluster - 2) * SECTOR
        self.image[at:at + len(data)] = data

    def save(self, path):
        assert len(self.fat) <= CLUSTERS + 2
        packed = bytearray(FAT_SECTORS * SECTOR)
        for i, v in enumerate(self.fat):
            at = i * 3 // 2
            if i % 2 == 0:
                packed[at] = v & 0xFF
                packed[at + 1] = (packed[at + 1] & 0xF0) | (v >> 8)
            else:
                packed[at] = (packed[at] & 0x0F) | ((v & 0x0F) << 4)
                packed[at + 1] = v >> 4
        for n in range(2):
            at = (1 + n * FAT_SECTORS) * SECTOR
            self.image[at:at + len(packed)] = packed
        root = b"".join(self.root)
        at = (1 + 2 * FAT_SECTORS) * SECTOR
        self.image[at:at + len(root)] = root
        open(path, "wb").write(self.image)


def twins(path, depth):
    f = floppy()
    dirs = [f.cluster() for _ in range(depth)]
    leaf = f.cluster()
    f.write_file(leaf, b"leaf")
    f.root.append(dir_entry("D1", 0x10, dirs[0]))
    for n, c in enumerate(dirs):
        parent = dirs[n - 1] if n > 0 else 0
        if n + 1 < depth:
            below = [dir_entry(x, 0x10, dirs[n + 1]) for x in ("A", "B")]
        else:
            below = [dir_entry("LEAF.TXT", 0x20, leaf, 4)]
        f.write_dir(c, parent, below)
    f.save(path)


def diamonds(path, depth):
    f = floppy()
    dirs = [f.cluster() for _ in range(depth)]
    sides = [(f.cluster(), f.cluster()) for _ in range(depth - 1)]
    leaf = f.cluster()
    f.write_file(leaf, b"leaf")
    f.root.append(dir_entry("D1", 0x10, dirs[0]))
    for n, c in enumerate(dirs):
        parent = sides[n - 1][0] if n > 0 else 0
        if n + 1 < depth:
            a, b = sides[n]
            f.write_dir(c, parent, [dir_entry("A", 0x10, a), dir_entry("B", 0x10, b)])
            for side in (a, b):
                f.write_dir(side, c, [dir_entry("C", 0x10, dirs[n + 1])])
        else:
            f.write_dir(c, parent, [dir_entry("LEAF.TXT", 0x20, leaf, 4)])
    f.save(path)


def main(argv):
    commands = {"shared": shared, "nest": nest, "stored": stored, "heavy": heavy, "twins": twins,
                "diamonds": diamonds}
    if len(argv) < 3 or argv[1] not in commands:
        sys.exit(__doc__)
    commands[argv[1]](argv[2], *(int(a) for a in argv[3:]))


if __name__ == "__main__":
    main(sys.argv)
