#!/bin/bash
# Cross-builds libarchive for 32-bit Windows (static, i686 MinGW-w64), with
# the decompressors romtrim.exe reads archives with: liblzma (xz-utils),
# libzstd and libbz2 built the same way from Debian's source packages, and
# zlib from libz-mingw-w64-dev. Only the readers are wanted: no programs,
# no tests, no shared libraries, no crypto or iconv libraries. pugixml, the
# XML library the DAT reader and the fixdat writer use on every system, is
# built the same way, from the source package of the version Linux links.
#
#   tools/build-mingw-archive.sh PREFIX [JOBS]
#
# Installs into PREFIX (include/, lib/), keeps the sources and build folders
# in PREFIX/src, and does nothing when PREFIX already holds a finished build
# of this script with the same toolchain file. The win32 build runs it when
# something links romtrim_archive or romtrim_dat (romtrim.exe and its tests,
# not the dialog program).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PREFIX=${1:?usage: build-mingw-archive.sh PREFIX [JOBS]}
JOBS=${2:-4}
mkdir -p "$PREFIX"
PREFIX=$(cd "$PREFIX" && pwd)
STAMP=$PREFIX/.built
# The C and C++ compilers are the ones the win32 build's toolchain file names.
TOOLCHAIN=$ROOT/cmake/mingw-i686.cmake
# A change to this script or to the toolchain file rebuilds.
want=$(cat "$0" "$TOOLCHAIN" | sha256sum | cut -c1-16)
if [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$want" ]; then exit 0; fi
rm -f "$STAMP"

start=$(date +%s)
"$ROOT/tools/install-deps.sh" build sources

SRC=$PREFIX/src
mkdir -p "$SRC" "$PREFIX/include" "$PREFIX/lib"
HOST=i686-w64-mingw32

# The unpacked source folder of Debian's source package $1 (fetched once).
source_dir() {
  local dir
  dir=$(find "$SRC" -mindepth 1 -maxdepth 1 -type d -name "$1-*" ! -name '*-build' | head -1)
  if [ -z "$dir" ]; then
    # The newest version first; a mirror may lack one version's sources
    # (the security archive's, say), so the older ones follow.
    local version ok=0
    for version in "" $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -ruV); do
      if (cd "$SRC" && apt-get source -q "$1${version:+=$version}" >"$SRC/$1.fetch.log" 2>&1); then ok=1; break; fi
    done
    [ "$ok" = 1 ] || { cat "$SRC/$1.fetch.log" >&2; echo "build-mingw-archive: apt-get source $1 failed" >&2; exit 1; }
    dir=$(find "$SRC" -mindepth 1 -maxdepth 1 -type d -name "$1-*" ! -name '*-build' | head -1)
  fi
  echo "$dir"
}

# cmake_build NAME SOURCE TARGET OPTIONS...: configures and builds one target.
cmake_build() {
  local name=$1 src=$2 target=$3; shift 3
  local bin=$SRC/$name-build
  cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$bin.log" 2>&1 ||
    { tail -n 40 "$bin.log" >&2; echo "build-mingw-archive: configuring $name failed" >&2; exit 1; }
  cmake --build "$bin" -j "$JOBS" --target "$target" >>"$bin.log" 2>&1 ||
    { tail -n 40 "$bin.log" >&2; echo "build-mingw-archive: building $name failed" >&2; exit 1; }
  echo "build-mingw-archive: $name built ($(( $(date +%s) - start )) s so far)"
}

# --- liblzma (xz-utils): the library target only.
xz=$(source_dir xz-utils)
cmake_build xz "$xz" liblzma -DCMAKE_C_FLAGS=-DLZMA_API_STATIC
cp "$SRC/xz-build/liblzma.a" "$PREFIX/lib/"
cp "$xz/src/liblzma/api/lzma.h" "$PREFIX/include/"
rm -rf "$PREFIX/include/lzma" && cp -r "$xz/src/liblzma/api/lzma" "$PREFIX/include/"

# --- libzstd: its CMake build, the static library without programs.
zstd=$(source_dir libzstd)
cmake_build zstd "$zstd/build/cmake" libzstd_static \
  -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON \
  -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF
cp "$SRC/zstd-build/lib/libzstd.a" "$PREFIX/lib/"
cp "$zstd/lib/zstd.h" "$zstd/lib/zstd_errors.h" "$zstd/lib/zdict.h" "$PREFIX/include/"

# --- libbz2: bzip2 has no CMake build; its library is seven C files.
bz=$(source_dir bzip2)
rm -rf "$SRC/bz2-build" && mkdir -p "$SRC/bz2-build"
for f in blocksort huffman crctable randtable compress decompress bzlib; do
  $HOST-gcc -Os -D_FILE_OFFSET_BITS=64 -c "$bz/$f.c" -o "$SRC/bz2-build/$f.o"
done
$HOST-ar rcs "$PREFIX/lib/libbz2.a" "$SRC"/bz2-build/*.o
cp "$bz/bzlib.h" "$PREFIX/include/"

# --- libarchive: the static library, every optional library off but the
# four decompressors.
la=$(source_dir libarchive)
mingw=/usr/$HOST
cmake_build libarchive "$la" archive_static \
  -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_INSTALL=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF \
  -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
  -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_ICONV=OFF \
  -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_WERROR=OFF -DPOSIX_REGEX_LIB=NONE \
  -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_ZSTD=ON \
  -DZLIB_INCLUDE_DIR="$mingw/include" -DZLIB_LIBRARY="$mingw/lib/libz.a" \
  -DBZIP2_INCLUDE_DIR="$PREFIX/include" -DBZIP2_LIBRARIES="$PREFIX/lib/libbz2.a" \
  -DBZIP2_LIBRARY_RELEASE="$PREFIX/lib/libbz2.a" \
  -DLIBLZMA_INCLUDE_DIR="$PREFIX/include" -DLIBLZMA_LIBRARY="$PREFIX/lib/liblzma.a" \
  -DZSTD_INCLUDE_DIR="$PREFIX/include" -DZSTD_LIBRARY="$PREFIX/lib/libzstd.a"
cp "$SRC/libarchive-build/libarchive/libarchive.a" "$PREFIX/lib/libarchive.a" 2>/dev/null ||
  cp "$SRC/libarchive-build/libarchive/libarchive_static.a" "$PREFIX/lib/libarchive.a"
cp "$la/libarchive/archive.h" "$la/libarchive/archive_entry.h" "$PREFIX/include/"

# --- pugixml: its static library, with the configuration Debian builds
# its own with (the header as shipped, no options).
px=$(source_dir pugixml)
cmake_build pugixml "$px" pugixml-static -DPUGIXML_BUILD_TESTS=OFF
cp "$SRC/pugixml-build/libpugixml.a" "$PREFIX/lib/"
cp "$px/src/pugixml.hpp" "$px/src/pugiconfig.hpp" "$PREFIX/include/"

echo "$want" >"$STAMP"
echo "build-mingw-archive: libarchive, its decompressors and pugixml built in $(( $(date +%s) - start )) s into $PREFIX"
