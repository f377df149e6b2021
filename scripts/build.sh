#!/usr/bin/env bash
# Builds the shipped 32-bit program (dist/win32) and the 64-bit one (dist/win64), each in one
# tree with every other program of its architecture (build/win32, build/win64): its tests, its
# fault build, the benchmark's programs. One compiler per architecture (cmake/). The 64-bit tree
# also holds the tests of both builds (see tests/). Prints the size of each program.
# Usage: scripts/build.sh            (installs what is missing first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build_one() {  # architecture toolchain extra-cmake-args...
  local arch=$1 toolchain=$2; shift 2
  cmake -S "$root" -B "$root/build/$arch" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run" -DDIST_DIR="$root/dist/$arch" "$@" >/dev/null
  cmake --build "$root/build/$arch"
}

build_one win32 i686-w64-mingw32
build_one win64 x86_64-w64-mingw32 \
  -DWIN32_BUILD_DIR="$root/build/win32" -DSHIPPED_EXE_WIN32="$root/dist/win32/Reiniciar.exe"
for arch in win32 win64; do
  size=$(stat -c %s "$root/dist/$arch/Reiniciar.exe")
  echo "built: dist/$arch/Reiniciar.exe, $size bytes ($((size / 1024)) KiB)$([[ $arch == win32 ]] && echo ", shipped: its budget is 192 KiB")"
done
