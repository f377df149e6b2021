#!/usr/bin/env bash
# The Wine session of the benchmark, the soak and the fault run, started by their Python side
# (bench/harness.py, session()): one run at a time on the prefix build/bench-prefix (never the
# one the tests use) and its scratch folder, a private virtual display and a wineserver.
# With --build it first builds everything (scripts/build.sh). Once Wine is ready it prints
# the environment the runs need, one NAME=value a line, then "ready", and keeps it all until
# its input ends (the caller closes it, or is gone); then it stops what it started.
# Usage: bench/session.sh [--build]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Our own prefix, whatever the calling shell prepared for the tests.
unset REINICIAR_WINE_READY
export REINICIAR_WINEPREFIX=${BENCH_WINEPREFIX:-$root/build/bench-prefix}
# shellcheck source=../scripts/wine-env.sh
source "$root/scripts/wine-env.sh"

# One run at a time on this prefix and scratch folder: the end of one would stop the other's
# programs, and a build would replace them under it.
mkdir -p "$(dirname "$REINICIAR_WINEPREFIX")"
exec 8>"$REINICIAR_WINEPREFIX.session-lock"
if ! flock -n 8; then
  echo "waiting for another bench, soak or fault run on $REINICIAR_WINEPREFIX" >&2
  flock 8
fi

if [[ ${1:-} == --build ]]; then
  "$root/scripts/build.sh" 8>&- >&2
fi
# Without the lock: a wineserver left behind by a killed run must not keep it. Nothing it
# starts may hold our output either: the caller reads it.
wine_env_start 8>&- >&2

for name in DISPLAY WINEPREFIX WINE WINE32 WINESERVER WINEARCH WINEDEBUG WINEDLLOVERRIDES \
    REINICIAR_WINEPREFIX REINICIAR_WINE_READY; do
  printf '%s=%s\n' "$name" "${!name}"
done
# The benchmark counts what its runs cost this display's server too.
echo "BENCH_XVFB_PID=$wine_env_xvfb_pid"
echo ready
cat >/dev/null  # until the caller closes our input
