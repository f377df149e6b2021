#!/usr/bin/env bash
# Benchmark: each build of the helper (x86_64, and the shipped i686 one) against a minimal
# layered popup built for the same architecture (the floor on this platform), alternating
# under Wine on a private virtual display. Writes docs/benchmark.md, one table per build.
# Usage: scripts/bench.sh [--rounds N] [--no-build]     (default 15; about 1 minute a round)
# Fewer than 10 rounds give rough figures only.
# Not a test: it reports targets as met or missed and exits 1 only if a run went wrong.
# bench/bench.py takes the arguments, builds and starts its own Wine session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Python and Wine come with the rest of what the project installs.
"$root/scripts/install-deps.sh"
export REINICIAR_DEPS_READY=1  # once per command
exec python3 "$root/bench/bench.py" "$@"
