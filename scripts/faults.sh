#!/usr/bin/env bash
# Fault run: what the helper does when its environment misbehaves (the shell cannot run
# the file, the working folder vanishes during the splash, for both builds; no timers or
# threads, through the unit tests of the program's seam). Prints a table and writes
# docs/faults.md.
# Usage: scripts/faults.sh [--no-build]      (about a minute)
# bench/faults.py takes the arguments, builds and starts its own Wine session.
set -euo pipefail
exec python3 "$(dirname "$0")/../bench/faults.py" "$@"
