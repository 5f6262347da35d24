#!/bin/bash
# Builds the page into build/web/ (run from the project's root):
#   vamu.wasm               the core's pure parts (scan, header, names,
#                           banner) and the DAT readers, index and fixdat
#                           as a wasm32-wasi reactor, by clang 14
#   index.html, app.js, worker.js, style.css, vamu.wasm
#                           the site, served as it is
#   vamu-rom-trimmer.html   the same page in one file (scripts, styles and
#                           the wasm inlined), which works from file://
# The JavaScript dependencies come from web/package-lock.json (npm ci,
# once per lock file).
set -euo pipefail

root=$(pwd)
out=$root/build/web
obj=$root/build/web-obj
mkdir -p "$obj/vamu" "$out"

# The version header, as CMake writes it for the native build.
version=$(sed -nE 's/^project\(VamuRomTrimmer VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
sed "s/@PROJECT_VERSION@/$version/" core/version.h.in > "$obj/vamu/version.h.new"
cmp -s "$obj/vamu/version.h.new" "$obj/vamu/version.h" || mv "$obj/vamu/version.h.new" "$obj/vamu/version.h"
rm -f "$obj/vamu/version.h.new"
# nlohmann-json alone of the host's headers: the rest of /usr/include is
# the host's libc, which a wasm build must not see.
ln -sfn /usr/include/nlohmann "$obj/nlohmann"

# pugixml for the DAT readers and the fixdat writer: the single source of
# Debian's source package, of the version the native build links, fetched
# once into build/ (the deb-src line is tools/install-deps.sh's).
mkdir -p "$root/build/web-src"
pugixml=$(find "$root/build/web-src" -mindepth 1 -maxdepth 1 -type d -name 'pugixml-*' | head -1)
if [ -z "$pugixml" ]; then
  echo "web: apt-get source pugixml"
  version=$(dpkg-query -W -f '${source:Version}' libpugixml-dev 2>/dev/null || true)
  (cd "$root/build/web-src" && apt-get source -q "pugixml${version:+=$version}" >pugixml.fetch.log 2>&1) ||
    { cat "$root/build/web-src/pugixml.fetch.log" >&2; echo "web: apt-get source pugixml failed" >&2; exit 1; }
  pugixml=$(find "$root/build/web-src" -mindepth 1 -maxdepth 1 -type d -name 'pugixml-*' | head -1)
fi

# The DAT readers, index and fixdat of dat/ (not digest.cpp: its hashing is
# libgcrypt's, and the page hashes with hash-wasm). The files with try
# blocks build with -fexceptions: WebAssembly without its exception
# handling drops the handlers, so that running out of memory traps instead
# (the rest stays -fno-exceptions; see web/wasm/no_exceptions.cpp).
sources=(core/scan.cpp core/rom_header.cpp core/trim_name.cpp core/banner.cpp
         dat/dat_read.cpp dat/dat_entry.cpp dat/dat_text.cpp dat/dat_xml_pugixml.cpp dat/dat_index.cpp
         dat/fixdat.cpp dat/fixdat_pugixml.cpp "$pugixml/src/pugixml.cpp"
         dat/hex.cpp web/wasm/no_exceptions.cpp web/wasm/exports.cpp)
with_try=(dat/dat_read.cpp dat/dat_index.cpp dat/fixdat.cpp dat/hex.cpp)
flags=(--target=wasm32-wasi -O2 -msimd128 -std=c++17
       -Wall -Wextra -DJSON_NOEXCEPTION -DJSON_HAS_FILESYSTEM=0 -DJSON_HAS_EXPERIMENTAL_FILESYSTEM=0
       -DPUGIXML_NO_EXCEPTIONS -Icore -Icore/include -Idat -Idat/include -I"$pugixml/src" -I"$obj")
need=0
for f in "${sources[@]}" core/include/vamu/*.h core/*.h dat/include/vamu/*.h dat/*.h "$obj/vamu/version.h"; do
  [ "$out/vamu.wasm" -nt "$f" ] || need=1
done
if [ "$need" = 1 ]; then
  echo "web: compiling vamu.wasm"
  objects=()
  for f in "${sources[@]}"; do
    o=$obj/$(basename "$f" .cpp).o
    exceptions=-fno-exceptions
    for t in "${with_try[@]}"; do [ "$f" = "$t" ] && exceptions=-fexceptions; done
    clang++-14 "${flags[@]}" "$exceptions" -c "$f" -o "$o" &
    objects+=("$o")
  done
  wait
  clang++-14 "${flags[@]}" -mexec-model=reactor "${objects[@]}" -Wl,--strip-all -o "$out/vamu.wasm.new"
  mv "$out/vamu.wasm.new" "$out/vamu.wasm"
fi

cd web
if ! cmp -s package-lock.json node_modules/.package-lock.json.vamu 2>/dev/null; then
  echo "web: npm ci"
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.package-lock.json.vamu
fi
cd "$root"

esbuild=web/node_modules/.bin/esbuild
"$esbuild" web/src/app.js web/src/worker.js --bundle --format=iife --target=es2022 \
  --outdir="$out" --log-level=warning
cp web/index.html web/style.css "$out/"
node web/tools/single-file.mjs "$out"
echo "web: built $out"
