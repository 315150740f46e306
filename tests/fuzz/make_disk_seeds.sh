#!/usr/bin/env bash
# Makes the seed corpora of fuzz_vhd, fuzz_qcow2, fuzz_vdi, fuzz_imd,
# fuzz_cqm and fuzz_gpt: tiny containers, each of 4 KiB at most, of a disk
# whose first bytes hold a FAT12 boot sector.
#
#   tests/fuzz/make_disk_seeds.sh     writes tests/fuzz/corpus/fuzz_{vhd,qcow2,vdi,imd,cqm,gpt}/*
#
# Needs qemu-utils, dosfstools and python3.  qcow2 images come from
# qemu-img with 512-byte clusters (the one of extended L2 entries is
# written here); VDI images, VHD, ImageDisk, CopyQM and GPT layouts are
# written here, following the formats' published descriptions.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d "${TMPDIR:-/tmp}/trawlex-disk-seeds-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p corpus/fuzz_vhd corpus/fuzz_qcow2 corpus/fuzz_vdi corpus/fuzz_imd corpus/fuzz_cqm corpus/fuzz_gpt

# The disk: a FAT12 volume cut to 16 KiB (its boot sector, FAT and root),
# and to its first 1 KiB for the uncompressed qcow2 images.
mkfs.fat -F 12 -f 1 -r 16 -R 1 -s 1 -i 1985ABCD --invariant -C "$work/fat.img" 40 >/dev/null
head -c 16384 "$work/fat.img" >"$work/disk.raw"
head -c 1024 "$work/fat.img" >"$work/small.raw"
# The CopyQM floppy: the whole FAT12 volume, of 5 cylinders, 1 head and
# 16 sectors as its boot sector says.
mkfs.fat -F 12 -f 1 -r 16 -R 1 -s 1 -g 1/16 -i 1985ABCD --invariant -C "$work/floppy.img" 40 >/dev/null

for compat in 1.1 0.10; do
  qemu-img convert -f raw -O qcow2 -o compat=$compat,cluster_size=512 "$work/small.raw" "corpus/fuzz_qcow2/qcow2_$compat"
  qemu-img convert -c -f raw -O qcow2 -o compat=$compat,cluster_size=512 "$work/disk.raw" "corpus/fuzz_qcow2/deflated_$compat"
done
# A backing file: the fuzzer gives every name the same bytes, a loop.
qemu-img create -f qcow2 -o cluster_size=512 -b disk.raw -F raw "$work/over.qcow2" >/dev/null
cp "$work/over.qcow2" corpus/fuzz_qcow2/backed

python3 - "$work/disk.raw" "$work/floppy.img" <<'PY'
import struct, sys, zlib
disk = open(sys.argv[1], 'rb').read()
floppy = open(sys.argv[2], 'rb').read()

def vhd_checksum(b, at):
    b[at:at + 4] = b'\0\0\0\0'
    b[at:at + 4] = struct.pack('>I', ~sum(b) & 0xFFFFFFFF)

def footer(kind, size, data_offset):
    f = bytearray(512)
    f[0:8] = b'conectix'
    struct.pack_into('>IIQ', f, 8, 2, 0x00010000, data_offset)
    f[28:32] = b'tst '
    f[36:40] = b'Wi2k'
    struct.pack_into('>QQIII', f, 40, size, size, (16 << 8) | 63, kind, 0)
    vhd_checksum(f, 64)
    return bytes(f)

def dynamic(kind, disk, locators=()):
    block = 512
    blocks = len(disk) // block
    out = bytearray(512 + 1024 + 512)
    table = [0xFFFFFFFF] * blocks
    for b in range(blocks):
        part = disk[b * block:(b + 1) * block]
        if any(part):
            table[b] = len(out) // 512
            bitmap = bytearray(512)
            bitmap[0] = 0xFF if kind == 3 else 0xA5
            out += bitmap + part
    for i, t in enumerate(table):
        struct.pack_into('>I', out, 1536 + 4 * i, t)
    h = bytearray(1024)
    h[0:8] = b'cxsparse'
    struct.pack_into('>QQIII', h, 8, 0xFFFFFFFFFFFFFFFF, 1536, 0x00010000, blocks, block)
    h[64:64 + 16] = 'disk.img'.encode('utf-16-be')
    for i, (code, text) in enumerate(locators):
        data = text.encode('utf-8' if code == b'MacX' else 'utf-16-le')
        at = len(out)
        out += data + bytes(-len(data) % 512)
        struct.pack_into('>4sIIIQ', h, 576 + 24 * i, code, 512, len(data), 0, at)
    vhd_checksum(h, 36)
    out[512:1536] = h
    f = footer(kind, len(disk), 512)
    out[0:512] = f
    return bytes(out) + f

def seed(folder, name, b):
    assert len(b) <= 4096, (name, len(b))
    open(f'corpus/{folder}/{name}', 'wb').write(b)

seed('fuzz_vhd', 'fixed', disk[:2048] + footer(2, 2048, 0xFFFFFFFFFFFFFFFF))
# Dynamic disks of 2 KiB in blocks of one sector: the boot sector stored.
small = disk[:512] + bytes(1536)
seed('fuzz_vhd', 'dynamic', dynamic(3, small))
seed('fuzz_vhd', 'differencing_relative', dynamic(4, bytes(2048), [(b'W2ru', '.\\parent.vhd'), (b'W2ku', 'C:\\x\\p.vhd')]))
seed('fuzz_vhd', 'differencing_mac', dynamic(4, bytes(2048), [(b'MacX', 'file://localhost/tmp/p.vhd')]))

# VDI: the header after its banner, the block map at 512, blocks of 512
# bytes from 1024 (a fixed image: every block in order; dynamic ones: the
# blocks that are not all zeros, one of them with extra bytes before each
# block, one with a zero block; a differencing one over the same bytes).
def vdi(kind, disk, extra=0, zero=(), stored=None):
    block = 512
    blocks = len(disk) // block
    h = bytearray(1024)
    h[0:64] = b'<<< Oracle VM VirtualBox Disk Image >>>\n'.ljust(64, b'\0')
    struct.pack_into('<III', h, 0x40, 0xBEDA107F, 0x00010001, 0x190)
    struct.pack_into('<II', h, 0x4C, kind, 0)
    struct.pack_into('<IIIIIII', h, 0x154, 512, 1024, 0, 0, 0, 512, 0)
    map = [0xFFFFFFFF] * blocks
    data = bytearray()
    for b in range(blocks):
        part = disk[b * block:(b + 1) * block]
        if b in zero:
            map[b] = 0xFFFFFFFE
        elif kind == 2 or any(part):
            map[b] = len(data) // (block + extra)
            data += bytes([0xEE] * extra) + part
    struct.pack_into('<QIIII', h, 0x170, len(disk), block, extra, blocks, len(data) // (block + extra))
    h[0x188:0x198] = bytes(range(0x10, 0x20))
    h[0x198:0x1A8] = bytes(range(0x20, 0x30))
    if kind == 4:
        h[0x1A8:0x1B8] = bytes(range(0x10, 0x20))
        h[0x1B8:0x1C8] = bytes(range(0x20, 0x30))
    struct.pack_into('<IIII', h, 0x1C8, 1, 1, 4, 512)
    for i, m in enumerate(map):
        struct.pack_into('<I', h, 512 + 4 * i, m)
    return bytes(h) + bytes(data)

seed('fuzz_vdi', 'fixed', vdi(2, disk[:2048]))
seed('fuzz_vdi', 'dynamic', vdi(1, disk[:512] + bytes(7680), zero=(3,)))
seed('fuzz_vdi', 'extra', vdi(1, disk[:512] + bytes(3584), extra=512))
seed('fuzz_vdi', 'differencing', vdi(4, bytes(512) + disk[512:1024] + bytes(1024)))

# qcow2 with extended L2 entries, of 512-byte clusters (subclusters of 16
# bytes), which qemu-img does not make: header, L1, one L2 table, then the
# clusters.  Of the nonzero clusters the first is stored deflated, the
# others by subclusters: those of zeros marked so, one in four of the others
# left to the backing file (none here: zeros), the rest stored.
def extended_qcow2(disk):
    clusters = len(disk) // 512
    out = bytearray(1536)
    h = bytearray(112)
    h[0:4] = b'QFI\xfb'
    struct.pack_into('>IQIIQIIQ', h, 4, 3, 0, 0, 9, len(disk), 0, 1, 512)
    struct.pack_into('>QQQIII', h, 72, 1 << 4, 0, 0, 4, 112, 0)
    out[0:112] = h
    struct.pack_into('>Q', out, 512, (1 << 63) | 1024)
    first = True
    for c in range(min(clusters, 32)):
        part = disk[c * 512:(c + 1) * 512]
        if not any(part):
            continue
        at = len(out)
        if first:
            z = zlib.compressobj(9, zlib.DEFLATED, -15)
            packed = z.compress(part) + z.flush()
            assert len(packed) <= 512
            entry, bitmap = (1 << 62) | at, 0
            out += packed + bytes(-len(packed) % 512)
            first = False
        else:
            allocated = zeros = 0
            for n in range(32):
                sub = part[n * 16:(n + 1) * 16]
                if not any(sub):
                    zeros |= 1 << n
                elif n % 4 != 3:
                    allocated |= 1 << n
            entry, bitmap = (1 << 63) | at, allocated | (zeros << 32)
            out += part
        struct.pack_into('>QQ', out, 1024 + 16 * c, entry, bitmap)
    return bytes(out)

seed('fuzz_qcow2', 'extended_l2', extended_qcow2(disk[:4096]))

# ImageDisk: 2 cylinders, 1 head, 4 sectors of 512 bytes (16 KiB, the
# disk), plain and fill records, sector maps on cylinder 1.
imd = bytearray(b'IMD 1.18: seed\r\n\x1a')
for c in range(2):
    flags = 0xC0 if c == 1 else 0
    imd += bytes([5, c, flags, 4, 2]) + bytes([1, 3, 2, 4])
    if flags:
        imd += bytes([c] * 4) + bytes([0] * 4)
    for n in (1, 3, 2, 4):
        s = disk[(c * 4 + n - 1) * 512:(c * 4 + n) * 512]
        imd += bytes([2, s[0]]) if len(set(s)) == 1 else bytes([1 if n != 3 else 5]) + s
seed('fuzz_imd', 'floppy', bytes(imd))
seed('fuzz_imd', 'floppy_cut', bytes(imd[:700]))

# CopyQM: the floppy of 5 cylinders, 1 head, 16 sectors of 512 bytes: the
# header (its bytes summing to zero), a comment, the floppy in repeat runs
# (a byte 4 to 32768 times) and literal runs of up to 200.
def cqm(data, cylinders):
    h = bytearray(133)
    h[0:3] = b'CQ\x14'
    struct.pack_into('<H', h, 0x03, 512)
    struct.pack_into('<H', h, 0x0B, cylinders * 16)
    struct.pack_into('<HH', h, 0x10, 16, 1)
    h[0x1C:0x24] = b'seed fdd'
    h[0x5A] = h[0x5B] = cylinders
    comment = b'seed\r\n'
    struct.pack_into('<H', h, 0x6F, len(comment))
    h[0x84] = -sum(h) & 0xFF
    out = h + comment
    i = 0
    while i < len(data):
        j = i
        while j < len(data) and data[j] == data[i] and j - i < 32768:
            j += 1
        if j - i >= 4:
            out += struct.pack('<hB', i - j, data[i])
            i = j
            continue
        k = i
        while k < len(data) and k - i < 200 and data[k:k + 4] != bytes([data[k]]) * 4:
            k += 1
        out += struct.pack('<h', k - i) + data[i:k]
        i = k
    return bytes(out)
seed('fuzz_cqm', 'floppy', cqm(floppy, 5))
seed('fuzz_cqm', 'floppy_runs_end_early', cqm(floppy[:8192], 5))
seed('fuzz_cqm', 'floppy_cut', cqm(floppy, 5)[:300])

# GPT: protective MBR, header at LBA 1, 4 entries at LBA 2, the partition
# (the first 2 KiB of the disk) from LBA 3, the backup at the last LBA.
lbas = 8
entries = bytearray(512)
entries[0:16] = bytes(range(1, 17))
struct.pack_into('<QQ', entries, 32, 3, 6)
def header(mine, other, array):
    h = bytearray(512)
    h[0:8] = b'EFI PART'
    struct.pack_into('<IIIIQQQQ', h, 8, 0x00010000, 92, 0, 0, mine, other, 3, lbas - 2)
    struct.pack_into('<QIII', h, 72, array, 4, 128, zlib.crc32(entries))
    struct.pack_into('<I', h, 16, zlib.crc32(h[:92]))
    return h
mbr = bytearray(512)
struct.pack_into('<BBBBBBBBII', mbr, 446, 0, 0, 2, 0, 0xEE, 0xFF, 0xFF, 0xFF, 1, lbas - 1)
mbr[510:512] = b'\x55\xaa'
gpt = mbr + header(1, lbas - 1, 2) + entries + disk[:1536] + entries + header(lbas - 1, 1, lbas - 2)
seed('fuzz_gpt', 'gpt', bytes(gpt))
broken = bytearray(gpt)
broken[512] ^= 1
seed('fuzz_gpt', 'gpt_backup_only', bytes(broken))
PY
ls -l corpus/fuzz_vhd corpus/fuzz_qcow2 corpus/fuzz_vdi corpus/fuzz_imd corpus/fuzz_cqm corpus/fuzz_gpt
