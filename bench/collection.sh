#!/usr/bin/env bash
# Makes a collection of media inside media (floppy images stored and
# deflated in ZIPs, Joliet CD images stored and in ZIPs, FAT16 disks as VHD
# and qcow2, ZIPs, self-extractors; see bench/gen_collection.py) and the
# same media unpacked into folders, then times in interleaved rounds
# `TRAWLEX_ARCHIVES=1 trawlex X:\ *.* -f` over each part against:
#   (a) the stored media unpacked into folders, walked by trawlex (the
#       unpacked tree also walked with TRAWLEX_ARCHIVES=1, for comparison);
#   (b) the deflated media inflated whole, 8 at a time (xargs -P8 unzip -p);
#   (c) the ZIPs walked by `ugrep -r -z -l ''` (output to a file: into
#       /dev/null ugrep stops at the first match, as grep -q does);
# prints the medians and ratios, trawlex's peak memory on every part and
# whether its output is byte-identical at 0, 1 and 8 helpers.
#
#   bash bench/collection.sh [full|small]    small: about a tenth, a quick check
#
# Sizes (defaults of full; small divides them): FLOPPIES (500), ISOS (50),
# ISO_FILES (2000), DISKS (20), ZIPS (2000), ZIP_MEMBERS (20), SFXS (100).
# Environment: ROUNDS (default 5), RUNS (runs per command in a round,
# default 3), JOBS (build jobs, default 4), GEN_JOBS (processes making the
# collection, default 4), TRAWLEX_BIN to time a trawlex built elsewhere,
# STRACE=0 to skip the system-call counts.  Everything goes to bench/out/
# (git-ignored): the Release build, the collection coll-<sizes>/ (made
# once: coll/ and unpacked/) and results-coll-<sizes>/.  Needs python3,
# mtools, dosfstools, fdisk, genisoimage, qemu-utils, zip, unzip,
# libarchive-tools, ugrep, cmake, hyperfine, GNU time and strace.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
SIZE=${1:-full}
case $SIZE in
  full) div=1 ;;
  small) div=10 ;;
  *) echo "usage: bash bench/collection.sh [full|small]" >&2; exit 2 ;;
esac
FLOPPIES=${FLOPPIES:-$((500 / div))}
ISOS=${ISOS:-$((50 / div))}
ISO_FILES=${ISO_FILES:-$((2000 / div))}
DISKS=${DISKS:-$((20 / div))}
ZIPS=${ZIPS:-$((2000 / div))}
ZIP_MEMBERS=${ZIP_MEMBERS:-20}
SFXS=${SFXS:-$((100 / div))}
ROUNDS=${ROUNDS:-5}
RUNS=${RUNS:-3}
STRACE=${STRACE:-1}
OUT=$ROOT/bench/out
TAG=F$FLOPPIES-I${ISOS}x$ISO_FILES-D$DISKS-Z${ZIPS}x$ZIP_MEMBERS-S$SFXS
DIR=$OUT/coll-$TAG
RES=$OUT/results-coll-$TAG
export LC_ALL=C.UTF-8
mkdir -p "$OUT" "$RES"
. bench/common.sh

for t in mformat mcopy mkfs.fat sfdisk genisoimage qemu-img zip unzip bsdtar ugrep hyperfine /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "bench/collection.sh: needs $t" >&2; exit 1; }
done
if [ "$STRACE" = 1 ] && ! command -v strace >/dev/null; then STRACE=0; fi

bench_trawlex coll "${JOBS:-4}"

if [ ! -f "$DIR.done" ]; then
  note "collection $TAG"
  rm -rf "$DIR"
  python3 bench/gen_collection.py "$DIR" --floppies "$FLOPPIES" --isos "$ISOS" --iso-files "$ISO_FILES" \
    --disks "$DISKS" --zips "$ZIPS" --zip-members "$ZIP_MEMBERS" --sfx "$SFXS" --jobs "${GEN_JOBS:-4}"
  touch "$DIR.done"
fi
C=$DIR/coll
U=$DIR/unpacked

# The timed commands, one "name<TAB>command" a line, split as a shell
# splits them (hyperfine -N does the same).  Those named trawlex-* are
# also run for counts, memory and the 0, 1 and 8 helper check.
entered() { printf "env TRAWLEX_ARCHIVES=1 TRAWLEX_DRIVE_X=%s %s 'X:\\\\' '*.*' -f" "$1" "$TRAWLEX"; }
walked() { printf "env TRAWLEX_DRIVE_X=%s %s 'X:\\\\' '*.*' -f" "$1" "$TRAWLEX"; }
commands() {
  printf '%s\t%s\n' \
    trawlex-all "$(entered "$C")" \
    trawlex-stored "$(entered "$C/STORED")" \
    trawlex-deflated "$(entered "$C/DEFLATED")" \
    trawlex-zips "$(entered "$C/ZIPS")" \
    trawlex-sfx "$(entered "$C/SFX")" \
    trawlex-floppy "$(entered "$C/STORED/FLOPPY")" \
    trawlex-cd "$(entered "$C/STORED/CD")" \
    trawlex-vm "$(entered "$C/STORED/VM")" \
    unpacked-all "$(walked "$U")" \
    unpacked-stored "$(walked "$U/STORED")" \
    unpacked-floppy "$(walked "$U/STORED/FLOPPY")" \
    unpacked-cd "$(walked "$U/STORED/CD")" \
    unpacked-vm "$(walked "$U/STORED/VM")" \
    unpacked-stored-entered "$(entered "$U/STORED")" \
    ugrep-zips "ugrep -r -z -l '' $C/ZIPS"
}
# Timed with their output thrown away: ugrep recognises /dev/null as its
# standard output and then stops at the first match, as grep -q does (the
# figure is given for comparison only); inflating whole writes hundreds of
# MiB, which a file would make a figure of the disk's.
discarded() {
  printf '%s\t%s\n' ugrep-zips-null "ugrep -r -z -l '' $C/ZIPS"
  [ -s "$DIR/inflate.list" ] && printf '%s\t%s\n' inflate-x8 "xargs -P8 -L1 -a $DIR/inflate.list unzip -p"
  return 0
}

note "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
note "warming the cache"
find "$C" -type f -exec cat {} + >/dev/null
find "$U" >/dev/null

note "counts, peak memory and the helper check"
: >"$RES/checks.tsv"
while IFS=$'\t' read -r name cmd; do
  case $name in
    trawlex-*)
      status=0
      eval "$cmd" 2>"$RES/$name.err" >"$RES/$name.txt" || status=$?
      [ "$status" = 0 ] || note "$name: exit status $status"
      said=$(grep -cv '^TRAWLEX\|^$' "$RES/$name.err" || true)
      same=yes
      for n in 0 1 8; do
        (eval "env TRAWLEX_THREADS=$n $cmd" || true) 2>/dev/null | cmp -s - "$RES/$name.txt" || same=no
      done
      peak=$(eval "/usr/bin/time -f %M -o $RES/rss.tmp $cmd" >/dev/null 2>&1; tail -1 "$RES/rss.tmp")
      printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$(wc -l <"$RES/$name.txt")" "$peak" "$same" "$said/$status" >>"$RES/checks.tsv"
      if [ "$STRACE" = 1 ]; then
        eval "strace -f -c -o $RES/$name.strace $cmd" >/dev/null 2>&1 || true
      fi
      ;;
    unpacked-* | ugrep-zips)
      printf '%s\t%s\t-\t-\t-\n' "$name" "$( (eval "$cmd" || true) 2>/dev/null | wc -l)" >>"$RES/checks.tsv"
      ;;
    inflate-*)
      printf '%s\t%s\t-\t-\t-\n' "$name" "$(wc -l <"$DIR/inflate.list")" >>"$RES/checks.tsv"
      ;;
    *) printf '%s\t-\t-\t-\t-\n' "$name" >>"$RES/checks.tsv" ;;
  esac
done < <(commands; discarded)
rm -f "$RES/rss.tmp"
# What each walk with media entered should list: every file of the part
# unpacked, and every medium itself (a file on disk, or a member of a ZIP
# in DEFLATED) as the file it is.
media_in_zips=$(wc -l <"$DIR/inflate.list")
: >"$RES/expected.tsv"
for part in all STORED DEFLATED ZIPS SFX STORED/FLOPPY STORED/CD STORED/VM; do
  sub=/$part
  [ "$part" = all ] && sub=
  unpacked=$( (eval "$(walked "$U$sub")" || true) 2>/dev/null | wc -l)
  media=$(find "$C$sub" -type f | wc -l)
  case $part in all | DEFLATED) media=$((media + media_in_zips)) ;; esac
  printf 'trawlex-%s\t%s\n' "$(tr A-Z a-z <<<"${part#STORED/}")" "$((unpacked + media))" >>"$RES/expected.tsv"
done
# The bytes that inflating the deflated media whole gives.
inflated=$(python3 - "$DIR/inflate.list" <<'PY'
import sys, zipfile
total = 0
for line in open(sys.argv[1]):
    z, m = line.split()
    total += zipfile.ZipFile(z).getinfo(m).file_size
print(total)
PY
)

note "timing: $ROUNDS rounds of $RUNS runs per command"
# The listings are written to a file (each run replaces it), as a user's
# would be; the others go to /dev/null.
args=()
while IFS=$'\t' read -r name cmd; do args+=(-n "$name" "$cmd"); done < <(commands)
null=()
while IFS=$'\t' read -r name cmd; do null+=(-n "$name" "$cmd"); done < <(discarded)
rm -f "$RES"/round-*.json
for r in $(seq 1 "$ROUNDS"); do
  hyperfine -N -i --warmup 1 --runs "$RUNS" --output="$RES/timed.out" --export-json "$RES/round-$r.json" "${args[@]}" \
    >"$RES/hyperfine-$r.txt" 2>&1 || { cat "$RES/hyperfine-$r.txt" >&2; exit 1; }
  hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$RES/round-$r-null.json" "${null[@]}" \
    >"$RES/hyperfine-$r-null.txt" 2>&1 || { cat "$RES/hyperfine-$r-null.txt" >&2; exit 1; }
done
rm -f "$RES/timed.out"
note "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$RES" "$TAG" "$inflated" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY' | tee "$RES/collection.txt"
import glob, json, os, statistics, sys
res, tag, inflated, cpus, load = sys.argv[1:6]
times = {}
for f in sorted(glob.glob(os.path.join(res, "round-*.json")), key=lambda f: ("-null" in f, f)):
    for r in json.load(open(f))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
checks = {}
for line in open(os.path.join(res, "checks.tsv")):
    name, count, peak, same, said = line.rstrip("\n").split("\t")
    checks[name] = (count, peak, same, said)
expected = dict(line.rstrip("\n").split("\t") for line in open(os.path.join(res, "expected.tsv")))
med = {k: statistics.median(v) for k, v in times.items()}
print(f"collection {tag}, {cpus} processors, load {load}, warm cache, {len(next(iter(times.values())))} runs each")
print(f"  {'command':24s} {'median s':>9s} {'min':>8s} {'max':>8s} {'paths':>8s} {'expected':>8s} {'said/exit':>9s} {'peak MiB':>9s}  0/1/8 helpers")
short = []
for k, v in times.items():
    count, peak, same, said = checks.get(k, ("-", "-", "-", "-"))
    want = expected.get(k, "-")
    if want != "-" and int(count) < int(want):
        short.append(k)
    mib = f"{int(peak) / 1024:.1f}" if peak != "-" else "-"
    ident = {"yes": "byte-identical", "no": "DIFFER"}.get(same, "")
    print(f"  {k:24s} {med[k]:9.4f} {min(v):8.4f} {max(v):8.4f} {count:>8s} {want:>8s} {said:>9s} {mib:>9s}  {ident}")
print("  (paths: lines listed, for inflate-x8 the members inflated; expected: the files of the part unpacked")
print("  and its media themselves; said/exit: lines on standard error besides the banner, in <name>.err,")
print("  and the exit status; a walk that fails is timed all the same;")
print("  ugrep-zips-null and inflate-x8 write to /dev/null, the others to a file)")
print(f"  deflated media inflated by inflate-x8: {int(inflated) / 2**20:.1f} MiB")
def goal(label, a, b, limit):
    if a in med and b in med:
        r = med[a] / med[b]
        verdict = "met" if r <= limit else "MISSED"
        if a in short:
            verdict = f"not comparable: {a} lists fewer paths than expected, media not entered"
        status = checks.get(a, ("-", "-", "-", "-/0"))[3].split("/")[-1]
        if status not in ("0", "-"):
            verdict = f"not comparable: {a} ended with status {status}"
        print(f"  {label:36s} {r:6.2f}  (goal <= {limit}: {verdict})")
goal("(a) stored / unpacked", "trawlex-stored", "unpacked-stored", 1.5)
for kind in ("floppy", "cd", "vm"):
    goal(f"    {kind} images / unpacked", f"trawlex-{kind}", f"unpacked-{kind}", 1.5)
goal("    stored / unpacked, media entered", "trawlex-stored", "unpacked-stored-entered", 1.5)
goal("(b) deflated / inflate-x8", "trawlex-deflated", "inflate-x8", 1.0)
goal("(c) zips / ugrep -r -z -l", "trawlex-zips", "ugrep-zips", 0.8)
goal("    whole / whole unpacked", "trawlex-all", "unpacked-all", 1.5)
if "ugrep-zips-null" in med:
    print(f"      zips / ugrep into /dev/null      {med['trawlex-zips'] / med['ugrep-zips-null']:6.2f}  (no goal: ugrep stops at the first match)")
worst = max((int(p) for c, p, s, _ in checks.values() if p != "-"), default=0) / 1024
print(f"  peak memory, worst part             {worst:.1f} MiB  (goal <= 32: {'met' if worst <= 32 else 'MISSED'})")
same = all(s == "yes" for c, p, s, _ in checks.values() if s != "-")
print(f"  0, 1 and 8 helpers                  {'byte-identical' if same else 'DIFFER'}")
PY
echo "(also in ${RES#"$ROOT"/}/collection.txt; listings and strace -c summaries beside it)"
