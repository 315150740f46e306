#!/usr/bin/env bash
# Installs what the build and the tests need, then builds and tests every
# configuration of CMakePresets.json in turn, and fuzzes for a while.  Run
# from anywhere; needs root (or sudo) for apt-get.
#
#   bash scripts/test-all.sh
#
# Environment: FUZZ_SECONDS (seconds per fuzz target, default 20).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ clang libclang-rt-14-dev libgtest-dev faketime attr groff-base bsdutils dpkg-dev lintian mtools dosfstools fdisk strace
  g++-mingw-w64-x86-64-posix wine64 wine googletest genisoimage xorriso libarchive-tools
  zlib1g-dev libz-mingw-w64-dev zip unzip arj jlha-utils lhasa unar python3 qemu-utils libvhdi-utils
  xz-utils bzip2 zstd gcab libdsk-utils)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)

# Configures, builds and tests one preset; any further words are put before
# ctest (a wrapper such as setarch).  A sanitizer preset's program is then
# run by the default build's end-to-end suite (its PRESET-e2e test preset).
stage() {
  local preset=$1
  shift
  local start=$SECONDS
  echo "== $preset: configure, build, test"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  "$@" ctest --preset "$preset" -j "$jobs"
  if [ "$preset" != default ]; then "$@" ctest --preset "$preset-e2e" -j "$jobs"; fi
  echo "== $preset: $((SECONDS - start)) s"
}

# g++ builds the program and every suite, plainly, then the program with
# the unit and engine suites under AddressSanitizer and
# UndefinedBehaviorSanitizer and the program with the engine suite under
# ThreadSanitizer (the end-to-end suite, built once, runs against each);
# clang++ builds the program's sources with the fuzz targets (its warnings
# are errors there as in the clang preset), mingw-w64 the Windows build.
stage default
stage asan-ubsan

# The thread sanitizer's runtime needs an address-space layout that some
# kernels only give with randomization off; where neither works, say so.
tsan_probe=build-tsan-probe
mkdir -p "$tsan_probe"
printf '#include <thread>\nint main() { std::thread t([] {}); t.join(); }\n' >"$tsan_probe/probe.cpp"
g++ -fsanitize=thread -o "$tsan_probe/probe" "$tsan_probe/probe.cpp"
tsan_run=()
if ! "$tsan_probe/probe" >/dev/null 2>&1; then
  tsan_run=(setarch "$(uname -m)" -R)
  "${tsan_run[@]}" "$tsan_probe/probe" >/dev/null 2>&1 || tsan_run=(none)
fi
if [ "${tsan_run[0]:-}" = none ]; then
  echo "== tsan: ThreadSanitizer cannot run on this machine; skipped"
else
  stage tsan "${tsan_run[@]}"
fi

# The Windows build: the unit tests, the Windows volume's tests and the
# package cross-built and run under Wine (no display: Wine runs console
# programs without one), then the default build's end-to-end suite run
# against trawlex.exe.  Wine's prefix is made once in build-windows and
# reused; the end-to-end tests map the same drive letters and take turns.
# Every run is bounded by ctest's time limits, and the whole stage by
# timeout(1).
windows_start=$SECONDS
(
  unset DISPLAY WAYLAND_DISPLAY
  echo "== windows: configure, build, test under Wine"
  cmake --preset windows
  cmake --build --preset windows -j "$jobs"
  timeout 1200 ctest --preset windows -j "$jobs" --timeout 300
  echo "== windows-e2e: the default build's end-to-end suite against trawlex.exe under Wine"
  timeout 2400 ctest --preset windows-e2e
)
echo "== windows: $((SECONDS - windows_start)) s"

echo "== fuzz: configure, build, run for ${FUZZ_SECONDS:-20} s per target"
fuzz_start=$SECONDS
# fuzz.sh builds the targets alone: the program's sources compiled by
# clang++ for them, warnings as errors.
cmake --preset fuzz
bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"
echo "== fuzz: $((SECONDS - fuzz_start)) s"
echo "== all: $SECONDS s"
