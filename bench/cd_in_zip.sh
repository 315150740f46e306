#!/usr/bin/env bash
# A CD image of about 650 MB deflated in a ZIP, its directories in its
# first megabytes (many small files, then one large file whose content
# deflates to about a third: blocks of words in a pseudo-random order),
# and times in interleaved rounds `TRAWLEX_ARCHIVES=1 trawlex X:\ *.* -f`
# on the folder that holds the ZIP against `unzip -p` of the image (what
# inflating it whole costs); prints the ratio, whether the image was
# entered (its files listed as they are from the image as a drive), peak
# memory and whether the output is byte-identical at 0, 1 and 8 helpers.
#
#   bash bench/cd_in_zip.sh [MB]     MB: size of the image, default 650
#
# Environment: ROUNDS (default 3), RUNS (runs per command in a round,
# default 3), SMALL_FILES (default 20000), JOBS (build jobs, default 4),
# TRAWLEX_BIN to time a trawlex built elsewhere.  Everything goes to
# bench/out/ (git-ignored): the Release build, cdzip-MB/ (the image as
# cdzip-MB/CD.ISO and the folder cdzip-MB/walk/ holding BIG.ZIP, made once)
# and results-cdzip-MB/.  Needs python3, genisoimage, zip, unzip, cmake,
# hyperfine and GNU time.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
MB=${1:-650}
case $MB in '' | *[!0-9]*) echo "usage: bash bench/cd_in_zip.sh [MB]" >&2; exit 2 ;; esac
ROUNDS=${ROUNDS:-3}
RUNS=${RUNS:-3}
SMALL_FILES=${SMALL_FILES:-20000}
OUT=$ROOT/bench/out
DIR=$OUT/cdzip-$MB
RES=$OUT/results-cdzip-$MB
mkdir -p "$OUT" "$RES"
. bench/common.sh

bench_trawlex cdzip "${JOBS:-4}"

if [ ! -f "$DIR.done" ]; then
  note "CD image of $MB MB with $SMALL_FILES small files, deflated in a ZIP"
  rm -rf "$DIR"
  mkdir -p "$DIR/src" "$DIR/walk"
  python3 - "$DIR/src" "$MB" "$SMALL_FILES" <<'PY'
import os, random, sys
src, mb, small = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(650)
words = ("setup install readme game level sound music driver config data video mouse "
         "sector cluster volume serial shareware register disk copy press any key").split()
def block(n):
    out = bytearray()
    while len(out) < n:
        w = rng.choice(words)
        out += (w.upper() if rng.random() < 0.1 else w).encode()
        out += b" %d\r\n" % rng.randrange(1 << 20) if rng.random() < 0.15 else b" "
    return bytes(out[:n])
total = 0
dirs = [f"DIR{d:03d}" for d in range(max(1, small // 100))]
for d in dirs:
    os.makedirs(os.path.join(src, d))
for i in range(small):
    data = block(rng.randrange(100, 2000))
    with open(os.path.join(src, dirs[i % len(dirs)], f"{rng.choice(words)}_{i:05d}.TXT"), "wb") as f:
        f.write(data)
    total += 2048 * ((len(data) + 2047) // 2048)
# The large file: 64 KiB blocks of words, 16 of them, in a pseudo-random
# order (deflate's window is 32 KiB, so the repeats do not shrink it).
blocks = [block(65536) for _ in range(16)]
left = mb * 1000 * 1000 - total - (4 << 20)
with open(os.path.join(src, "BIG.DAT"), "wb") as f:
    while left > 0:
        b = rng.choice(blocks)[:left]
        f.write(b)
        left -= len(b)
PY
  genisoimage -quiet -input-charset utf-8 -J -joliet-long -V BIGCD -o "$DIR/CD.ISO" "$DIR/src"
  rm -rf "$DIR/src"
  (cd "$DIR" && zip -q -X walk/BIG.ZIP CD.ISO)
  touch "$DIR.done"
fi
ZIP=$DIR/walk/BIG.ZIP

entered="env TRAWLEX_ARCHIVES=1 TRAWLEX_DRIVE_X=$DIR/walk $TRAWLEX 'X:\\' '*.*' -f"
as_drive="env TRAWLEX_DRIVE_R=$DIR/CD.ISO $TRAWLEX 'R:\\' '*.*' -f"
inflate="unzip -p $ZIP"

note "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$ZIP" >/dev/null
status=0
eval "$entered" 2>"$RES/entered.err" >"$RES/entered.txt" || status=$?
[ "$status" = 0 ] || note "the walk ended with status $status"
listed=$(wc -l <"$RES/entered.txt")
on_drive=$( (eval "$as_drive" || true) 2>/dev/null | wc -l)
same=yes
for n in 0 1 8; do
  (eval "env TRAWLEX_THREADS=$n $entered" || true) 2>/dev/null | cmp -s - "$RES/entered.txt" || same=no
done
peak=$(eval "/usr/bin/time -f %M -o $RES/rss.tmp $entered" >/dev/null 2>&1; tail -1 "$RES/rss.tmp")
rm -f "$RES/rss.tmp"

note "timing: $ROUNDS rounds of $RUNS runs per command"
rm -f "$RES"/round-*.json
for r in $(seq 1 "$ROUNDS"); do
  hyperfine -N -i --warmup 1 --runs "$RUNS" --export-json "$RES/round-$r.json" \
    -n trawlex "$entered" -n unzip-p "$inflate" >"$RES/hyperfine-$r.txt" 2>&1 ||
    { cat "$RES/hyperfine-$r.txt" >&2; exit 1; }
done
load=$(cut -d' ' -f1-3 /proc/loadavg)
note "load after: $load"

python3 - "$RES" "$listed" "$on_drive" "$peak" "$same" "$(stat -c %s "$DIR/CD.ISO")" "$(stat -c %s "$ZIP")" "$load" "$status" \
  <<'PY' | tee "$RES/cd_in_zip.txt"
import glob, json, os, statistics, sys
res = sys.argv[1]
listed, on_drive, peak, same, iso, zipped = (int(x) if x.isdigit() else x for x in sys.argv[2:8])
load, status = sys.argv[8], sys.argv[9]
times = {}
for f in sorted(glob.glob(os.path.join(res, "round-*.json"))):
    for r in json.load(open(f))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
med = {k: statistics.median(v) for k, v in times.items()}
print(f"CD image of {iso / 1e6:.0f} MB deflated to {zipped / 1e6:.0f} MB in a ZIP, load {load}, warm cache")
entered = listed >= on_drive + 2
print(f"  paths listed: {listed} (the image as a drive: {on_drive}; entered: {'yes' if entered else 'NO'}), exit status {status}")
for k, v in times.items():
    print(f"  {k:8s} median {med[k]:.4f} s  (min {min(v):.4f}, max {max(v):.4f})")
r = med["trawlex"] / med["unzip-p"]
verdict = "met" if r <= 0.2 else "MISSED"
if not entered:
    verdict = "not comparable: the image was not entered"
if status != "0":
    verdict = f"not comparable: the walk ended with status {status}"
print(f"  trawlex / unzip -p       {r:.3f}  (goal <= 0.2: {verdict})")
print(f"  peak memory              {peak / 1024:.1f} MiB  (goal <= 32: {'met' if peak <= 32 * 1024 else 'MISSED'})")
print(f"  0, 1 and 8 helpers       {'byte-identical' if same == 'yes' else 'DIFFER'}")
PY
if grep -qv '^TRAWLEX\|^$' "$RES/entered.err"; then
  note "standard error of the walk (besides the banner):"
  grep -v '^TRAWLEX\|^$' "$RES/entered.err" >&2
fi
