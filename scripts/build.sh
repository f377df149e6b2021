#!/usr/bin/env bash
# Builds the shipped 32-bit program (dist/win32) and the 64-bit one (dist/win64), with the test
# programs of each. The shipped one has a tree of its own (build/shipped): it is made with the
# compilers of Windows' thread model (cmake/i686-w64-mingw32-shipped.cmake), its tests in
# build/win32 with the posix ones, as GoogleTest needs. The 64-bit tree also holds the tests of
# both builds (see tests/).
# Usage: scripts/build.sh            (installs what is missing first)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build_one() {  # toolchain tree extra-cmake-args...
  local toolchain=$1 tree=$2; shift 2
  cmake -S "$root" -B "$root/build/$tree" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run" "$@" >/dev/null
  cmake --build "$root/build/$tree"
}

build_one i686-w64-mingw32-shipped shipped -DREINICIAR_TESTS=OFF -DDIST_DIR="$root/dist/win32"
build_one i686-w64-mingw32 win32 -DDIST_DIR="$root/build/win32/dist"  # its own program, for its tests
build_one x86_64-w64-mingw32 win64 -DDIST_DIR="$root/dist/win64" \
  -DWIN32_BUILD_DIR="$root/build/win32" \
  -DSHIPPED_EXE_WIN32="$root/dist/win32/Reiniciar.exe" -DSHIPPED_BUILD_DIR="$root/build/shipped"
echo "built: dist/win32/Reiniciar.exe (shipped, 32-bit) and dist/win64/Reiniciar.exe"
