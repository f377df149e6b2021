#!/usr/bin/env bash
# Benchmark: each build of the helper (x86_64, and the shipped i686 one) against the floor
# (the same visible job done by a plain Win32 program, shown first to give the same pixels)
# and a minimal layered popup, built for the same architecture, alternating under Wine on a
# private virtual display. Writes docs/benchmark.md, one table per build.
# Usage: scripts/bench.sh [--rounds N] [--no-build] [--looks-only] [--compare-looks DIR]
#        [--steps NAME=DIR...]
#        (default 15 rounds; about two minutes a round here)
# Fewer than 10 rounds give rough figures only.
# Not a test: it reports targets as met or missed and exits 1 only if a run went wrong.
# bench/bench.py takes the arguments, builds and starts its own Wine session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Python and Wine come with the rest of what the project installs.
"$root/scripts/install-deps.sh"
export REINICIAR_DEPS_READY=1  # once per command
exec python3 "$root/bench/bench.py" "$@"
