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

# A long test's output is cut in the middle by some readers (CI keeps its head and tail): each
# failed test once more, last, by name, with its failures; one that timed out or crashed has
# printed none, so the end of its output stands in for them.
report_failures() {  # ctest's Testing/Temporary folder
  local name output
  [ -f "$1/LastTestsFailed.log" ] || return 0
  echo "test.sh: the failed tests, with their failures as they reported them:"
  while IFS=: read -r _ name; do
    echo "--- $name"
    output=$(awk -v name="$name" '/^[0-9]+\/[0-9]+ Test: / { mine = substr($0, index($0, ": ") + 2) == name }
      mine && /^<end of output>$/ { out = 0 } mine && out { print } mine && /^Output:$/ { out = 1; getline }' \
      "$1/LastTest.log")
    grep -m 10 -A8 ': Failure$' <<<"$output" || tail -n 10 <<<"$output"
  done <"$1/LastTestsFailed.log"
}

status=0
rm -f "$root/build/win64/Testing/Temporary/LastTestsFailed.log"  # a passing run leaves an old one
(cd "$root/build/win64" && ctest --output-on-failure --timeout 300 --parallel 2 "$@") || status=$?
if [ "$status" -ne 0 ]; then report_failures "$root/build/win64/Testing/Temporary"; fi
echo "test.sh: finished in $((SECONDS - started)) s with status $status"
exit "$status"
