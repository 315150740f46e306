#!/usr/bin/env bash
# Installs what the build and the tests need, then builds and tests every
# configuration of CMakePresets.json in turn, and fuzzes for a while.  Run
# from anywhere; needs root (or sudo) for apt-get.
#
#   bash scripts/test-all.sh
#
# Environment: FUZZ_SECONDS (seconds per fuzz target, default 30).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ clang libclang-rt-14-dev libgtest-dev faketime attr groff-base bsdutils dpkg-dev lintian mtools dosfstools fdisk strace)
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
# ctest (a wrapper such as setarch).
stage() {
  local preset=$1
  shift
  echo "== $preset: configure, build, test"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  "$@" ctest --preset "$preset" -j "$jobs"
}

stage default
stage clang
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

# The Windows build, where its cross compiler and Wine are installed: it
# is not yet part of the suite on a fresh machine (the unit and end-to-end
# suites do not build for Windows yet).
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && [ -x /usr/lib/wine/wine64 ]; then
  echo "== windows: cross-build trawlex.exe"
  cmake --preset windows -DTRAWLEX_TESTS=OFF
  cmake --build --preset windows -j "$jobs" --target trawlex
fi

echo "== fuzz: configure, build, run for ${FUZZ_SECONDS:-30} s per target"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
