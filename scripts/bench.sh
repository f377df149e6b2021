#!/usr/bin/env bash
# Benchmark: each build of the helper (x86_64, and the shipped i686 one) against a minimal
# layered popup built for the same architecture (the floor on this platform), alternating
# under Wine on a private virtual display. Writes docs/benchmark.md, one table per build.
# Usage: scripts/bench.sh [--rounds N] [--no-build]     (default 15; about 1 minute a round)
# Fewer than 10 rounds give rough figures only.
# Not a test: it reports targets as met or missed and exits 1 only if a run went wrong.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/session.sh"

build=() rounds=15
while [[ $# -gt 0 ]]; do
  case $1 in
    --no-build) build=(--no-build) ;;
    --rounds) rounds=$2; shift ;;
    *) echo "usage: $0 [--rounds N] [--no-build]" >&2; exit 2 ;;
  esac
  shift
done

bench_session_start "${build[@]}"
python3 "$root/bench/bench.py" --rounds "$rounds" --output "$root/docs/benchmark.md"
