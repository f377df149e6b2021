#!/usr/bin/env bash
# Benchmark: each build of the helper (x86_64, and the shipped i686 one) against the floors
# (the same job done by a plain Win32 program with the same pixels, one least for memory and
# one least for CPU), built for the same
# architecture, under Wine on a private virtual display. docs/benchmark.md ("Method") says
# what is run and how it is judged.
# Usage: scripts/bench.sh [--rounds N] [--cpu-only] [--no-build] [--output FILE]
#        [--from FILE] [--looks-only] [--compare-looks DIR]
# Writes docs/benchmark.md (keeping the hand-written part below its marker line), every run
# beside it (docs/benchmark-runs.json) and the plot (docs/benchmark-cpu.svg); --from FILE
# makes the report and plot again from such a file of runs, without Wine.
# Not a test: it reports targets as met, missed or undecided and exits 1 only if a run went
# wrong (its round is left out and named in the report).
# bench/bench.py takes the arguments, builds and starts its own Wine session.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Python and Wine come with the rest of what the project installs.
"$root/scripts/install-deps.sh"
export REINICIAR_DEPS_READY=1  # once per command
exec python3 "$root/bench/bench.py" "$@"
