#!/usr/bin/env bash
# Soak run: 100 relaunch runs, 100 runs without the main application, then 30 runs with a
# close request or a real double-click at a random moment, each checked; for the x86_64
# build and then for the shipped i686 build (the README says how long it takes).
# --short: 5 + 5 + 6 runs of ONE build, for CI: the build is picked by the seed's parity
# (random unless --seed is given) and named in the first line of the output.
# --build win32|win64|both: these builds, whatever the length.
# Usage: scripts/soak.sh [--short] [--seed N] [--build B] [--no-build]
# Ends with "N passed, N failed" and exits 1 if any run failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/session.sh"

build=() counts=(--runs 100 --requests 30) seed=() which=both picked=
while [[ $# -gt 0 ]]; do
  case $1 in
    --short) counts=(--runs 5 --requests 6) which=${picked:-one} ;;
    --seed) seed=(--seed "$2"); shift ;;
    --build) which=$2 picked=$2; shift ;;
    --no-build) build=(--no-build) ;;
    *) echo "usage: $0 [--short] [--seed N] [--build win32|win64|both] [--no-build]" >&2; exit 2 ;;
  esac
  shift
done

bench_session_start "${build[@]}"
python3 "$root/bench/soak.py" "${counts[@]}" "${seed[@]}" --build "$which"
