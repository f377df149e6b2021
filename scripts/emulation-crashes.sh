#!/usr/bin/env bash
# Runs the emulator's crash reproducer (tests/unit/emulation/two_threads.cpp, the 32-bit
# build: two threads sleeping for a second, then status 0) RUNS times, 20 by default, and
# counts the runs that end otherwise. Where 32-bit code runs under qemu, Wine's 32-bit
# processes with threads crash at random: the reason unit.win32 leaves out the suites whose
# tests start threads there (docs/testing.md, "What the emulator cannot do"). Natively, no run may fail.
# Usage: scripts/emulation-crashes.sh [RUNS]    (installs what is missing and builds first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
[[ $runs =~ ^[1-9][0-9]*$ ]] || { sed -n 's/^# Usage: //p' "$0" >&2; exit 2; }

"$root/scripts/install-deps.sh"
export REINICIAR_DEPS_READY=1
"$root/scripts/build.sh" >/dev/null
source "$root/scripts/wine-env.sh"
wine_env_start

program="$root/build/win32/tests/unit/emulation_two_threads.exe"
if wine_env_32_bit_emulated; then kind="32-bit code runs under qemu here"; else kind="32-bit code runs natively here"; fi
failed=0
for ((run = 1; run <= runs; run++)); do
  status=0
  # A run that hangs is ended; it counts as failed (status 124).
  output=$(timeout 60 "$WINE32" "$program" 2>&1) || status=$?
  if ((status != 0)); then
    failed=$((failed + 1))
    echo "run $run: status $status: $(grep -m 1 -E 'qemu:|Unhandled|error' <<<"$output" || true)"
  fi
done
echo "emulation-crashes: $failed of $runs runs failed ($kind)"
