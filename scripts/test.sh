#!/usr/bin/env bash
# Runs every test. Installs what is missing, builds both programs (scripts/build.sh), then runs
# the tests of both builds under Wine on a private virtual display: the tests under Wine one at
# a time (they share the mouse and the screen), the checks without Wine beside them. Extra
# arguments go to ctest (e.g. -R e2e.win32.Relaunch, or -R win64 for one build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
started=$SECONDS

"$root/scripts/install-deps.sh"
export REINICIAR_DEPS_READY=1  # once per command
"$root/scripts/build.sh"

source "$root/scripts/wine-env.sh"
# Always a virtual display, never the user's screen; the tests find it all ready.
wine_env_start

status=0
(cd "$root/build/win64" && ctest --output-on-failure --timeout 300 --parallel 2 "$@") || status=$?
if [ "$status" -ne 0 ]; then
  # A long test's output is cut in the middle by some readers (CI keeps its head and tail):
  # its failures once more, last.
  log="$root/build/win64/Testing/Temporary/LastTest.log"
  echo "test.sh: the failures, as the failing tests reported them:"
  grep -A8 ': Failure$' "$log" | head -150 || true
fi
echo "test.sh: finished in $((SECONDS - started)) s with status $status"
exit "$status"
