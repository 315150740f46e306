#!/usr/bin/env bash
# Builds a FAT32 disk image holding the bench tree (names, folders and
# times; every file empty) and times `mdir -/ -a` listing all of it, for
# comparison with trawlex on the same image.
#
#   bash bench/fat_image.sh [COUNT]     COUNT: entries of the tree, default 100000
#
# Environment: RUNS (timed runs, default 5), SEED for another tree.
# Everything goes to bench/out/ (git-ignored): the tree, its empty copy
# and fat-COUNT.img.  Needs python3, mtools, dosfstools and GNU cp.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
COUNT=${1:-100000}
case $COUNT in '' | *[!0-9]*) echo "usage: bash bench/fat_image.sh [COUNT]" >&2; exit 2 ;; esac
SEED=${SEED:-19850101}
RUNS=${RUNS:-5}
OUT=$ROOT/bench/out
TREE=$OUT/tree-$COUNT
[ "$SEED" = 19850101 ] || TREE=$OUT/tree-$COUNT-s$SEED
EMPTY=$TREE-empty
IMG=$OUT/fat-$COUNT.img
[ "$SEED" = 19850101 ] || IMG=$OUT/fat-$COUNT-s$SEED.img
export MTOOLS_SKIP_CHECK=1 LC_ALL=C

say() { printf '== %s\n' "$*" >&2; }
mkdir -p "$OUT"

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

say "timing mdir -/ -a ($RUNS runs)"
best=""
for _ in $(seq "$RUNS"); do
  start=$(date +%s.%N)
  mdir -/ -a -i "$IMG" :: >/dev/null
  end=$(date +%s.%N)
  t=$(echo "$end - $start" | bc -l)
  if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
done
printf 'mdir -/ -a: best of %d runs %.3f s\n' "$RUNS" "$best"
