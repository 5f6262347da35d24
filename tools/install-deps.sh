#!/bin/bash
# Installs the Debian 12 packages that building and testing need, once.
# Does nothing when they are all there already.
set -eu

packages=(
  build-essential make cmake pkg-config file dpkg-dev gzip
  libgtest-dev googletest
  g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
  wine wine32 xvfb xauth xdotool x11-utils imagemagick
  clang-14 libclang-rt-14-dev valgrind
  desmume gcc-arm-none-eabi binutils-arm-none-eabi libboost-dev
)

have_all() {
  dpkg --print-foreign-architectures | grep -qx i386 || return 1
  dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -vq "install ok installed" && return 1
  [ "$(dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | wc -l)" -eq "${#packages[@]}" ]
}

if have_all; then exit 0; fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then exec sudo "$0" "$@"; fi
  echo "install-deps: missing packages; run as root: ${packages[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
apt-get update -q
apt-get install -y -q "${packages[@]}"
