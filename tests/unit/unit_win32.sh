#!/usr/bin/env bash
# unit.win32: the unit tests of the 32-bit build (built in the shipped program's tree, by its
# compiler), every suite where 32-bit code runs natively. Where it
# runs under qemu's emulator, Wine's 32-bit processes crash at random once they run threads
# besides the main one (scripts/emulation-crashes.sh reproduces it; docs/testing.md gives the
# rate), so there the suites whose tests start threads are left out, named in this test's
# output; they still run in unit.win64, and the shipped program's own worker runs end to end
# in e2e.win32.* and in the fault loop. Whole suites, so that no test
# slips in or out by its name. The fault loop's judge (FaultInjection) is never run here: it
# runs as the test `faults`, from the 64-bit test program, over the fault builds of both.
# Usage: unit_win32.sh WINE_RUN UNIT_TESTS_EXE
set -euo pipefail
wine_run=$1 unit_tests=$2
source "$(dirname "$0")/../../scripts/wine-env.sh"
threaded_suites=(Notification ProgramWithWorker Synchronize Thread)
if wine_env_32_bit_emulated; then
  echo "unit.win32: 32-bit code runs under qemu here, which crashes in processes with threads:" \
    "left out: ${threaded_suites[*]}"
  filter=$(printf '%s.*:' "${threaded_suites[@]}")
  exec "$wine_run" "$unit_tests" "--gtest_filter=-${filter}FaultInjection.*"
fi
echo "unit.win32: 32-bit code runs natively here: every suite"
exec "$wine_run" "$unit_tests" "--gtest_filter=-FaultInjection.*"
