#!/usr/bin/env bash
# Fault run: what the helper does when its environment misbehaves (the shell cannot run
# the file, the working folder vanishes during the splash, for both builds; no timers or
# threads, through the unit tests of the program's seam). Prints a table and writes
# docs/faults.md. The loop that fails every call of a full run in turn is the test `faults`,
# run by scripts/test.sh (scripts/test.sh -R '^faults$' runs it alone), not by this script.
# Usage: scripts/faults.sh [--no-build]      (about a minute)
# bench/faults.py takes the arguments, builds and starts its own Wine session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Python and Wine come with the rest of what the project installs.
"$root/scripts/install-deps.sh"
export REINICIAR_DEPS_READY=1  # once per command
exec python3 "$root/bench/faults.py" "$@"
