#!/usr/bin/env bash
# Soak run: 100 relaunch runs, 100 runs without the main application, then 30 runs with a
# close request or a real double-click at a random moment, each checked; for the x86_64
# build and then for the shipped i686 build (docs/measuring.md says how long it takes).
# --short: 5 + 5 + 6 runs of ONE build, for CI: the build is picked by the seed's parity
# (random unless --seed is given) and named in the first line of the output.
# --build win32|win64|both: these builds, whatever the length.
# Usage: scripts/soak.sh [--short] [--seed N] [--build B] [--no-build]
# Ends with "N passed, N failed" and exits 1 if any run failed.
# tests/soak/soak.py takes the arguments, builds and starts its own Wine session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Python and Wine come with the rest of what the project installs.
"$root/scripts/install-deps.sh"
export REINICIAR_DEPS_READY=1  # once per command
exec python3 "$root/tests/soak/soak.py" "$@"
