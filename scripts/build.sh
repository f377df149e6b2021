#!/usr/bin/env bash
# Builds the shipped 32-bit program (dist/win32) and the 64-bit one the tests run (dist/win64).
# Usage: scripts/build.sh            (installs what is missing first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build_one() {  # arch dist-folder extra-cmake-args...
  local arch=$1 dist=$2; shift 2
  cmake -S "$root" -B "$root/build/$dist" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$arch-w64-mingw32.cmake" \
    -DDIST_DIR="$root/dist/$dist" "$@" >/dev/null
  cmake --build "$root/build/$dist"
}

build_one i686 win32
build_one x86_64 win64 \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run" \
  -DSHIPPED_EXE_WIN32="$root/dist/win32/Reiniciar.exe"
echo "built: dist/win32/Reiniciar.exe (shipped, 32-bit) and dist/win64/Reiniciar.exe (tests)"
