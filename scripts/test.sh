#!/usr/bin/env bash
# Runs every test. Installs what is missing, builds both programs (scripts/build.sh), then runs
# the tests of both builds under Wine on a private virtual display, one at a time: the
# end-to-end tests use the mouse and the screen. Extra arguments go to ctest
# (e.g. -R e2e.win32.Relaunch, or -R win64 for one build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
started=$SECONDS

"$root/scripts/install-deps.sh"
export REINICIAR_DEPS_READY=1  # once per command
"$root/scripts/build.sh"

source "$root/scripts/wine-env.sh"
trap wine_env_teardown EXIT
wine_env_start_virtual_display  # always a virtual one, never the user's screen
wine_env_prepare_prefix
wine_env_start_server
export REINICIAR_WINE_READY=1  # scripts/wine-run: display, prefix and server are set

status=0
(cd "$root/build/win64" && ctest --output-on-failure --timeout 300 "$@") || status=$?
echo "test.sh: finished in $((SECONDS - started)) s with status $status"
exit "$status"
