#!/usr/bin/env bash
# Masters the bench tree into an ISO image with Joliet (names, folders and
# times; every file empty) and times, in one hyperfine run, trawlex listing
# every file of the image on one thread and with the default helpers, the
# same search of the tree unpacked on disk (one thread), and `bsdtar -tf`
# listing the image; prints the three ratios and the peak memory of the
# image run.
#
#   bash bench/cd_image.sh [COUNT]     COUNT: entries of the tree, default 100000
#
# Environment: RUNS (timed runs, default 10), JOBS (build jobs, default 4),
# TRAWLEX_BIN to time a trawlex built elsewhere.  Everything goes to bench/out/ (git-ignored): the Release
# build, the tree, cd-COUNT.iso and results-COUNT/cd_image.{json,txt}.
# Needs python3, genisoimage, libarchive-tools, GNU cp, cmake, hyperfine
# and GNU time.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
COUNT=${1:-100000}
case $COUNT in '' | *[!0-9]*) echo "usage: bash bench/cd_image.sh [COUNT]" >&2; exit 2 ;; esac
RUNS=${RUNS:-10}
OUT=$ROOT/bench/out
TREE=$OUT/tree-$COUNT
ISO=$OUT/cd-$COUNT.iso
RES=$OUT/results-$COUNT
# UTF-8, so that bsdtar can write the non-ASCII Joliet names.
export LC_ALL=C.UTF-8
mkdir -p "$OUT" "$RES"
. bench/common.sh

bench_trawlex cd "${JOBS:-4}"

note "tree of $COUNT entries"
python3 bench/gen_tree.py "$TREE" "$COUNT"

if [ ! -f "$ISO.done" ] || [ "$ISO.done" -ot "$TREE.done" ]; then
  # The tree's files are sparse but large: the image is mastered from a
  # copy that keeps names and times only.  -D keeps the 14 levels where
  # they are (no relocation), -joliet-long the names up to 103 characters.
  note "ISO image with Joliet"
  rm -rf "$TREE-empty" "$ISO" "$ISO.done"
  cp -a --attributes-only "$TREE" "$TREE-empty"
  genisoimage -quiet -input-charset utf-8 -J -joliet-long -D -o "$ISO" "$TREE-empty" 2>"$OUT/genisoimage.log"
  rm -rf "$TREE-empty"
  touch "$ISO.done"
fi

# The Joliet names of files below dot-directories are on the disc too; the
# walk enters those on both sides, so the counts agree.
iso_files=$(TRAWLEX_THREADS=0 TRAWLEX_DRIVE_R="$ISO" "$TRAWLEX" R: '*' -f 2>/dev/null | wc -l)
tree_files=$(TRAWLEX_THREADS=0 TRAWLEX_DRIVE_T="$TREE" "$TRAWLEX" T: '*' -f 2>/dev/null | wc -l)
tar_rows=$(bsdtar -tf "$ISO" | wc -l)
note "files listed: image $iso_files, tree $tree_files; bsdtar rows $tar_rows"

cat "$ISO" >/dev/null
note "timing ($RUNS runs each)"
hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$RES/cd_image.json" \
  -n image "env TRAWLEX_THREADS=0 TRAWLEX_DRIVE_R=$ISO $TRAWLEX R: * -f" \
  -n image-helpers "env TRAWLEX_DRIVE_R=$ISO $TRAWLEX R: * -f" \
  -n unpacked "env TRAWLEX_THREADS=0 TRAWLEX_DRIVE_T=$TREE $TRAWLEX T: * -f" \
  -n bsdtar "bsdtar -tf $ISO" >"$RES/hyperfine-cd.txt" 2>&1 ||
  { cat "$RES/hyperfine-cd.txt" >&2; exit 1; }

peak=$(TRAWLEX_THREADS=0 TRAWLEX_DRIVE_R="$ISO" /usr/bin/time -f %M "$TRAWLEX" R: '*' -f 2>&1 >/dev/null | tail -1)
peak_mt=$(TRAWLEX_DRIVE_R="$ISO" /usr/bin/time -f %M "$TRAWLEX" R: '*' -f 2>&1 >/dev/null | tail -1)

python3 - "$RES/cd_image.json" "$peak" "$peak_mt" "$iso_files" "$tree_files" "$tar_rows" "$(stat -c %s "$ISO")" <<'PY' | tee "$RES/cd_image.txt"
import json, statistics, sys
runs = {r["command"]: r["times"] for r in json.load(open(sys.argv[1]))["results"]}
peak, peak_mt, iso_files, tree_files, rows, size = sys.argv[2:8]
med = {k: statistics.median(t) for k, t in runs.items()}
print(f"ISO 9660 + Joliet image of the bench tree ({int(size) / 2**20:.0f} MiB), one thread, warm cache")
print(f"  files listed: image {iso_files}, unpacked tree {tree_files}; bsdtar rows {rows}")
for k, t in runs.items():
    print(f"  {k:13s} median {med[k]:.4f} s  (min {min(t):.4f}, max {max(t):.4f})")
for name, value, limit in (("helpers / one thread", med["image-helpers"] / med["image"], 1.0),
                           ("image / unpacked", med["image"] / med["unpacked"], 0.5),
                           ("image / bsdtar -tf", med["image"] / med["bsdtar"], 0.5)):
    print(f"  {name:20s} {value:.3f}  (goal <= {limit}: {'met' if value <= limit else 'MISSED'})")
mib = int(peak) / 1024
print(f"  {'peak memory, image':20s} {mib:.1f} MiB  (goal <= 8: {'met' if mib <= 8 else 'MISSED'}); "
      f"with the default threads {int(peak_mt) / 1024:.1f} MiB")
PY
