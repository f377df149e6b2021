#!/usr/bin/env bash
# Soak run: 100 relaunch runs, 100 runs without the main application, then 30 runs with a
# close request or a real double-click at a random moment, each checked (the README says how
# long it takes). --short: 5 + 5 + 6 runs, for CI.
# Usage: scripts/soak.sh [--short] [--seed N] [--no-build]
# Ends with "N passed, N failed" and exits 1 if any run failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/session.sh"

build=() counts=(--runs 100 --requests 30) seed=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --short) counts=(--runs 5 --requests 6) ;;
    --seed) seed=(--seed "$2"); shift ;;
    --no-build) build=(--no-build) ;;
    *) echo "usage: $0 [--short] [--seed N] [--no-build]" >&2; exit 2 ;;
  esac
  shift
done

bench_session_start "${build[@]}"
python3 "$root/bench/soak.py" "${counts[@]}" "${seed[@]}"
