#!/usr/bin/env bash
# A tree of 2,000 ZIP files of 20 members each (100 folders of 20 archives,
# members stored and deflated in turn, two levels of member folders), walked
# on all processors with the archives entered (TRAWLEX_ARCHIVES=1) and
# without; checks that the output with archives entered is the same at 0
# and 8 helpers, and prints the ratio of the two walks and the peak memory
# of the walk that enters them.
#
#   bash bench/walk_archives.sh
#
# Environment: RUNS (timed runs, default 10), JOBS (build jobs, default 4),
# TRAWLEX_BIN to time a trawlex built elsewhere.  Everything goes to
# bench/out/ (git-ignored): the Release build, the tree zips-2000 and
# results-zips/walk_archives.{json,txt}.  Needs python3, cmake, hyperfine
# and GNU time.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
RUNS=${RUNS:-10}
OUT=$ROOT/bench/out
TREE=$OUT/zips-2000
RES=$OUT/results-zips
mkdir -p "$OUT" "$RES"
. bench/common.sh

bench_trawlex zips "${JOBS:-4}"

if [ ! -f "$TREE.done" ]; then
  note "tree of 2,000 archives"
  rm -rf "$TREE"
  python3 - "$TREE" <<'PY'
import os, sys, zipfile
top = sys.argv[1]
for d in range(100):
    folder = os.path.join(top, f"DIR{d:03d}")
    os.makedirs(folder)
    for a in range(20):
        with zipfile.ZipFile(os.path.join(folder, f"ARC{a:02d}.ZIP"), "w") as z:
            for m in range(20):
                name = f"SUB{m % 3}/" * (m % 3) + f"MEMBER{m:02d}.{('EXE', 'TXT', 'DAT')[m % 3]}"
                info = zipfile.ZipInfo(name, (1994, 1 + m % 12, 1 + a, 12, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED if m % 2 else zipfile.ZIP_STORED
                z.writestr(info, (f"{d} {a} {m} " * 20).encode())
PY
  touch "$TREE.done"
fi

cd "$TREE"
one=$(TRAWLEX_ARCHIVES=1 TRAWLEX_THREADS=0 TRAWLEX_DRIVE_D="$TREE" "$TRAWLEX" 'D:\' '*.*' 2>/dev/null | md5sum)
eight=$(TRAWLEX_ARCHIVES=1 TRAWLEX_THREADS=8 TRAWLEX_DRIVE_D="$TREE" "$TRAWLEX" 'D:\' '*.*' 2>/dev/null | md5sum)
[ "$one" = "$eight" ] && same=yes || same=NO
# The timed commands, split as a shell splits them (hyperfine -N does the
# same); the paths each lists are counted from the very same text.
entered="env TRAWLEX_ARCHIVES=1 TRAWLEX_DRIVE_D=$TREE $TRAWLEX 'D:\\' '*.*' -f"
listed="env TRAWLEX_DRIVE_D=$TREE $TRAWLEX 'D:\\' '*.*' -f"
members=$(eval "$entered" 2>/dev/null | wc -l)
plain=$(eval "$listed" 2>/dev/null | wc -l)
[ "$members" -gt "$plain" ] && [ "$plain" -gt 0 ] ||
  { echo "bench/walk_archives.sh: the walks list $members and $plain paths" >&2; exit 1; }

note "timing ($RUNS runs each)"
hyperfine -N --warmup 2 --runs "$RUNS" --export-json "$RES/walk_archives.json" \
  -n entered "$entered" \
  -n listed "$listed" >"$RES/hyperfine.txt" 2>&1 ||
  { cat "$RES/hyperfine.txt" >&2; exit 1; }
peak=$(TRAWLEX_ARCHIVES=1 TRAWLEX_DRIVE_D="$TREE" /usr/bin/time -f %M "$TRAWLEX" 'D:\' '*.*' 2>&1 >/dev/null | tail -1)

python3 - "$RES/walk_archives.json" "$peak" "$same" "$members" "$plain" "$(nproc)" <<'PY' | tee "$RES/walk_archives.txt"
import json, statistics, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
peak, same, members, plain, cpus = sys.argv[2:7]
med = {k: statistics.median(v["times"]) for k, v in runs.items()}
print(f"2,000 ZIP files of 20 members, {cpus} processors, warm cache")
print(f"  paths listed: {members} with archives entered, {plain} without")
for k in ("entered", "listed"):
    print(f"  {k:8s} median {med[k]:.4f} s  (min {min(runs[k]['times']):.4f}, max {max(runs[k]['times']):.4f})")
ratio = med["entered"] / med["listed"]
print(f"  entered / listed         {ratio:.2f}  (goal <= 2: {'met' if ratio <= 2 else 'MISSED'})")
print(f"  0 and 8 helpers          {'byte-identical' if same == 'yes' else 'DIFFER'}")
mib = int(peak) / 1024
print(f"  peak memory, entered     {mib:.1f} MiB  (goal <= 16: {'met' if mib <= 16 else 'MISSED'})")
PY
