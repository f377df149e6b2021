#!/usr/bin/env bash
# Benchmark: each build of the helper (x86_64, and the shipped i686 one) against a minimal
# layered popup built for the same architecture (the floor on this platform), alternating
# under Wine on a private virtual display. Writes docs/benchmark.md, one table per build.
# Usage: scripts/bench.sh [--rounds N] [--no-build]     (default 15; about 1 minute a round)
# Fewer than 10 rounds give rough figures only.
# Not a test: it reports targets as met or missed and exits 1 only if a run went wrong.
# bench/bench.py takes the arguments, builds and starts its own Wine session.
set -euo pipefail
exec python3 "$(dirname "$0")/../bench/bench.py" "$@"
