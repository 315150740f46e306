#!/usr/bin/env bash
# Builds bench/wild_match_bench.cpp with g++ -O2 against the matcher and
# runs it, printing the time of one call for each case.  Run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

mkdir -p bench/out
g++ -std=c++20 -O2 -Wall -Wextra -Isrc -o bench/out/wild_match_bench \
  bench/wild_match_bench.cpp src/base/wild_match.cpp
bench/out/wild_match_bench
