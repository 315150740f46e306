#!/usr/bin/env bash
# Times the list job of bench/run.sh (`T: *.bak -f`) on the bench tree with
# media entered (TRAWLEX_ARCHIVES=1: every file is looked at by its
# content, though the tree holds no medium) against the parallel probe
# floor limit_probe_mt (8 threads open every file, read its first and last
# 4 KiB, close it) and, for scale, the same job without the variable and
# the parallel listing floor limit_getdents_mt; checks that all select the
# same files, that trawlex's output is byte-identical at 0, 1 and 8 helpers,
# and measures its peak memory.
#
#   bash bench/probe_floor.sh [COUNT]     COUNT: entries of the tree, default 1000000
#
# Environment: ROUNDS (interleaved rounds, default 3), RUNS (runs per
# command in a round, default 3), PAR_THREADS (threads of the floors,
# default 8), JOBS (build jobs, default 4), TRAWLEX_BIN to time a trawlex
# built elsewhere.  Everything goes to bench/out/ (git-ignored): the
# Release build, the tree (made as bench/run.sh makes it) and
# results-COUNT/probe_floor.{txt,tsv} with the hyperfine JSON of each
# round.  Needs python3, a C compiler, cmake, hyperfine and GNU time.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
COUNT=${1:-1000000}
case $COUNT in '' | *[!0-9]*) echo "usage: bash bench/probe_floor.sh [COUNT]" >&2; exit 2 ;; esac
ROUNDS=${ROUNDS:-3}
RUNS=${RUNS:-3}
PAR_THREADS=${PAR_THREADS:-8}
OUT=$ROOT/bench/out
TREE=$OUT/tree-$COUNT
RES=$OUT/results-$COUNT
mkdir -p "$OUT" "$RES"
. bench/common.sh

bench_trawlex probe "${JOBS:-4}"
for p in limit_probe_mt limit_getdents_mt; do
  cc -O2 -Wall -Wextra -pthread -o "$OUT/$p" "bench/$p.c"
done

note "tree of $COUNT entries"
python3 bench/gen_tree.py "$TREE" "$COUNT"

# name<TAB>kind (as bench_util.py norm reads it)<TAB>command; the first is
# the reference selection.
commands() {
  printf '%s\t%s\t%s\n' \
    limit-probe paths "$OUT/limit_probe_mt -j $PAR_THREADS $TREE .bak" \
    trawlex-entered dos "env TRAWLEX_ARCHIVES=1 TRAWLEX_DRIVE_T=$TREE $TRAWLEX T: '*.bak' -f" \
    trawlex-listed dos "env TRAWLEX_DRIVE_T=$TREE $TRAWLEX T: '*.bak' -f" \
    limit-list paths "$OUT/limit_getdents_mt -j $PAR_THREADS $TREE .bak"
}

note "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
note "warming the cache"
"$OUT/limit_probe_mt" -j "$PAR_THREADS" "$TREE" >/dev/null

note "selections, the helper check and peak memory"
: >"$RES/probe_floor.tsv"
ref=
while IFS=$'\t' read -r name kind cmd; do
  canon=$RES/probe.$name.txt
  eval "$cmd" 2>/dev/null | python3 bench/bench_util.py norm "$kind" "$TREE" >"$canon"
  if [ -z "$ref" ]; then
    ref=$canon
    verdict="reference, $(wc -l <"$canon") files"
  else
    verdict=$(python3 bench/bench_util.py compare "$ref" "$canon" | head -1) || true
  fi
  same=-
  peak=-
  case $name in
    trawlex-*)
      eval "env TRAWLEX_THREADS=0 $cmd" 2>/dev/null >"$RES/probe.raw0"
      same=yes
      for n in 1 8; do
        eval "env TRAWLEX_THREADS=$n $cmd" 2>/dev/null | cmp -s - "$RES/probe.raw0" || same=no
      done
      rm -f "$RES/probe.raw0"
      peak=$(eval "/usr/bin/time -f %M -o $RES/rss.tmp $cmd" >/dev/null 2>&1; tail -1 "$RES/rss.tmp")
      rm -f "$RES/rss.tmp"
      ;;
  esac
  printf '%s\t%s\t%s\t%s\n' "$name" "$verdict" "$peak" "$same" >>"$RES/probe_floor.tsv"
done < <(commands)

note "timing: $ROUNDS rounds of $RUNS runs per command"
args=()
while IFS=$'\t' read -r name kind cmd; do args+=(-n "$name" "$cmd"); done < <(commands)
rm -f "$RES"/probe-round-*.json
for r in $(seq 1 "$ROUNDS"); do
  hyperfine -N --warmup 1 --runs "$RUNS" --export-json "$RES/probe-round-$r.json" "${args[@]}" \
    >"$RES/probe-hyperfine-$r.txt" 2>&1 || { cat "$RES/probe-hyperfine-$r.txt" >&2; exit 1; }
done
load=$(cut -d' ' -f1-3 /proc/loadavg)
note "load after: $load"

python3 - "$RES" "$COUNT" "$PAR_THREADS" "$(nproc)" "$load" <<'PY' | tee "$RES/probe_floor.txt"
import glob, json, os, statistics, sys
res, count, threads, cpus, load = sys.argv[1:6]
times = {}
for f in sorted(glob.glob(os.path.join(res, "probe-round-*.json"))):
    for r in json.load(open(f))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
info = {}
for line in open(os.path.join(res, "probe_floor.tsv")):
    name, verdict, peak, same = line.rstrip("\n").split("\t")
    info[name] = (verdict, peak, same)
med = {k: statistics.median(v) for k, v in times.items()}
print(f"list job *.bak on the {int(count):,}-entry tree, floors on {threads} threads, {cpus} processors, load {load}")
for k, v in times.items():
    verdict, peak, same = info[k]
    extra = f", peak {int(peak) / 1024:.1f} MiB" if peak != "-" else ""
    extra += {"yes": ", 0/1/8 helpers byte-identical", "no": ", 0/1/8 helpers DIFFER"}.get(same, "")
    print(f"  {k:16s} median {med[k]:.4f} s  (min {min(v):.4f}, max {max(v):.4f}; {verdict}{extra})")
r = med["trawlex-entered"] / med["limit-probe"]
print(f"  entered / probe floor    {r:.2f}  (goal <= 1.2: {'met' if r <= 1.2 else 'MISSED'})")
print(f"  entered / listed         {med['trawlex-entered'] / med['trawlex-listed']:.2f}")
print(f"  probe floor / list floor {med['limit-probe'] / med['limit-list']:.2f}")
peak = int(info["trawlex-entered"][1]) / 1024
print(f"  peak memory, entered     {peak:.1f} MiB  (goal <= 32: {'met' if peak <= 32 else 'MISSED'})")
PY
