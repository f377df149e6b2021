# Common set-up of scripts/bench.sh, soak.sh and faults.sh. Source it; then call
#   bench_session_start [--no-build]
# which builds what is needed, starts a private virtual display and a wineserver on the
# prefix build/bench-prefix (never the one the tests use) and exports the BENCH_* places
# that bench/harness.py reads. Everything started here stops when the script exits.

bench_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Our own prefix, whatever the calling shell prepared for the tests.
unset REINICIAR_WINE_READY
export REINICIAR_WINEPREFIX=${BENCH_WINEPREFIX:-$bench_repo/build/bench-prefix}
# shellcheck source=../scripts/wine-env.sh
source "$bench_repo/scripts/wine-env.sh"

bench_session_start() {
  # One run at a time on this prefix and scratch folder: the end of one would
  # stop the other's programs.
  mkdir -p "$(dirname "$REINICIAR_WINEPREFIX")"
  exec 8>"$REINICIAR_WINEPREFIX.session-lock"
  if ! flock -n 8; then
    echo "waiting for another bench, soak or fault run on $REINICIAR_WINEPREFIX" >&2
    flock 8
  fi

  if [[ ${1:-} != --no-build ]]; then
    "$bench_repo/scripts/build.sh" 8>&- >&2
  fi
  cmake -S "$bench_repo/bench" -B "$bench_repo/build/bench" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$bench_repo/cmake/x86_64-w64-mingw32.cmake" >/dev/null
  cmake --build "$bench_repo/build/bench" >/dev/null
  # The baseline once more for i686, to set beside the shipped 32-bit helper: both then run
  # the same way (Wine's 32-bit loader, emulated here), so the emulation cancels out.
  cmake -S "$bench_repo/bench" -B "$bench_repo/build/bench32" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$bench_repo/cmake/i686-w64-mingw32.cmake" >/dev/null
  cmake --build "$bench_repo/build/bench32" --target baseline >/dev/null

  export BENCH_HELPER=${BENCH_HELPER:-$bench_repo/dist/win64/Reiniciar.exe}
  export BENCH_HELPER32=${BENCH_HELPER32:-$bench_repo/dist/win32/Reiniciar.exe}
  export BENCH_STAND_IN=${BENCH_STAND_IN:-$bench_repo/build/win64/tests/e2e/Gestao_Quorvenda.exe}
  export BENCH_BASELINE=$bench_repo/build/bench/baseline.exe
  export BENCH_BASELINE32=$bench_repo/build/bench32/baseline.exe
  export BENCH_PROBE=$bench_repo/build/bench/measure.exe
  export BENCH_SCRATCH=$bench_repo/build/bench-runs
  export BENCH_UNIT_TESTS=$bench_repo/build/win64/tests/unit/unit_tests.exe
  export BENCH_WINE_RUN=$bench_repo/scripts/wine-run
  local program
  for program in "$BENCH_HELPER" "$BENCH_HELPER32" "$BENCH_STAND_IN" "$BENCH_BASELINE" \
      "$BENCH_BASELINE32" "$BENCH_PROBE"; do
    [[ -f $program ]] || { echo "missing: $program (run scripts/build.sh)" >&2; return 1; }
  done

  trap wine_env_teardown EXIT
  # Without the lock: a wineserver left behind by a killed run must not keep it.
  wine_env_start_virtual_display 8>&-
  wine_env_prepare_prefix 8>&-
  wine_env_start_server 8>&-
}
