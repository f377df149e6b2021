#!/usr/bin/env bash
# Benchmark: the helper against a minimal layered popup (the floor on this platform),
# alternating under Wine on a private virtual display. Writes docs/benchmark.md.
# Usage: scripts/bench.sh [--rounds N] [--no-build]     (N >= 10, default 15; ~17 s a round)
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
python3 "$root/bench/bench.py" --rounds "$rounds" --output "$root/docs/benchmark.md" \
  --shipped-win32 "$root/dist/win32/Reiniciar.exe" --shipped-win64 "$root/dist/win64/Reiniciar.exe"
