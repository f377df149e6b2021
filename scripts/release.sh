#!/usr/bin/env bash
# Makes a release: builds both programs anew in fresh build folders (nothing of an earlier
# build is reused; no tests), signs them when given a certificate (see scripts/sign.sh for
# REINICIAR_SIGN_PFX, REINICIAR_SIGN_PASSWORD_FILE and the optional
# REINICIAR_SIGN_TIMESTAMP_URL and REINICIAR_SIGN_CA_FILE), and writes to dist/release/:
#   win32/Reiniciar.exe   the shipped 32-bit program
#   win64/Reiniciar.exe   the 64-bit build
#   SHA256SUMS            their checksums, made after signing (check: sha256sum -c SHA256SUMS)
# Without a certificate the programs stay unsigned, and it says so.
# Usage: scripts/release.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

release="$root/dist/release"
work="$root/build/release"
rm -rf "$release" "$work"

build_program() {  # arch dist-folder
  local arch=$1 dist=$2
  cmake -S "$root" -B "$work/$dist" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$arch-w64-mingw32.cmake" \
    -DREINICIAR_TESTS=OFF -DDIST_DIR="$release/$dist" >/dev/null
  cmake --build "$work/$dist" >/dev/null
}
build_program i686 win32
build_program x86_64 win64
rm -rf "$work"

programs=(win32/Reiniciar.exe win64/Reiniciar.exe)
"$root/scripts/sign.sh" "${programs[@]/#/$release/}"
(cd "$release" && sha256sum "${programs[@]}" >SHA256SUMS)

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [[ -n $(git -C "$root" status --porcelain 2>/dev/null) ]]; then
  commit+=" with uncommitted changes"
fi
echo "release of commit $commit in dist/release:"
cat "$release/SHA256SUMS"
