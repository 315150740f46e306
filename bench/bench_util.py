#!/usr/bin/env python3
"""Helpers of bench/run.sh (standard library only).

    bench_util.py norm KIND TREE < raw > canonical
        Turns one tool's output into sorted canonical lines:
          paths        one host path per line (find, bfs, fd, limit_getdents)
          dos          trawlex -F output: X:\\DIR\\NAME (any drive letter X),
                       mapped onto TREE
          last         the last blank-separated field (find/bfs -printf, fd -l)
          dos-report   trawlex report: "SIZE MM/DD/YY HH:MM PATH" per file
          stat-report  limit_stat -r output, in the same form (local time)
    bench_util.py compare REF CANON [--paths]
        Compares two canonical files as multisets of lines (--paths: only the
        last field of each line); prints "same (N)" or the differences, and
        exits 1 when they differ.
    bench_util.py syscalls LABEL STRACE_FILE
        Prints one tab-separated line summing an `strace -c -f` summary into
        directory reads, opens, stats, extended-attribute reads and writes.
    bench_util.py table RESULTS_DIR [OTHER_RESULTS_DIR]
        Prints the medians, the ratios that the goals name, peak memory and
        system-call counts of one tree (and the memory of the other tree).
"""

import collections
import json
import os
import sys
import time


def out_lines(lines):
    w = sys.stdout.buffer
    for ln in sorted(lines):
        w.write(ln + b"\n")


def norm(kind, tree):
    tree_b = os.fsencode(tree.rstrip("/"))
    raw = sys.stdin.buffer.read().split(b"\n")
    if raw and raw[-1] == b"":
        raw.pop()
    if kind == "paths":
        out_lines(raw)
    elif kind == "dos":
        out_lines(dos_to_host(ln, tree_b) for ln in raw)
    elif kind == "last":
        out_lines(ln.split()[-1] for ln in raw if ln.strip())
    elif kind == "stat-report":
        res = []
        for ln in raw:
            size, mtime, path = ln.split(b" ", 2)
            stamp = time.strftime("%m/%d/%y %H:%M", time.localtime(int(mtime))).encode()
            res.append(b"%s %s %s" % (size, stamp, path))
        out_lines(res)
    elif kind == "dos-report":
        out_lines(parse_report(raw, tree_b))
    else:
        sys.exit("bench_util: unknown kind " + kind)


def is_dos_path(line):
    return len(line) >= 3 and line[:1].isalpha() and line[1:3] == b":\\"


def dos_to_host(line, tree_b):
    if not is_dos_path(line):
        sys.exit("bench_util: not a drive path: %r" % line)
    return tree_b + b"/" + line[3:].replace(b"\\", b"/")


def parse_report(raw, tree_b):
    """Reads the two-column report: a header line per directory, then lines of
    one or two columns "   NAME SIZE MM/DD/YY HH:MM" joined by " | ".  Names
    hold no blank in the generated tree, so the fields split on blanks."""
    res, cur = [], None
    for ln in raw:
        if not ln:
            continue
        if is_dos_path(ln):
            cur = dos_to_host(ln, tree_b)
            if cur.endswith(b"/"):
                cur = cur[:-1]
            continue
        if cur is None:
            sys.exit("bench_util: report line before any header: %r" % ln)
        for col in ln.split(b" | "):
            f = col.split()
            if len(f) != 4:
                sys.exit("bench_util: bad report column: %r" % col)
            name, size, date, hm = f
            res.append(b"%s %s %s %s/%s" % (size, date, hm, cur, name))
    return res


def read_canon(path, paths_only):
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    if paths_only:
        lines = [ln.split(b" ")[-1] for ln in lines]
    return collections.Counter(lines)


def compare(ref, canon, paths_only):
    a, b = read_canon(ref, paths_only), read_canon(canon, paths_only)
    if a == b:
        print("same (%d)" % sum(a.values()))
        return 0
    missing, extra = a - b, b - a
    print("DIFFERENT: %d in the reference only, %d in this output only" %
          (sum(missing.values()), sum(extra.values())))
    for tag, c in (("  only in reference:", missing), ("  only in output:   ", extra)):
        for ln in sorted(c)[:5]:
            print(tag, ln.decode(errors="replace"), "" if c[ln] == 1 else "(x%d)" % c[ln])
    return 1


# --- the table -------------------------------------------------------------

JOBS = (
    ("list1", "list, one pattern (*.bak)"),
    ("list3", "list, three patterns"),
    ("report", "report (size and date)"),
    ("sizedate", "size >= 1e6 and last 180 d"),
    ("bigdir", "one directory, size >= 1"),
)
TOOLS = ("trawlex", "trawlex-1t", "find", "bfs", "fd", "fd-j1", "limit-onepass", "limit-stat")
TOOL_HEAD = ("trawlex", "one thread", "GNU find", "bfs", "fd (all)", "fd -j1", "one-pass", "stat-limit")
# Which limit program fills the stat-limit column of each job.
STAT_LIMIT = {"list1": "limit-statall", "report": "limit-statmatch", "sizedate": "limit-statfiles",
              "bigdir": "limit-statfiles"}
# The single-threaded floor of each job, and the parallel floor that does the
# same work (limit-par: names only; limit-pstat: one statx per name match).
ONE_THREAD_FLOOR = {"list1": "limit-onepass", "list3": "limit-onepass", "report": "limit-statmatch",
                    "sizedate": "limit-statfiles", "bigdir": "limit-statfiles"}
PARALLEL_FLOOR = {"list1": "limit-par", "list3": "limit-par", "report": "limit-pstat",
                  "sizedate": "limit-pstat", "bigdir": "limit-pstat"}


def load(results):
    med, meta = {}, {}
    for job, _ in JOBS:
        p = os.path.join(results, job + ".json")
        if not os.path.exists(p):
            continue
        with open(p) as f:
            for r in json.load(f)["results"]:
                med[(job, r["command"])] = r["median"]
                meta[(job, r["command"])] = (r["mean"], r["stddev"] or 0.0, r["min"])
    return med, meta


def read_kv(path):
    d = {}
    if os.path.exists(path):
        with open(path) as f:
            for ln in f:
                if "\t" in ln:
                    k, v = ln.rstrip("\n").split("\t", 1)
                    d[k] = v
    return d


def table(results, other):
    med, meta = load(results)
    info = read_kv(os.path.join(results, "info.tsv"))
    checks = read_kv(os.path.join(results, "checks.tsv"))
    rss = read_kv(os.path.join(results, "rss.tsv"))
    print()
    print("Tree: %s (%s entries); %s; %s runs per command after 1 warm-up; medians in seconds."
          % (info.get("tree", "?"), info.get("count", "?"), info.get("host", ""), info.get("runs", "?")))
    print()
    w = 12
    print("%-30s" % "job" + "".join("%*s" % (w, h) for h in TOOL_HEAD))
    for job, title in JOBS:
        row = "%-30s" % title
        for t in TOOLS:
            key = STAT_LIMIT.get(job, "-") if t == "limit-stat" else t
            v = med.get((job, key))
            row += "%*s" % (w, "-" if v is None else "%.3f" % v)
        print(row)
    print("%-30s" % "" + "".join("%*s" % (w, h) for h in
          ("", "", "", "", "", "", "", "(see below)")))
    print("  stat-limit: list = one stat per entry; report = stat of matches; "
          "size+date = stat of files")
    print()

    def ratio(job, a, b):
        x, y = med.get((job, a)), med.get((job, b))
        return None if x is None or y is None or y == 0 else x / y

    def min_ratio(job, a, b):
        x, y = meta.get((job, a)), meta.get((job, b))
        return None if x is None or y is None or y[2] == 0 else x[2] / y[2]

    def goal(label, job, a, b, limit):
        r, m = ratio(job, a, b), min_ratio(job, a, b)
        if r is None:
            print("  %-58s   n/a" % label)
        else:
            print("  %-58s %6.2f  (goal <= %.2f)  %-7s  [%.2f]" %
                  (label, r, limit, "met" if r <= limit else "NOT MET", m))

    print("Goals (ratios of medians from the same run; in brackets the ratio of the fastest runs):")
    goal("1. list, one pattern: trawlex / one-pass limit", "list1", "trawlex", "limit-onepass", 1.15)
    goal("1. list, one pattern: trawlex / bfs", "list1", "trawlex", "bfs", 0.80)
    goal("2. list, three patterns: trawlex / one-pass limit", "list3", "trawlex", "limit-onepass", 1.20)
    goal("3. report: trawlex / stat-of-matches limit", "report", "trawlex", "limit-statmatch", 1.15)
    goal("4. size and date: trawlex / stat-of-files limit", "sizedate", "trawlex", "limit-statfiles", 1.10)
    goal("4. moonshot: trawlex / fd on all cores", "sizedate", "trawlex", "fd", 1.00)
    limit_kib = 8 * 1024
    # The goal is on the walks of the tree; the one large directory, whose
    # names are held at once, is shown beside it.
    peak = [int(rss[k]) for k in rss if k.startswith("trawlex.") and not k.endswith(".bigdir")]
    if peak:
        print("  %-58s %6.2f  (goal <= 8 MiB)  %s" % ("5. peak resident memory of trawlex, MiB (largest tree job)",
              max(peak) / 1024, "met" if max(peak) <= limit_kib else "NOT MET"))
    if "trawlex.bigdir" in rss:
        print("  %-58s %6.2f" % ("   the same on the one directory of %s files" % info.get("flat_count", "?"),
              int(rss["trawlex.bigdir"]) / 1024))
    print()
    print("Other ratios (trawlex / tool; below 1 means trawlex is faster):")
    for job, title in JOBS:
        parts = []
        for t in ("trawlex-1t", "find", "bfs", "fd", "fd-j1"):
            r = ratio(job, "trawlex", t)
            if r is not None:
                parts.append("%s %.2f" % (t, r))
        print("  %-30s %s" % (title, ", ".join(parts)))
    print()
    parallel_and_pinned(med, info)
    print("Spread (mean +- stddev, fastest run; seconds):")
    for job, title in JOBS:
        parts = []
        for (j, t), (mean, sd, fastest) in sorted(meta.items()):
            if j == job:
                parts.append("%s %.3f+-%.3f min %.3f" % (t, mean, sd, fastest))
        print("  %-30s %s" % (title, "; ".join(parts)))
    print()
    print("Same selection as the reference (limit program), per job and tool:")
    for job, title in JOBS:
        parts = ["%s %s" % (k.split(".", 1)[1], v) for k, v in sorted(checks.items()) if k.startswith(job + ".")]
        print("  %-30s %s" % (title, "; ".join(parts)))
    print()
    other_rss = read_kv(os.path.join(other, "rss.tsv")) if other else {}
    memory_tools = ("trawlex", "find", "bfs", "fd", "limit", "limit-par", "limit-pstat")
    other_info = read_kv(os.path.join(other, "info.tsv")) if other else {}
    print("Peak resident memory, MiB (/usr/bin/time %M)" +
          (" ; in brackets the %s-entry tree" % other_info.get("count", "?") if other_rss else "") + ":")
    for job, title in JOBS:
        parts = []
        for t in memory_tools:
            k = "%s.%s" % (t, job)
            if k in rss:
                s = "%s %.1f" % (t, int(rss[k]) / 1024)
                if k in other_rss:
                    s += " [%.1f]" % (int(other_rss[k]) / 1024)
                parts.append(s)
        print("  %-30s %s" % (title, ", ".join(parts)))
    sc = os.path.join(results, "syscalls.tsv")
    if os.path.exists(sc):
        print()
        print("System calls (strace -c -f), per job and program:")
        with open(sc) as f:
            for ln in f:
                print("  " + ln.rstrip("\n").replace("\t", "  "))


def parallel_and_pinned(med, info):
    """The parallel floors on all processors and the jobs pinned to two."""
    def cell(job, tool):
        v = med.get((job, tool))
        return "-" if v is None else "%.3f" % v

    def ratio(job, a, b):
        x, y = med.get((job, a)), med.get((job, b))
        return "-" if x is None or y is None or y == 0 else "%.2f" % (x / y)

    print("Parallel floors (%s threads sharing one stack of directories, no order kept) and"
          % info.get("par_threads", "?"))
    print("the same jobs pinned to two processors (taskset -c 0,1; '@2'); medians in seconds, then")
    print("trawlex / floor and trawlex / fd (below 1 means trawlex is faster):")
    w = 11
    heads = ("floor", "par-floor", "trawlex@2", "floor@2", "par@2", "fd@2",
             "/floor", "/par", "/fd", "@2 /floor", "@2 /par", "@2 /fd")
    print("%-30s" % "job" + "".join("%*s" % (w, h) for h in heads))
    for job, title in JOBS:
        one, many = ONE_THREAD_FLOOR.get(job), PARALLEL_FLOOR.get(job)
        if (job, many) not in med and (job, "trawlex-2cpu") not in med:
            continue
        row = [cell(job, one), cell(job, many), cell(job, "trawlex-2cpu"), cell(job, one + "-2cpu"),
               cell(job, many + "-2cpu"), cell(job, "fd-2cpu"),
               ratio(job, "trawlex", one), ratio(job, "trawlex", many), ratio(job, "trawlex", "fd"),
               ratio(job, "trawlex-2cpu", one + "-2cpu"), ratio(job, "trawlex-2cpu", many + "-2cpu"),
               ratio(job, "trawlex-2cpu", "fd-2cpu")]
        print("%-30s" % title + "".join("%*s" % (w, c) for c in row))
    print("  floor: the one-thread floor of the job (one-pass for the lists, stat-limit otherwise);")
    print("  par-floor: limit_getdents_mt for the lists, limit_stat_mt otherwise")
    print()


SYSCALL_GROUPS = (
    ("getdents", ("getdents64", "getdents")),
    ("open", ("openat", "open", "openat2")),
    ("stat", ("newfstatat", "statx", "fstat", "lstat", "stat", "fstatat64")),
    ("xattr", ("getxattr", "lgetxattr", "fgetxattr", "listxattr", "llistxattr", "flistxattr")),
    ("close", ("close",)),
    ("write", ("write", "writev")),
)


def syscalls(label, path):
    counts = collections.Counter()
    with open(path) as f:
        for ln in f:
            fl = ln.split()
            if len(fl) >= 5 and fl[0][0].isdigit() and fl[-1] != "total":
                counts[fl[-1]] += int(fl[3])
    total = sum(counts.values())
    parts = ["%s\ttotal %d" % (label, total)]
    seen = 0
    for group, names in SYSCALL_GROUPS:
        n = sum(counts[x] for x in names)
        seen += n
        parts.append("%s %d" % (group, n))
    parts.append("other %d" % (total - seen))
    print(", ".join(parts))


def main():
    a = sys.argv[1:]
    if len(a) == 3 and a[0] == "norm":
        norm(a[1], a[2])
    elif len(a) in (3, 4) and a[0] == "compare":
        sys.exit(compare(a[1], a[2], len(a) == 4 and a[3] == "--paths"))
    elif len(a) == 3 and a[0] == "syscalls":
        syscalls(a[1], a[2])
    elif len(a) in (2, 3) and a[0] == "table":
        table(a[1], a[2] if len(a) == 3 else None)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
