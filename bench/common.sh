# Shared by the bench scripts (sourced, from the project's root, with OUT
# set to bench/out): the progress note, and the trawlex to time.

note() { printf '== %s\n' "$*" >&2; }

# Sets TRAWLEX: TRAWLEX_BIN when set, else a Release build of trawlex in
# $OUT/build made now (its log in $OUT/cmake-$1.log; $2 build jobs).
bench_trawlex() {
  if [ -n "${TRAWLEX_BIN:-}" ]; then
    TRAWLEX=$(realpath "$TRAWLEX_BIN")
    return
  fi
  note "building trawlex (Release) in bench/out/build"
  { cmake -S . -B "$OUT/build" -DCMAKE_BUILD_TYPE=Release -DTRAWLEX_TESTS=OFF &&
    cmake --build "$OUT/build" -j"$2" --target trawlex; } >"$OUT/cmake-$1.log" 2>&1 ||
    { tail -40 "$OUT/cmake-$1.log" >&2; exit 1; }
  TRAWLEX=$OUT/build/trawlex
}
