#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each one for a bounded
# time, all at once, each on a scratch copy of its seed corpus.
#
#   scripts/fuzz.sh [seconds]     seconds per target, default 45
#
# Environment: FUZZ_BUILD_DIR (default: the fuzz preset's build-fuzz; a
# path relative to the repository), FUZZ_KEEP=1 keeps the scratch folder even when all is well.
# Exits non-zero when a target reports a finding (crash, sanitizer report,
# failed check, leak, timeout) or stops for any other reason; the scratch
# folder with the logs and the inputs that failed is then kept and named.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

seconds=${1:-45}
case "$seconds" in
  '' | *[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac
build=${FUZZ_BUILD_DIR:-build-fuzz}
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
targets=(fuzz_wild_match fuzz_date fuzz_size fuzz_paths fuzz_args fuzz_fat fuzz_cd fuzz_zip fuzz_arj fuzz_lzh
  fuzz_rar fuzz_vhd fuzz_qcow2 fuzz_vdi fuzz_imd fuzz_cqm fuzz_gpt fuzz_inflate fuzz_media)

jobs=$(nproc 2>/dev/null || echo 2)
if [ -z "${FUZZ_BUILD_DIR:-}" ]; then
  cmake --preset fuzz >/dev/null
else
  cmake -S . -B "$build" -DTRAWLEX_FUZZ=ON -DTRAWLEX_TESTS=OFF \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/trawlex-fuzz-run-XXXXXX")
echo "fuzzing ${#targets[@]} targets for ${seconds} s each in $scratch"

for t in "${targets[@]}"; do
  work="$scratch/$t"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
  if [ "$t" = fuzz_media ]; then
    # Every medium the walk may enter: the seeds of the volume and
    # container readers.
    for seeds in fuzz_fat fuzz_cd fuzz_zip fuzz_arj fuzz_lzh fuzz_rar fuzz_vhd fuzz_qcow2 fuzz_vdi fuzz_imd fuzz_cqm fuzz_gpt; do
      for f in "tests/fuzz/corpus/$seeds"/*; do cp "$f" "$work/corpus/$seeds-${f##*/}"; done
    done
  else
    cp -R "tests/fuzz/corpus/$t/." "$work/corpus/"
  fi
  # A CD image needs its descriptors and a few directory sectors.
  max_len=4096
  [ "$t" = fuzz_cd ] || [ "$t" = fuzz_media ] && max_len=40000
  args=(
    -max_total_time="$seconds"
    -max_len="$max_len"
    -timeout=25          # one input that runs this long is a hang
    -rss_limit_mb=4096
    -print_final_stats=1
    -artifact_prefix="$work/artifacts/"
  )
  dict="$repo/tests/fuzz/dict/$t.dict"
  [ -f "$dict" ] && args+=(-dict="$dict")
  # Paths are absolute: the targets that build a fixture drive change
  # their working directory before libFuzzer reads the corpus.
  (
    cd "$work"
    set +e
    TMPDIR="$work/tmp" "$build/tests/fuzz/$t" "${args[@]}" "$work/corpus" >"$work/log" 2>&1
    echo $? >"$work/status"
  ) &
done
wait

failed=0
for t in "${targets[@]}"; do
  work="$scratch/$t"
  status=$(cat "$work/status" 2>/dev/null || echo "?")
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$work/log" | tail -1 || true)
  if [ "$status" = 0 ] && [ -n "$done_line" ]; then
    printf '%-16s ok      %s\n' "$t" "$done_line"
  else
    failed=1
    printf '%-16s FAILED  status %s\n' "$t" "$status"
    grep -E 'ERROR|runtime error|fuzz check failed|SUMMARY' "$work/log" | head -5 | sed 's/^/    /' || true
    for a in "$work"/artifacts/*; do
      [ -e "$a" ] && echo "    input: $a"
    done
    echo "    log:   $work/log"
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "fuzzing found a fault; the logs and inputs are kept in $scratch" >&2
  exit 1
fi
if [ "${FUZZ_KEEP:-0}" = 1 ]; then
  echo "kept $scratch"
else
  rm -rf "$scratch"
fi
