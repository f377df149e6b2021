#!/usr/bin/env bash
# Builds the shipped 32-bit program (dist/win32) and the 64-bit one (dist/win64), each with
# its test programs. The 64-bit tree also holds the tests of both builds (see tests/).
# Usage: scripts/build.sh            (installs what is missing first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build_one() {  # arch dist-folder extra-cmake-args...
  local arch=$1 dist=$2; shift 2
  cmake -S "$root" -B "$root/build/$dist" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$arch-w64-mingw32.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run" \
    -DDIST_DIR="$root/dist/$dist" "$@" >/dev/null
  cmake --build "$root/build/$dist"
}

build_one i686 win32
build_one x86_64 win64 \
  -DWIN32_BUILD_DIR="$root/build/win32" \
  -DSHIPPED_EXE_WIN32="$root/dist/win32/Reiniciar.exe"
echo "built: dist/win32/Reiniciar.exe (shipped, 32-bit) and dist/win64/Reiniciar.exe"
