#!/usr/bin/env bash
# The cost of a typed directory: `trawlex 'D:\sub' x.txt -f` with drive D:
# a root of FILES files (default 200,000) beside a folder sub, against the
# same with an empty root; exact case (D:\sub) and folded case (D:\SUB),
# one argument and the same argument 10 and 100 times.  Prints the median
# wall time of each job in milliseconds.
#
#   bash bench/lookup.sh                  # builds trawlex (Release) in bench/out/build
#   TRAWLEX_BIN=build/trawlex bash bench/lookup.sh
#
# Environment: FILES (files in the large root), RUNS (timed runs per job,
# default 11).  The roots are made once under bench/out/lookup-FILES/.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=bench/out
FILES=${FILES:-200000}
RUNS=${RUNS:-11}
mkdir -p "$OUT"
if [ -z "${TRAWLEX_BIN:-}" ]; then
  cmake -S . -B "$OUT/build" -DCMAKE_BUILD_TYPE=Release -DTRAWLEX_TESTS=OFF >"$OUT/cmake.log" 2>&1 ||
    { cat "$OUT/cmake.log" >&2; exit 1; }
  cmake --build "$OUT/build" -j"$(nproc)" --target trawlex >>"$OUT/cmake.log" 2>&1 ||
    { tail -40 "$OUT/cmake.log" >&2; exit 1; }
  TRAWLEX_BIN=$OUT/build/trawlex
fi
TRAWLEX_BIN=$(realpath "$TRAWLEX_BIN")
ROOTS=$OUT/lookup-$FILES
python3 - "$TRAWLEX_BIN" "$ROOTS" "$FILES" "$RUNS" <<'PY'
import os, statistics, subprocess, sys, time
trawlex, roots, files, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
large, empty = os.path.join(roots, "large"), os.path.join(roots, "empty")
if not os.path.exists(roots + ".done"):
    for root in (large, empty):
        os.makedirs(os.path.join(root, "sub"), exist_ok=True)
        open(os.path.join(root, "sub", "x.txt"), "w").close()
    for i in range(files):
        open(os.path.join(large, "f%06d.dat" % i), "w").close()
    open(roots + ".done", "w").close()

def median_ms(root, args):
    env = dict(os.environ, TRAWLEX_DRIVE_D=os.path.abspath(root), TZ="UTC")
    cmd = [trawlex] + args + ["x.txt", "-f"]
    subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)

print("root                 typed     args   ms")
rows = {}
for name, root in (("empty", empty), ("%d files" % files, large)):
    for typed in ("D:\\sub", "D:\\SUB"):
        for n in (1, 10, 100):
            ms = median_ms(root, [typed] * n)
            rows[(name, typed, n)] = ms
            print("%-20s %-9s %4d %7.1f" % (name, typed, n, ms))
big = "%d files" % files
print("exact, one argument: %.1f ms more than in the empty root" %
      (rows[(big, "D:\\sub", 1)] - rows[("empty", "D:\\sub", 1)]))
print("folded, 100 arguments: %.2f times one argument" %
      (rows[(big, "D:\\SUB", 100)] / rows[(big, "D:\\SUB", 1)]))
PY
