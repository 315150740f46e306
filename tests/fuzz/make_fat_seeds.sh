#!/usr/bin/env bash
# Makes the seed corpus of fuzz_fat: tiny disk images, each under 4 KiB,
# with one options byte in front (bits 0-2 the partition, bit 7 short names).
#
#   tests/fuzz/make_fat_seeds.sh      writes tests/fuzz/corpus/fuzz_fat/*
#
# Needs dosfstools, mtools and python3.  The images are made small by a
# layout of one reserved sector, one FAT sector and a root of 16 entries,
# and cut after the clusters in use.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/fuzz_fat
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/trawlex-fat-seeds-XXXXXX")
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

# FAT12: a long name, an 8.3 name in lower case, a subdirectory with a
# file, a hidden file.
img="$work/fat12.img"
mkfs.fat -F 12 -f 1 -r 16 -R 1 -s 1 -C "$img" 40 >/dev/null
mkdir -p "$work/tree/Sub Dir"
printf 'abc' >"$work/tree/A long name.txt"
printf 'x' >"$work/tree/lower.c"
printf 'yy' >"$work/tree/Sub Dir/In.Sub"
touch -d '2001-02-03 04:05:06' "$work/tree/A long name.txt" "$work/tree/lower.c" "$work/tree/Sub Dir/In.Sub" "$work/tree/Sub Dir"
mcopy -s -m -i "$img" "$work/tree/"* ::
mattrib -i "$img" +h ::/lower.c

python3 - "$img" "$out" <<'EOF'
import struct, sys
img, out = sys.argv[1], sys.argv[2]
data = bytearray(open(img, 'rb').read()[:4095])

def seed(name, options, body):
    open(f'{out}/{name}', 'wb').write(bytes([options]) + bytes(body))

seed('fat12_tree', 0, data)
seed('fat12_short_names', 0x80, data)

# The same volume as FAT32: no fixed root, the root in cluster 2, and every
# cluster number one higher (the old root sector is now cluster 2).
b = bytearray(data)
fat12 = data[512:1024]
def fat12_entry(c):
    v = fat12[c + c // 2] | (fat12[c + c // 2 + 1] << 8)
    return v >> 4 if c & 1 else v & 0xFFF
struct.pack_into('<H', b, 17, 0)        # root entries
struct.pack_into('<H', b, 22, 0)        # 16-bit FAT size: FAT32
struct.pack_into('<I', b, 36, 1)        # 32-bit FAT size
struct.pack_into('<H', b, 40, 0)        # flags
struct.pack_into('<I', b, 44, 2)        # root cluster
b[82:90] = b'FAT32   '
fat = bytearray(512)
struct.pack_into('<III', fat, 0, 0x0FFFFFF8, 0x0FFFFFFF, 0x0FFFFFFF)
for c in range(2, 340):
    v = fat12_entry(c)
    if v:
        struct.pack_into('<I', fat, 4 * (c + 1), v + 1 if 2 <= v < 0xFF0 else 0x0FFFFFFF)
b[512:1024] = fat
# Cluster numbers of the entries, in the root and in every directory below
# (one cluster each here; ".." of a top directory keeps 0 for the root).
def renumber(sector, seen):
    for at in range(sector * 512, min(sector * 512 + 512, len(b) - 31), 32):
        if b[at] == 0:
            return
        if b[at] == 0xE5 or b[at + 11] == 0x0F:
            continue
        c = struct.unpack_from('<H', b, at + 26)[0]
        if c:
            struct.pack_into('<H', b, at + 26, c + 1)
        if b[at + 11] & 0x10 and b[at] != ord('.') and c >= 2 and c not in seen:
            seen.add(c)
            renumber(3 + (c - 2), seen)
renumber(2, set())
seed('fat32_converted', 0, b)

# Trees with cycles: subdirectory entries that point back up the way from
# the root, which the volume must not enter.
def subdir_clusters(buf, sector):
    for at in range(sector * 512, sector * 512 + 512, 32):
        if buf[at] == 0:
            return
        if buf[at] != 0xE5 and buf[at + 11] & 0x10 and buf[at + 11] != 0x0F and buf[at] != ord('.'):
            yield struct.unpack_from('<H', buf, at + 26)[0]
def add_dir_entry(buf, sector, name11, cluster):
    for at in range(sector * 512, sector * 512 + 512 - 32, 32):
        if buf[at] == 0:
            buf[at:at + 32] = name11 + bytes([0x10]) + bytes(14) + struct.pack('<H', cluster) + bytes(4)
            return
    raise SystemExit('no free entry')
c12 = next(subdir_clusters(data, 2))  # the fixed root is sector 2
loop12 = bytearray(data)
add_dir_entry(loop12, 3 + (c12 - 2), b'SELF       ', c12)
seed('fat12_cycle_self', 0, loop12)
add_dir_entry(loop12, 3 + (c12 - 2), b'AGAIN      ', c12)
seed('fat12_cycle_twice', 0, loop12)
c32 = next(subdir_clusters(b, 2))  # the root is cluster 2, at sector 2
loop32 = bytearray(b)
add_dir_entry(loop32, 2 + (c32 - 2), b'TOROOT     ', 2)
add_dir_entry(loop32, 2 + (c32 - 2), b'SELF       ', c32)
seed('fat32_cycle_to_root', 0, loop32)

# An MBR disk: one primary partition at sector 1 holding the FAT12 volume
# (cut to fit), and an extended partition whose one link is empty.
mbr = bytearray(512)
struct.pack_into('<BBBBBBBBII', mbr, 446, 0, 0, 0, 0, 0x01, 0, 0, 0, 1, 64)
struct.pack_into('<BBBBBBBBII', mbr, 462, 0, 0, 0, 0, 0x05, 0, 0, 0, 65, 8)
mbr[510:512] = b'\x55\xaa'
seed('mbr_primary', 0, mbr + data[:3584 - 1])
seed('mbr_partition_1', 1, mbr + data[:3584 - 1])
EOF
ls -l "$out"
