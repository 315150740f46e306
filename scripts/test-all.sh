#!/usr/bin/env bash
# Installs what the build and the tests need, builds trawlex and runs the
# whole test suite.  Run from anywhere; needs root (or sudo) for apt-get.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ clang libclang-rt-14-dev libgtest-dev faketime attr groff-base bsdutils
  g++-mingw-w64-x86-64-posix wine64 wine googletest)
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

echo "== build and test (g++)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build with clang++"
cmake -S . -B build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++
cmake --build build-clang -j "$jobs"

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer (g++)"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ -DTRAWLEX_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

echo "== build and test under ThreadSanitizer (g++)"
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
  echo "ThreadSanitizer cannot run on this machine; skipped"
else
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ -DTRAWLEX_TSAN=ON
  cmake --build build-tsan -j "$jobs"
  TSAN_OPTIONS=halt_on_error=1 "${tsan_run[@]}" ctest --test-dir build-tsan --output-on-failure -j "$jobs"
fi

if [ -f scripts/fuzz.sh ]; then
  echo "== fuzzing"
  bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
fi

echo "== build and test for Windows (mingw-w64, under Wine)"
# A Release build: GoogleTest's and the tests' debug information would only
# slow the cross-build.  The Wine prefix is made once, in build-windows.
cmake -S . -B build-windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
cmake --build build-windows -j "$jobs"
ctest --test-dir build-windows --output-on-failure -j "$jobs"
