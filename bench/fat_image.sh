#!/usr/bin/env bash
# Builds a FAT32 disk image holding the bench tree (names, folders and
# times; every file empty) and times, in one hyperfine run, trawlex listing
# every file of the image on one thread, the same search of the tree
# unpacked on disk, and `mdir -/ -a` listing all of the image; prints the
# two ratios and the peak memory of the image run.
#
#   bash bench/fat_image.sh [COUNT]     COUNT: entries of the tree, default 100000
#
# Environment: RUNS (timed runs, default 10), SEED for another tree,
# TRAWLEX_BIN to time a trawlex built elsewhere instead of building one.
# Everything goes to bench/out/ (git-ignored): the Release build, the tree,
# its empty copy, fat-COUNT.img and results-COUNT/fat_image.{json,txt}.
# Needs python3, mtools, dosfstools, GNU cp, cmake, hyperfine and GNU time.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
COUNT=${1:-100000}
case $COUNT in '' | *[!0-9]*) echo "usage: bash bench/fat_image.sh [COUNT]" >&2; exit 2 ;; esac
SEED=${SEED:-19850101}
RUNS=${RUNS:-10}
OUT=$ROOT/bench/out
TREE=$OUT/tree-$COUNT
[ "$SEED" = 19850101 ] || TREE=$OUT/tree-$COUNT-s$SEED
EMPTY=$TREE-empty
IMG=$OUT/fat-$COUNT.img
[ "$SEED" = 19850101 ] || IMG=$OUT/fat-$COUNT-s$SEED.img
export MTOOLS_SKIP_CHECK=1 LC_ALL=C

say() { printf '== %s\n' "$*" >&2; }
mkdir -p "$OUT"

BUILD=$OUT/build
if [ -z "${TRAWLEX_BIN:-}" ]; then
  say "building trawlex (Release) in bench/out/build"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTRAWLEX_TESTS=OFF >"$OUT/cmake-fat.log" 2>&1 &&
    cmake --build "$BUILD" -j"$(nproc)" --target trawlex >>"$OUT/cmake-fat.log" 2>&1 ||
    { tail -40 "$OUT/cmake-fat.log" >&2; exit 1; }
  TRAWLEX=$BUILD/trawlex
else
  TRAWLEX=$(realpath "$TRAWLEX_BIN")
fi

say "tree of $COUNT entries"
python3 bench/gen_tree.py "$TREE" "$COUNT" --seed "$SEED"

if [ ! -f "$IMG.done" ] || [ "$IMG.done" -ot "$TREE.done" ]; then
  # The files are sparse but large; the image holds names and times only.
  say "empty copy of the tree"
  rm -rf "$EMPTY"
  cp -a --attributes-only "$TREE" "$EMPTY"
  # Room for the directories: a 4 KiB cluster each and one per 100 entries,
  # plus slack.
  mib=$((COUNT / 100 + 64))
  say "FAT32 image of $mib MiB"
  rm -f "$IMG" "$IMG.done"
  mkfs.fat -F 32 -s 8 -C "$IMG" $((mib * 1024)) >/dev/null
  say "copying into the image"
  (cd "$EMPTY" && mcopy -s -m -i "$IMG" ./* ./.[!.]* ::) 2>/dev/null || true
  rm -rf "$EMPTY"
  touch "$IMG.done"
fi

entries=$(mdir -/ -a -i "$IMG" :: | grep -Ec '^.{8} .{3} +(<DIR>|[0-9 ]*[0-9]) ' || true)
say "image $IMG: $entries mdir rows (with . and ..)"

RES=$OUT/results-$COUNT
mkdir -p "$RES"

# The same files on both sides: trawlex's list of the image against its
# list of the tree (dot-directories are skipped on both), and mdir's rows.
img_files=$(TRAWLEX_THREADS=0 TRAWLEX_DRIVE_A="$IMG" "$TRAWLEX" A: '*' -f 2>/dev/null | wc -l)
tree_files=$(TRAWLEX_THREADS=0 TRAWLEX_DRIVE_C="$TREE" "$TRAWLEX" C: '*' -f 2>/dev/null | wc -l)
say "files listed: image $img_files, tree $tree_files"

# Warm the cache, then time the three in one run.
cat "$IMG" >/dev/null
say "timing ($RUNS runs each)"
hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$RES/fat_image.json" \
  -n image "env TRAWLEX_THREADS=0 TRAWLEX_DRIVE_A=$IMG $TRAWLEX A: * -f" \
  -n unpacked "env TRAWLEX_THREADS=0 TRAWLEX_DRIVE_C=$TREE $TRAWLEX C: * -f" \
  -n mdir "mdir -/ -a -i $IMG ::" >"$RES/hyperfine.txt" 2>&1 ||
  { cat "$RES/hyperfine.txt" >&2; exit 1; }

peak=$(TRAWLEX_THREADS=0 TRAWLEX_DRIVE_A="$IMG" /usr/bin/time -f %M "$TRAWLEX" A: '*' -f 2>&1 >/dev/null | tail -1)
peak_tree=$(TRAWLEX_THREADS=0 TRAWLEX_DRIVE_C="$TREE" /usr/bin/time -f %M "$TRAWLEX" C: '*' -f 2>&1 >/dev/null | tail -1)

python3 - "$RES/fat_image.json" "$peak" "$peak_tree" "$img_files" "$tree_files" "$entries" <<'PY' | tee "$RES/fat_image.txt"
import json, statistics, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
peak, peak_tree, img_files, tree_files, rows = sys.argv[2:7]
med = {k: statistics.median(v["times"]) for k, v in runs.items()}
spread = {k: (min(v["times"]), max(v["times"])) for k, v in runs.items()}
print("FAT32 image of the bench tree, one thread, warm cache")
print(f"  files listed: image {img_files}, unpacked tree {tree_files}; mdir rows {rows}")
for k in ("image", "unpacked", "mdir"):
    lo, hi = spread[k]
    print(f"  {k:9s} median {med[k]:.4f} s  (min {lo:.4f}, max {hi:.4f})")
def goal(name, value, limit):
    print(f"  {name:24s} {value:.3f}  (goal <= {limit}: {'met' if value <= limit else 'MISSED'})")
goal("image / unpacked", med["image"] / med["unpacked"], 0.5)
goal("image / mdir", med["image"] / med["mdir"], 0.2)
mib = int(peak) / 1024
print(f"  {'peak memory, image':24s} {mib:.1f} MiB  (goal <= 8: {'met' if mib <= 8 else 'MISSED'}); "
      f"unpacked tree {int(peak_tree) / 1024:.1f} MiB")
PY
