#!/usr/bin/env bash
# The list job (T: '*.bak' -f) on a tree behind a FUSE passthrough that
# answers each lookup, getattr, open and readdir after a fixed delay
# (bench/latency_fs.c), as a network share answers after a round trip: for
# trawlex, the parallel floor keeping 64 reads in flight
# (limit_getdents_mt -j 64) and fd (the flags of bench/run.sh), in
# interleaved rounds (each hyperfine round runs every command in turn).
# First it checks that each tool selects the same files through the mount,
# and that trawlex's output is byte for byte that of the tree read directly.
#
#   bash bench/latency.sh [COUNT] [DELAYS...]
#     COUNT: entries of the tree of bench/run.sh, default 100000
#     DELAYS: milliseconds each request waits, default 1 5
#
# Needs /dev/fuse, the right to mount (root) and libfuse3 (Debian:
# libfuse3-dev, fuse3, pkg-config); where there is no /dev/fuse or the
# mount fails it says so and exits 0.  Environment: ROUNDS (default 3), RUNS
# (runs of a command in a round, default 3), TIMEOUT (seconds the kernel
# keeps a name and its attributes, default 1; each run starts after
# TIMEOUT + 0.2 s, so that every name it looks up has expired), FS_THREADS
# (requests the passthrough serves at once, default 128), FLOOR_THREADS
# (default 64), BEFORE (another trawlex, timed beside as "before"),
# TRAWLEX_BIN, SEED.  Results in bench/out/latency-COUNT/: the hyperfine
# JSON files and table.txt.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
COUNT=${1:-100000}
case $COUNT in '' | *[!0-9]*) echo "usage: bash bench/latency.sh [COUNT] [DELAYS...]" >&2; exit 2 ;; esac
if [ $# -gt 0 ]; then shift; fi
DELAYS=("$@")
[ ${#DELAYS[@]} -gt 0 ] || DELAYS=(1 5)
for d in "${DELAYS[@]}"; do
  case $d in '' | *[!0-9.]*) echo "bench/latency.sh: a delay is milliseconds, such as 1 or 0.5" >&2; exit 2 ;; esac
done
ROUNDS=${ROUNDS:-3}
RUNS=${RUNS:-3}
TIMEOUT=${TIMEOUT:-1}
FS_THREADS=${FS_THREADS:-128}
FLOOR_THREADS=${FLOOR_THREADS:-64}
SEED=${SEED:-19850101}
OUT=$ROOT/bench/out
TREE=$OUT/tree-$COUNT
[ "$SEED" = 19850101 ] || TREE=$OUT/tree-$COUNT-s$SEED
RES=$OUT/latency-$COUNT
MNT=$OUT/latency-mnt
export LC_ALL=C
mkdir -p "$OUT" "$RES" "$MNT"
. bench/common.sh

skip() {
  echo "bench/latency.sh: $*: skipped" >&2
  exit 0
}
[ -c /dev/fuse ] || skip "no /dev/fuse here"
for t in hyperfine fdfind pkg-config fusermount3 cc python3; do
  command -v $t >/dev/null ||
    { echo "bench/latency.sh: needs $t (apt-get install hyperfine fd-find pkg-config fuse3 libfuse3-dev gcc python3)" >&2; exit 1; }
done
pkg-config --exists fuse3 || { echo "bench/latency.sh: needs libfuse3-dev (apt-get install libfuse3-dev)" >&2; exit 1; }

bench_trawlex latency "$(nproc)"
cc -O2 -Wall -Wextra -pthread -o "$OUT/latency_fs" bench/latency_fs.c $(pkg-config --cflags --libs fuse3)
cc -O2 -Wall -Wextra -pthread -o "$OUT/limit_getdents_mt" bench/limit_getdents_mt.c
BEFORE_BIN=
[ -z "${BEFORE:-}" ] || BEFORE_BIN=$(realpath "$BEFORE")
note "tree $TREE"
python3 bench/gen_tree.py "$TREE" "$COUNT" --seed "$SEED"

FS_PID=
unmount() {
  if mountpoint -q "$MNT"; then fusermount3 -u "$MNT" 2>/dev/null || umount -l "$MNT" || true; fi
  if [ -n "$FS_PID" ]; then wait "$FS_PID" 2>/dev/null || true; fi
  FS_PID=
}
trap unmount EXIT
# Mounts the tree with delay $1; false when the mount did not come up.
mount_tree() {
  unmount
  "$OUT/latency_fs" -d "$1" -t "$TIMEOUT" -j "$FS_THREADS" "$TREE" "$MNT" 2>"$RES/latency_fs-$1.log" &
  FS_PID=$!
  for _ in $(seq 100); do
    mountpoint -q "$MNT" && return 0
    kill -0 "$FS_PID" 2>/dev/null || break
    sleep 0.05
  done
  return 1
}

FD="fdfind --hidden --no-ignore --type f --exclude '.*/' --ignore-case --glob '*.bak'"
# name<TAB>kind (of bench_util.py norm)<TAB>command, on the mount.
commands() {
  printf '%s\t%s\t%s\n' \
    trawlex dos "$TRAWLEX T: '*.bak' -f" \
    floor paths "$OUT/limit_getdents_mt -j $FLOOR_THREADS $MNT .bak" \
    fd paths "$FD $MNT"
  [ -z "$BEFORE_BIN" ] || printf '%s\t%s\t%s\n' before dos "$BEFORE_BIN T: '*.bak' -f"
}
wait_s=$(python3 -c "print($TIMEOUT + 0.2)")

TRAWLEX_DRIVE_T=$TREE "$TRAWLEX" T: '*.bak' -f >"$RES/direct.out" 2>/dev/null
export TRAWLEX_DRIVE_T=$MNT
: >"$RES/checks.tsv"
rm -f "$RES"/d*-round-*.json
for delay in "${DELAYS[@]}"; do
  mount_tree "$delay" || skip "the FUSE mount of $MNT failed ($(tail -1 "$RES/latency_fs-$delay.log" 2>/dev/null))"
  note "delay $delay ms: checking the selections"
  sleep "$wait_s"
  eval "$TRAWLEX T: '*.bak' -f" >"$RES/d$delay.trawlex.out" 2>/dev/null || true
  if cmp -s "$RES/direct.out" "$RES/d$delay.trawlex.out"; then same=byte-identical; else same=DIFFERENT; fi
  printf '%s ms\ttrawlex through the mount against the tree itself\t%s\n' "$delay" "$same" >>"$RES/checks.tsv"
  python3 bench/bench_util.py norm dos "$MNT" <"$RES/d$delay.trawlex.out" >"$RES/d$delay.ref.txt"
  while IFS=$'\t' read -r name kind cmd; do
    [ "$name" = trawlex ] && continue
    sleep "$wait_s"
    eval "$cmd" 2>/dev/null | python3 bench/bench_util.py norm "$kind" "$MNT" >"$RES/d$delay.$name.txt" || true
    verdict=$(python3 bench/bench_util.py compare "$RES/d$delay.ref.txt" "$RES/d$delay.$name.txt" | head -1) || true
    printf '%s ms\t%s against trawlex\t%s\n' "$delay" "$name" "$verdict" >>"$RES/checks.tsv"
  done < <(commands)
  args=()
  while IFS=$'\t' read -r name kind cmd; do args+=(-n "$name" "$cmd"); done < <(commands)
  for r in $(seq 1 "$ROUNDS"); do
    note "delay $delay ms: round $r of $ROUNDS ($RUNS runs per command)"
    hyperfine -N --runs "$RUNS" --prepare "sleep $wait_s" --export-json "$RES/d$delay-round-$r.json" \
      "${args[@]}" >"$RES/d$delay-round-$r.txt" 2>&1 || { cat "$RES/d$delay-round-$r.txt" >&2; exit 1; }
  done
  unmount
done

python3 - "$RES" "$COUNT" "$(nproc)" "$FLOOR_THREADS" "$TIMEOUT" "${DELAYS[@]}" <<'PY' | tee "$RES/table.txt"
import glob, json, os, statistics, sys
res, count, cpus, floor_threads, timeout = sys.argv[1:6]
delays = sys.argv[6:]
checks = [line.rstrip("\n").split("\t") for line in open(os.path.join(res, "checks.tsv"))]
print(f"list job through latency_fs, {int(count):,}-entry tree, {cpus} processors, "
      f"entry and attribute timeout {timeout} s; medians (min to max) of all rounds")
runs = {}
for d in delays:
    for f in sorted(glob.glob(os.path.join(res, f"d{d}-round-*.json"))):
        for r in json.load(open(f))["results"]:
            runs.setdefault(d, {}).setdefault(r["command"], []).extend(r["times"])
before = any("before" in t for t in runs.values())
print(f"| delay | trawlex | floor ({floor_threads} threads) | fd | trawlex / floor (goal <= 1.2) | trawlex / fd (goal <= 0.5) |"
      + (" before |" if before else ""))
print("|---|---:|---:|---:|---:|---:|" + ("---:|" if before else ""))
for d in delays:
    times = runs[d]
    med = {k: statistics.median(v) for k, v in times.items()}
    cell = lambda k: f"{med[k]:.3f} s ({min(times[k]):.3f} to {max(times[k]):.3f})"
    rf, rd = med["trawlex"] / med["floor"], med["trawlex"] / med["fd"]
    row = (f"| {d} ms | {cell('trawlex')} | {cell('floor')} | {cell('fd')} | "
           f"{rf:.2f} ({'met' if rf <= 1.2 else 'MISSED'}) | {rd:.2f} ({'met' if rd <= 0.5 else 'MISSED'}) |")
    if "before" in med:
        row += f" {cell('before')} |"
    print(row)
for c in checks:
    print(f"  {c[0]}: {c[1]}: {c[2]}")
PY
echo "(also in ${RES#"$ROOT"/}/table.txt)"
