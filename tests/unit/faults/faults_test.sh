#!/usr/bin/env bash
# The test `faults`: the fault loop's judge (FaultInjection) in the 64-bit test program, told
# whether 32-bit code runs under qemu's emulator here (REINICIAR_32_BIT_EMULATED, 1 or 0, from
# the rig's own check): only there may a 32-bit run be made again after the emulator's own
# crash, and only there do the bounds that emulation needs apply.
# Usage: faults_test.sh WINE_RUN UNIT_TESTS_EXE
set -euo pipefail
wine_run=$1 unit_tests=$2
source "$(dirname "$0")/../../../scripts/wine-env.sh"
if wine_env_32_bit_emulated; then export REINICIAR_32_BIT_EMULATED=1; else export REINICIAR_32_BIT_EMULATED=0; fi
exec "$wine_run" "$unit_tests" --gtest_filter=FaultInjection.*
