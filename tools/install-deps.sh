#!/bin/bash
# Installs the Debian 12 packages of the named sets, once; does nothing when
# they are all there already.
#
#   tools/install-deps.sh [SET...]     (default: test)
#
#   build  compilers (native and MinGW-w64), CMake, GoogleTest, and the
#          libraries (libgcrypt, pugixml, nlohmann-json, libarchive with the
#          static libraries of all it was built with, which the static
#          romtrim links; MinGW zlib)
#   run    build, plus Wine (32-bit), its fonts, Xvfb, xdotool and ImageMagick
#          to start the dialog program, on a display or a private X server
#   test   run and web, plus clang 14 with libFuzzer, valgrind, what the package
#          check uses (file, dpkg-dev), DeSmuME, an ARM cross-compiler
#          and Boost for the boot tests, the card tests' file systems
#          (fusefat, exfat-fuse, exfatprogs, dosfstools), and the archivers
#          that make the archive tests' inputs (7z, zip, bsdtar, and python3
#          for the hostile ones)
#   web    what the page in the browser is built and tested with: clang 14
#          and lld for wasm32-wasi with its libc and libc++, nlohmann-json,
#          Node.js with npm (npm only where no npm is there: some Node.js
#          packages bring their own), python3 to serve the page and
#          Chromium to test it headless
#   sources  what tools/build-mingw-archive.sh needs to fetch Debian's
#          source packages: a deb-src list of its own
#          (/etc/apt/sources.list.d/vamu-sources.list, written when missing)
#          and dpkg-dev to unpack them
#   bench  build, plus gnuplot for the benchmark's plot, jq to read romtrim's
#          --json, rhash for the digest reference, and what the slow-device
#          run uses (e2fsprogs, util-linux, the card file systems)
#
# Packages are installed without their Recommends: those pull in the whole
# 64-bit MinGW toolchain, ghostscript, systemd and debuggers, none of which
# anything here uses.
set -eu

build=(build-essential make cmake pkg-config gzip libgtest-dev googletest
       g++-mingw-w64-i686 g++-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
       nlohmann-json3-dev libgcrypt20-dev libpugixml-dev libgcrypt-mingw-w64-dev
       libarchive-dev libz-mingw-w64-dev ninja-build ca-certificates
       nettle-dev libacl1-dev liblzma-dev libzstd-dev liblz4-dev libbz2-dev
       zlib1g-dev libxml2-dev)
run=("${build[@]}" wine wine32 fonts-wine xvfb xauth xdotool x11-utils imagemagick)
test=("${run[@]}" clang-14 libclang-rt-14-dev valgrind file dpkg-dev
      desmume gcc-arm-none-eabi binutils-arm-none-eabi libboost-dev
      fuse3 fusefat exfat-fuse exfatprogs dosfstools mount
      p7zip-full zip unzip libarchive-tools python3
      libxml2-utils)
web=(clang-14 lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32
     libclang-rt-14-dev-wasm32 nlohmann-json3-dev nodejs chromium python3)
command -v npm >/dev/null || web+=(npm)
test+=("${web[@]}")
sources=(dpkg-dev)
bench=("${build[@]}" gnuplot-nox jq rhash e2fsprogs util-linux
       fuse3 fusefat exfat-fuse exfatprogs dosfstools mount
       p7zip-full zip libarchive-tools)

[ $# -gt 0 ] || set -- test
packages=()
i386=0
src_list=0
for set in "$@"; do
  case $set in
    build) packages+=("${build[@]}") ;;
    run) packages+=("${run[@]}"); i386=1 ;;
    test) packages+=("${test[@]}"); i386=1 ;;
    sources) packages+=("${sources[@]}"); src_list=1 ;;
    bench) packages+=("${bench[@]}") ;;
    web) packages+=("${web[@]}") ;;
    *) echo "install-deps: unknown set '$set' (build, run, test, web, sources, bench)" >&2; exit 2 ;;
  esac
done
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)

# Debian's source packages, from the archive the binary packages come from.
SRC_LIST=/etc/apt/sources.list.d/vamu-sources.list

have_all() {
  if [ "$src_list" = 1 ]; then [ -f "$SRC_LIST" ] || return 1; fi
  if [ "$i386" = 1 ]; then dpkg --print-foreign-architectures | grep -qx i386 || return 1; fi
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
if [ "$i386" = 1 ]; then
  # wine32 is an i386 package.
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
if [ "$src_list" = 1 ] && [ ! -f "$SRC_LIST" ]; then
  cat >"$SRC_LIST" <<'LIST'
# Written by tools/install-deps.sh: Debian's source packages, which
# tools/build-mingw-archive.sh cross-builds for 32-bit Windows.
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
LIST
fi
apt-get update -q
apt-get install -y -q --no-install-recommends "${packages[@]}"
