#!/usr/bin/env bash
# Makes the seed corpus of fuzz_cd: small CD images made by genisoimage, each cut to its descriptors and directories (the file data at the
# end is left out) and started at sector 16, with one options byte in front
# (bit 0 raw sectors, bit 7 short names).
#
#   tests/fuzz/make_cd_seeds.sh      writes tests/fuzz/corpus/fuzz_cd/*
#
# Needs genisoimage and python3.  Each seed is under 40,000 bytes, the most
# scripts/fuzz.sh gives this target.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/fuzz_cd
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/trawlex-cd-seeds-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/Sub Dir/Deeper"
printf 'abc' >"$work/tree/A long name.txt"
printf 'x' >"$work/tree/lower.c"
printf 'yy' >"$work/tree/Sub Dir/In.Sub"
printf 'z' >"$work/tree/Sub Dir/Deeper/SECRET.HID"
touch -d '2001-02-03 04:05:06' "$work/tree/A long name.txt" "$work/tree/lower.c" "$work/tree/Sub Dir/In.Sub"

export TZ=UTC
genisoimage -quiet -o "$work/plain.iso" "$work/tree"
genisoimage -quiet -J -hidden '*.HID' -o "$work/joliet.iso" "$work/tree"

python3 - "$work" "$out" <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]

def cut(path):
    data = open(path, 'rb').read()
    # Everything up to the end of the last directory: the lowest extent of
    # a file (flags without the directory bit) ends the cut.
    first_file = len(data) // 2048
    for at in range(17 * 2048, len(data) - 34):
        n = data[at]
        if n < 34 or data[at + 32] == 0 or 33 + data[at + 32] > n or at % 2048 + n > 2048:
            continue
        if data[at + 25] & 2:
            continue
        extent = struct.unpack_from('<I', data, at + 2)[0]
        size = struct.unpack_from('<I', data, at + 10)[0]
        if 20 < extent < first_file and size < 1 << 20 and struct.unpack_from('>I', data, at + 6)[0] == extent:
            first_file = extent
    return data[16 * 2048:first_file * 2048]

def seed(name, options, body):
    open(f'{out}/{name}', 'wb').write(bytes([options]) + body)

plain, joliet = (cut(f'{work}/{n}.iso') for n in ('plain', 'joliet'))
seed('plain', 0, plain)
seed('joliet', 0, joliet)
seed('joliet_short_names', 0x80, joliet)
seed('raw_mode1', 1, joliet)
# High Sierra: the descriptor in the older layout and each record's flags
# moved to byte 24.
hs = bytearray(plain)
pvd = bytes(hs[0:2048])
d = bytearray(2048)
d[0:8] = struct.pack('<I', 16) + struct.pack('>I', 16)
d[8] = 1; d[9:14] = b'CDROM'; d[14] = 1
d[16:80] = pvd[8:72]; d[88:96] = pvd[80:88]; d[128:144] = pvd[120:136]
d[180:214] = pvd[156:190]
d[204], d[205] = d[205], 0
hs[0:2048] = d
hs[2048:4096] = bytes(8) + b'\xffCDROM\x01' + bytes(2048 - 15)
for at in range(2 * 2048, len(hs) - 34):
    n = hs[at]
    if n >= 34 and at % 2048 + n <= 2048 and hs[at + 32] and 33 + hs[at + 32] <= n and hs[at + 24] == 0 and hs[at + 25] in (0, 1, 2, 3):
        hs[at + 24], hs[at + 25] = hs[at + 25], 0
seed('high_sierra', 0, bytes(hs))
PY
ls -l "$out"
