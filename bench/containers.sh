#!/usr/bin/env bash
# Times trawlex listing every file of the bench tree's FAT32 image (made by
# bench/fat_image.sh) as a raw image, as a dynamic VHD, as a qcow2 image
# and through a three-deep differencing VHD chain (the dynamic VHD, then
# two differencing disks that each hold every other sector of a third of
# the blocks, so that reads go through the bitmaps of all three); prints
# the ratios to the raw image and each run's peak memory.  The same image
# deflated (qemu-img convert -c) is timed on one thread and with the
# default helpers, beside qemu-img inflating it whole to a raw file.
#
#   bash bench/containers.sh [COUNT]     COUNT: entries of the tree, default 100000
#
# Environment: RUNS (timed runs, default 10), TRAWLEX_BIN (default: the
# build of bench/fat_image.sh).  Writes bench/out/containers-COUNT/.
# Needs qemu-utils, python3, hyperfine and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
COUNT=${1:-100000}
RUNS=${RUNS:-10}
OUT=$PWD/bench/out
IMG=$OUT/fat-$COUNT.img
[ -f "$IMG.done" ] || RUNS=1 bash bench/fat_image.sh "$COUNT" >/dev/null
TRAWLEX=$(realpath "${TRAWLEX_BIN:-$OUT/build/trawlex}")
RES=$OUT/containers-$COUNT
mkdir -p "$RES"
say() { printf '== %s\n' "$*" >&2; }

say "containers of $IMG"
qemu-img convert -f raw -O vpc -o subformat=dynamic "$IMG" "$RES/dynamic.vhd"
qemu-img convert -f raw -O qcow2 "$IMG" "$RES/disk.qcow2"
qemu-img convert -c -f raw -O qcow2 "$IMG" "$RES/deflated.qcow2"
# Where qemu-img writes the whole raw disk: memory when there is some.
INFLATED=$RES/inflated.raw
[ -d /dev/shm ] && [ -w /dev/shm ] && INFLATED=/dev/shm/trawlex-bench-inflated-$$.raw
trap 'rm -f "$INFLATED"' EXIT
python3 - "$IMG" "$RES" <<'PY'
import os, struct, sys
raw, res = sys.argv[1], sys.argv[2]
size = os.path.getsize(raw)
block = 2 << 20
blocks = (size + block - 1) // block

def checksum(b, at):
    b[at:at + 4] = b'\0\0\0\0'
    b[at:at + 4] = struct.pack('>I', ~sum(b) & 0xFFFFFFFF)

def layer(name, parent, which):
    table_bytes = (blocks * 4 + 511) // 512 * 512
    locator = parent.encode('utf-16-le')
    head = 512 + 1024 + table_bytes
    loc_at = head
    data_at = head + 512
    table = []
    with open(raw, 'rb') as src, open(f'{res}/{name}', 'wb') as out:
        out.seek(data_at)
        for b in range(blocks):
            if b % 3 != which:
                table.append(0xFFFFFFFF)
                continue
            src.seek(b * block)
            part = bytearray(src.read(block).ljust(block, b'\0'))
            for s in range(1, block // 512, 2):
                part[s * 512:(s + 1) * 512] = bytes(512)
            table.append(out.tell() // 512)
            out.write(b'\xaa' * 512 + bytes(part))
        end = out.tell()
        f = bytearray(512)
        f[0:8] = b'conectix'
        struct.pack_into('>IIQ', f, 8, 2, 0x00010000, 512)
        f[28:32] = b'tst '
        f[36:40] = b'Wi2k'
        struct.pack_into('>QQII', f, 40, size, size, (16 << 8) | 63, 4)
        checksum(f, 64)
        h = bytearray(1024)
        h[0:8] = b'cxsparse'
        struct.pack_into('>QQIII', h, 8, 0xFFFFFFFFFFFFFFFF, 1536, 0x00010000, blocks, block)
        struct.pack_into('>4sIIIQ', h, 576, b'W2ru', 512, len(locator), 0, loc_at)
        checksum(h, 36)
        out.seek(0)
        out.write(f + h + b''.join(struct.pack('>I', t) for t in table).ljust(table_bytes, b'\0'))
        out.write(locator.ljust(512, b'\0'))
        out.seek(end)
        out.write(f)

layer('mid.vhd', '.\\dynamic.vhd', 1)
layer('top.vhd', '.\\mid.vhd', 2)
PY

list() { echo "env TRAWLEX_THREADS=0 TRAWLEX_DRIVE_A=$1 $TRAWLEX A: * -f"; }
for f in "$IMG" "$RES/dynamic.vhd" "$RES/disk.qcow2" "$RES/top.vhd" "$RES/deflated.qcow2"; do cat "$f" >/dev/null; done
raw_files=$(TRAWLEX_THREADS=0 TRAWLEX_DRIVE_A="$IMG" "$TRAWLEX" A: '*' -f 2>/dev/null | md5sum)
for f in dynamic.vhd disk.qcow2 top.vhd deflated.qcow2; do
  [ "$(TRAWLEX_THREADS=0 TRAWLEX_DRIVE_A="$RES/$f" "$TRAWLEX" A: '*' -f 2>/dev/null | md5sum)" = "$raw_files" ] ||
    { echo "$f lists other files than the raw image" >&2; exit 1; }
done
[ "$(TRAWLEX_DRIVE_A="$RES/deflated.qcow2" "$TRAWLEX" A: '*' -f 2>/dev/null | md5sum)" = "$raw_files" ] ||
  { echo "deflated.qcow2 lists other files with helpers" >&2; exit 1; }
say "timing ($RUNS runs each)"
hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$RES/containers.json" \
  -n raw "$(list "$IMG")" -n vhd "$(list "$RES/dynamic.vhd")" -n qcow2 "$(list "$RES/disk.qcow2")" \
  -n chain "$(list "$RES/top.vhd")" -n deflated "$(list "$RES/deflated.qcow2")" \
  -n deflated-helpers "env TRAWLEX_DRIVE_A=$RES/deflated.qcow2 $TRAWLEX A: * -f" \
  -n qemu-img "qemu-img convert -f qcow2 -O raw $RES/deflated.qcow2 $INFLATED" \
  >"$RES/hyperfine.txt" 2>&1 || { cat "$RES/hyperfine.txt" >&2; exit 1; }
peaks=()
for f in "$IMG" "$RES/dynamic.vhd" "$RES/disk.qcow2" "$RES/top.vhd" "$RES/deflated.qcow2"; do
  peaks+=("$(TRAWLEX_THREADS=0 TRAWLEX_DRIVE_A="$f" /usr/bin/time -f %M "$TRAWLEX" A: '*' -f 2>&1 >/dev/null | tail -1)")
done
peaks+=("$(TRAWLEX_DRIVE_A="$RES/deflated.qcow2" /usr/bin/time -f %M "$TRAWLEX" A: '*' -f 2>&1 >/dev/null | tail -1)")
files=$(TRAWLEX_THREADS=0 TRAWLEX_DRIVE_A="$IMG" "$TRAWLEX" A: '*' -f 2>/dev/null | wc -l)
python3 - "$RES/containers.json" "$files" "${peaks[@]}" <<'PY' | tee "$RES/containers.txt"
import json, statistics, sys
results = json.load(open(sys.argv[1]))["results"]
runs = {r["command"]: statistics.median(r["times"]) for r in results}
spread = {r["command"]: (min(r["times"]), max(r["times"])) for r in results}
files = sys.argv[2]
peaks = dict(zip(("raw", "vhd", "qcow2", "chain", "deflated", "deflated-helpers"),
                 (int(p) / 1024 for p in sys.argv[3:9])))
print("FAT32 image of the bench tree in containers, one thread, warm cache (medians)")
print(f"  {files} files listed from each (the same bytes); the chain's two upper layers hold every other")
print("  sector of a third of the blocks each")
goals = {"vhd": 1.1, "qcow2": 1.2, "chain": 1.3}
print(f"  raw      {runs['raw']:.4f} s  peak {peaks['raw']:.1f} MiB")
for k, g in goals.items():
    r = runs[k] / runs["raw"]
    print(f"  {k:8s} {runs[k]:.4f} s  {r:.3f} x raw (goal <= {g}: {'met' if r <= g else 'MISSED'})  "
          f"peak {peaks[k]:.1f} MiB (goal <= 16: {'met' if peaks[k] <= 16 else 'MISSED'})")
print("The image deflated (qemu-img convert -c), warm cache (medians, min-max)")
for k in ("deflated", "deflated-helpers", "qemu-img"):
    lo, hi = spread[k]
    peak = f"  peak {peaks[k]:.1f} MiB" if k in peaks else ""
    print(f"  {k:17s} {runs[k]:.4f} s ({lo:.4f}-{hi:.4f}){peak}")
def goal(name, value, limit):
    print(f"  {name:34s} {value:.3f}  (goal <= {limit}: {'met' if value <= limit else 'MISSED'})")
goal("helpers / one thread", runs["deflated-helpers"] / runs["deflated"], 1.0)
goal("helpers / qemu-img convert -O raw", runs["deflated-helpers"] / runs["qemu-img"], 0.5)
print(f"  one thread / raw image on one thread: {runs['deflated'] / runs['raw']:.2f}")
PY
