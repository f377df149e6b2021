#!/usr/bin/env bash
# Benchmark: each build of the helper (x86_64, and the shipped i686 one) against the floor
# (the same visible job done by a plain Win32 program, shown first to give the same pixels),
# built for the same architecture, in ABBA order (each first in turn) under Wine on a private
# virtual display. CPU is counted for the whole machine (the program and what it made the
# session's wineserver, X server and Wine's services spend) and for the program alone; a
# target holds only when the median of the rounds' ratios and the ratio of the medians both
# meet it. Writes docs/benchmark.md, one table per build, keeping the hand-written part below
# its marker line.
# Usage: scripts/bench.sh [--rounds N] [--no-build] [--output FILE] [--looks-only]
#        [--compare-looks DIR]
#        (default 14 rounds, two pairs per build each, A B B A; about 100 s a round here)
# Fewer than 10 rounds give rough figures only.
# Not a test: it reports targets as met or missed and exits 1 only if a run went wrong (a
# round with such a run is left out and named in the report).
# bench/bench.py takes the arguments, builds and starts its own Wine session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Python and Wine come with the rest of what the project installs.
"$root/scripts/install-deps.sh"
export REINICIAR_DEPS_READY=1  # once per command
exec python3 "$root/bench/bench.py" "$@"
