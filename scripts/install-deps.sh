#!/usr/bin/env bash
# Installs what building, running and testing need, and makes 32-bit Windows programs
# runnable: Wine's 32-bit half, and where this machine's kernel cannot execute 32-bit code,
# qemu's i386 emulator registered with binfmt_misc. Every step is skipped when it is in
# place already, so a second run returns at once. Uses sudo unless it runs as root.
# The build and test scripts call it once per command; REINICIAR_DEPS_READY=1 says it ran.
set -euo pipefail
[[ -n ${REINICIAR_DEPS_READY:-} ]] && exit 0
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # One compiler per architecture, of Windows' thread model (cmake/*-w64-mingw32.cmake)
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 binutils-mingw-w64
  wine wine64
  xvfb xauth xdotool x11-utils imagemagick fonts-liberation
  cmake ninja-build googletest python3 python3-pefile time
  osslsigncode openssl ca-certificates git
  cppcheck  # the static analysis of src/ (tests/CMakeLists.txt)
  gcc libc6-dev  # the end-to-end tests' hold (tests/e2e/hold), a library for the Linux side
)
# Wine's 32-bit loader, its preloader (without it every start spends about a minute
# reserving address space) and the i386 X libraries it loads.
packages_i386=(
  wine32 wine32-preloader
  libxcomposite1 libxcursor1 libxfixes3 libxi6 libxinerama1 libxrandr2 libxrender1 libxxf86vm1
)

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
else
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

missing_packages() {  # names as dpkg knows them (name or name:arch); prints those not installed
  local package status
  for package in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    [[ $status == installed ]] || echo "$package"
  done
}

updated=
apt_install() {
  [[ $# -eq 0 ]] && return 0
  echo "install-deps: installing $*" >&2
  if [[ -z $updated ]]; then
    "${as_root[@]}" apt-get update -qq
    updated=1
  fi
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "install-deps: adding the i386 architecture" >&2
  "${as_root[@]}" dpkg --add-architecture i386
fi

mapfile -t missing < <(missing_packages "${packages[@]}" "${packages_i386[@]/%/:i386}")
apt_install "${missing[@]}"

# A minimal 32-bit Linux program (ELF, i386) that exits with status 42: whether this machine
# runs 32-bit code is told by running it, not by guessing from the kernel's version.
runs_32_bit_code() {
  local program status=0
  mkdir -p "$root/build"
  program=$(mktemp "$root/build/elf32-test.XXXXXX")
  printf '%b' \
    '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' \
    '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00' \
    '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00' \
    '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08' \
    '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00' \
    '\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80' >"$program"
  chmod +x "$program"
  "$program" 2>/dev/null || status=$?
  rm -f "$program"
  [[ $status -eq 42 ]]
}

if ! runs_32_bit_code; then
  # This kernel cannot execute 32-bit programs: run them through qemu's user-mode emulator.
  # Neither the mount nor the registration survives a restart of the machine.
  mapfile -t missing < <(missing_packages qemu-user-static)
  apt_install "${missing[@]}"
  binfmt=/proc/sys/fs/binfmt_misc
  if [[ ! -e $binfmt/status ]]; then
    "${as_root[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  fi
  # binfmt_misc, and a handler already registered, can each be there but switched off.
  if [[ $(head -n 1 "$binfmt/status") != enabled ]]; then
    echo "install-deps: switching binfmt_misc on" >&2
    echo 1 | "${as_root[@]}" tee "$binfmt/status" >/dev/null
  fi
  if [[ -e $binfmt/qemu-i386 && $(head -n 1 "$binfmt/qemu-i386") != enabled ]]; then
    echo "install-deps: switching the registered qemu-i386 on" >&2
    echo 1 | "${as_root[@]}" tee "$binfmt/qemu-i386" >/dev/null
  fi
  if [[ ! -e $binfmt/qemu-i386 ]]; then
    echo "install-deps: registering qemu-i386 for 32-bit programs" >&2
    # F: the emulator is opened now, so it also serves programs in other mount namespaces.
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' |
      "${as_root[@]}" tee "$binfmt/register" >/dev/null
  fi
  if ! runs_32_bit_code; then
    echo "install-deps: 32-bit programs still do not run on this machine" >&2
    exit 1
  fi
fi
