#!/usr/bin/env bash
# Makes a release: builds both programs anew in fresh build folders (nothing of an earlier
# build is reused; no tests), signs them when given a certificate (scripts/sign.sh names its
# settings: REINICIAR_SIGN_PFX, REINICIAR_SIGN_PASSWORD_FILE, REINICIAR_SIGN_TIMESTAMP_URL,
# REINICIAR_SIGN_CA_FILE), and publishes to dist/release/:
#   win32/Reiniciar.exe   the shipped 32-bit program
#   win64/Reiniciar.exe   the 64-bit build
#   SHA256SUMS            their checksums, made after signing (check: sha256sum -c SHA256SUMS)
#   BUILDINFO.txt         the commit and the toolchain the programs were built with
# All of it is made in a staging folder beside dist/release and replaces the earlier release
# in one step once every program is signed and verified: on any failure or interrupt
# dist/release stays as it was (or absent) and the staging folder goes.
# Without a certificate the programs stay unsigned, and it says so.
# Usage: scripts/release.sh [--allow-uncommitted] [--without-timestamp]
#   --allow-uncommitted   release from a tree with uncommitted changes (refused otherwise)
#   --without-timestamp   sign without a time stamp (see scripts/sign.sh)
# For the tests: --built DIR takes DIR/win32/Reiniciar.exe and DIR/win64/Reiniciar.exe instead
# of building them, and --into DIR publishes to DIR instead of dist/release.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "release: $*" >&2
  exit 1
}
release="$root/dist/release"
built=""
allow_uncommitted=0
sign_options=()
while (($#)); do
  case $1 in
    --allow-uncommitted) allow_uncommitted=1 ;;
    --without-timestamp) sign_options+=(--without-timestamp) ;;
    --built) built=${2:?--built needs a folder}; shift ;;
    --into) release=${2:?--into needs a folder}; shift ;;
    *) sed -n 's/^# Usage: //p' "$0" >&2; exit 2 ;;
  esac
  shift
done

# The release names the commit it was built from; with uncommitted changes it would not be
# what that commit builds.
if ! commit=$(git -C "$root" rev-parse HEAD 2>/dev/null); then
  ((allow_uncommitted)) ||
    fail "$root is not a git checkout, so the release could not name its commit (--allow-uncommitted releases it anyway)"
  commit=unknown
else
  changes=$(git -C "$root" status --porcelain)
  if [[ -n $changes ]]; then
    ((allow_uncommitted)) ||
      fail "the tree has uncommitted changes; commit them first (--allow-uncommitted releases it anyway):"$'\n'"$changes"
    commit+=" with uncommitted changes"
  fi
fi
# The signing settings are checked before the build, which takes a while.
"$root/scripts/sign.sh" "${sign_options[@]}"

parent=$(dirname "$release")
mkdir -p "$parent"
work="" staging="" retired=""
trap 'rm -rf ${work:+"$work"} ${staging:+"$staging"} ${retired:+"$retired"}' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP  # a closed terminal or a dropped connection
staging=$(mktemp -d "$parent/.release-staging.XXXXXX")
chmod "$(umask -S)" "$staging"

if [[ -z $built ]]; then
  "$root/scripts/install-deps.sh"
  work="$root/build/release"
  rm -rf "$work"
  built="$work/dist"
  build_program() {  # toolchain dist-folder
    local toolchain=$1 dist=$2
    cmake -S "$root" -B "$work/$dist" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake" \
      -DREINICIAR_TESTS=OFF -DDIST_DIR="$built/$dist" >/dev/null
    cmake --build "$work/$dist" >/dev/null
  }
  build_program i686-w64-mingw32 win32
  build_program x86_64-w64-mingw32 win64
fi

programs=(win32/Reiniciar.exe win64/Reiniciar.exe)
staged=()  # not "${programs[@]/#/$staging/}": bash 5.2 would put the match in place of a '&' in the path
for program in "${programs[@]}"; do
  mkdir -p "$staging/$(dirname "$program")"
  cp "$built/$program" "$staging/$program"
  staged+=("$staging/$program")
done
"$root/scripts/sign.sh" "${sign_options[@]}" "${staged[@]}"
{
  echo "Reiniciar release"
  echo "commit: $commit"
  echo "compilers:"
  for compiler in i686-w64-mingw32-g++-win32 x86_64-w64-mingw32-g++-win32; do
    echo "  $("$compiler" --version | head -n 1)"
  done
  echo "Debian packages:"
  dpkg-query -W -f '  ${Package} ${Version}\n' g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 \
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 mingw-w64-i686-dev mingw-w64-x86-64-dev \
    cmake ninja-build osslsigncode
} >"$staging/BUILDINFO.txt"
(cd "$staging" && sha256sum "${programs[@]}" >SHA256SUMS)

# The swap: the earlier release goes aside, the staging folder takes its name, the earlier one
# is removed. No interrupt or hang-up may fall between the two renames.
trap '' INT TERM HUP
if [[ -e $release ]]; then
  retired=$(mktemp -d "$parent/.release-retired.XXXXXX")
  mv "$release" "$retired/"
fi
if ! mv -T "$staging" "$release"; then
  if [[ -n $retired ]] && ! mv "$retired/$(basename "$release")" "$release"; then
    kept=$retired
    retired=""  # never removed on the way out: it holds the earlier release
    fail "could not move the release into $release, nor the earlier release back; it is in $kept"
  fi
  fail "could not move the release into $release; it is left as it was"
fi
staging=""
echo "release of commit $commit in $release:"
cat "$release/SHA256SUMS"
