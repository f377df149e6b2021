#!/usr/bin/env bash
# Fault run: what the helper does when its environment misbehaves (the shell cannot run
# the file, the working folder vanishes during the splash, for both builds; no timers or
# threads, through the unit tests of the program's seam). Prints a table and writes
# docs/faults.md.
# Usage: scripts/faults.sh [--no-build]      (about a minute)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/session.sh"

build=()
case ${1:-} in
  --no-build) build=(--no-build) ;;
  "") ;;
  *) echo "usage: $0 [--no-build]" >&2; exit 2 ;;
esac

bench_session_start "${build[@]}"
python3 "$root/bench/faults.py" --output "$root/docs/faults.md"
