#!/usr/bin/env bash
# Makes a ZIP of 50,000 members (empty files over a few hundred folders,
# made with Python's zipfile) and times, in one hyperfine run, trawlex
# listing every file of it as a drive (with the default helpers and on one
# thread), `zipinfo -1` and `bsdtar -tf` of the same archive; prints the
# three ratios and trawlex's peak memory.
#
#   bash bench/zip_archive.sh [COUNT]     COUNT: members, default 50000
#
# Environment: RUNS (timed runs, default 10), TRAWLEX_BIN to time a trawlex
# built elsewhere instead of building one.  Everything goes to bench/out/
# (git-ignored): the Release build, zip-COUNT.zip and
# results-zip-COUNT/zip_archive.{json,txt}.  Needs python3, unzip,
# libarchive-tools, cmake, hyperfine and GNU time.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
COUNT=${1:-50000}
case $COUNT in '' | *[!0-9]*) echo "usage: bash bench/zip_archive.sh [COUNT]" >&2; exit 2 ;; esac
RUNS=${RUNS:-10}
OUT=$ROOT/bench/out
ZIP=$OUT/zip-$COUNT.zip
export LC_ALL=C

say() { printf '== %s\n' "$*" >&2; }
mkdir -p "$OUT"

BUILD=$OUT/build
if [ -z "${TRAWLEX_BIN:-}" ]; then
  say "building trawlex (Release) in bench/out/build"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTRAWLEX_TESTS=OFF >"$OUT/cmake-zip.log" 2>&1 &&
    cmake --build "$BUILD" -j"$(nproc)" --target trawlex >>"$OUT/cmake-zip.log" 2>&1 ||
    { tail -40 "$OUT/cmake-zip.log" >&2; exit 1; }
  TRAWLEX=$BUILD/trawlex
else
  TRAWLEX=$(realpath "$TRAWLEX_BIN")
fi

if [ ! -f "$ZIP" ]; then
  say "ZIP of $COUNT members"
  python3 - "$ZIP" "$COUNT" <<'PY'
import random, sys, zipfile
path, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(19850101)
words = ["src", "lib", "doc", "include", "test", "build", "util", "net", "core", "data", "game", "setup"]
dirs = [""]
with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_STORED) as z:
    for i in range(count):
        if rng.random() < 0.02 or len(dirs) < 8:
            parent = rng.choice(dirs)
            dirs.append(f"{parent}{rng.choice(words).upper()}{len(dirs)}/")
        d = rng.choice(dirs)
        name = f"{d}{rng.choice(words)}{i:05d}.{rng.choice(['c', 'h', 'obj', 'exe', 'txt'])}"
        info = zipfile.ZipInfo(name, date_time=(1980 + rng.randrange(40), rng.randrange(1, 13), rng.randrange(1, 29), 12, 0, 0))
        info.create_system = 0
        info.external_attr = 0x20
        z.writestr(info, b"")
import os
os.replace(path + ".part", path)
PY
fi

RES=$OUT/results-zip-$COUNT
mkdir -p "$RES"

listed=$(TRAWLEX_DRIVE_A="$ZIP" "$TRAWLEX" A: '*' -f 2>/dev/null | wc -l)
zipinfo_n=$(zipinfo -1 "$ZIP" | grep -vc '/$' || true)
bsdtar_n=$(bsdtar -tf "$ZIP" | grep -vc '/$' || true)
say "files listed: trawlex $listed, zipinfo $zipinfo_n, bsdtar $bsdtar_n"

cat "$ZIP" >/dev/null
say "timing ($RUNS runs each)"
hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$RES/zip_archive.json" \
  -n trawlex "env TRAWLEX_DRIVE_A=$ZIP $TRAWLEX A: * -f" \
  -n one-thread "env TRAWLEX_THREADS=0 TRAWLEX_DRIVE_A=$ZIP $TRAWLEX A: * -f" \
  -n zipinfo "zipinfo -1 $ZIP" \
  -n bsdtar "bsdtar -tf $ZIP" >"$RES/hyperfine.txt" 2>&1 ||
  { cat "$RES/hyperfine.txt" >&2; exit 1; }

peak=$(TRAWLEX_DRIVE_A="$ZIP" /usr/bin/time -f %M "$TRAWLEX" A: '*' -f 2>&1 >/dev/null | tail -1)

python3 - "$RES/zip_archive.json" "$peak" "$listed" "$zipinfo_n" "$bsdtar_n" <<'PY' | tee "$RES/zip_archive.txt"
import json, statistics, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
peak, listed, zi, bt = sys.argv[2:6]
med = {k: statistics.median(v["times"]) for k, v in runs.items()}
spread = {k: (min(v["times"]), max(v["times"])) for k, v in runs.items()}
print("ZIP as a drive, warm cache")
print(f"  files listed: trawlex {listed}, zipinfo -1 {zi}, bsdtar -tf {bt}")
for k in ("trawlex", "one-thread", "zipinfo", "bsdtar"):
    lo, hi = spread[k]
    print(f"  {k:10s} median {med[k]:.4f} s  (min {lo:.4f}, max {hi:.4f})")
def goal(name, value, limit):
    print(f"  {name:24s} {value:.3f}  (goal <= {limit}: {'met' if value <= limit else 'MISSED'})")
goal("helpers / one thread", med["trawlex"] / med["one-thread"], 1.0)
goal("trawlex / zipinfo -1", med["trawlex"] / med["zipinfo"], 1.0)
goal("trawlex / bsdtar -tf", med["trawlex"] / med["bsdtar"], 0.5)
mib = int(peak) / 1024
print(f"  {'peak memory, trawlex':24s} {mib:.1f} MiB  (goal <= 16: {'met' if mib <= 16 else 'MISSED'})")
PY
