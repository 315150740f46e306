#!/usr/bin/env bash
# Makes the seed corpus of fuzz_inflate: raw deflate streams (stored, fixed
# codes, 2 MiB of long runs with an access point at 1 MiB), each
# behind the stated size and eight reads the target takes first.
#
#   tests/fuzz/make_inflate_seeds.sh      writes tests/fuzz/corpus/fuzz_inflate/*
#
# Needs python3.
set -euo pipefail
cd "$(dirname "$0")"
mkdir -p corpus/fuzz_inflate
python3 - corpus/fuzz_inflate <<'PY'
import struct, sys, zlib

def seed(name, data, level, strategy=zlib.Z_DEFAULT_STRATEGY):
    z = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    packed = z.compress(data) + z.flush()
    n = len(data)
    head = struct.pack("<I", n)[:3]
    for i in range(8):
        pos = (n * (7 - i)) // 8
        head += struct.pack("<I", pos)[:3] + struct.pack("<H", 3000 if i % 2 else 200)
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(head + packed)

text = b"".join(b"SETUP.EXE %d COMMAND.COM\r\n" % i for i in range(60))
seed("stored", text, 0)
seed("fixed_codes", text, 6, 4)  # Z_FIXED
runs = bytearray((2 << 20) - 1000)
for at in range(0, len(runs), 100 << 10):
    runs[at:at + 8] = b"%08d" % at
seed("long_runs", bytes(runs), 9)
PY
