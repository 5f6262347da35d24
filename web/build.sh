#!/bin/bash
# Builds the page into build/web/ (run from the project's root):
#   vamu.wasm               the core's pure parts (scan, header, names,
#                           banner) as a wasm32-wasi reactor, by clang 14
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

sources=(core/scan.cpp core/rom_header.cpp core/trim_name.cpp core/banner.cpp web/wasm/exports.cpp)
flags=(--target=wasm32-wasi -mexec-model=reactor -O2 -std=c++17 -fno-exceptions
       -Wall -Wextra -DJSON_NOEXCEPTION -DJSON_HAS_FILESYSTEM=0 -DJSON_HAS_EXPERIMENTAL_FILESYSTEM=0
       -Icore -Icore/include -I"$obj")
need=0
for f in "${sources[@]}" core/include/vamu/*.h core/*.h "$obj/vamu/version.h"; do
  [ "$out/vamu.wasm" -nt "$f" ] || need=1
done
if [ "$need" = 1 ]; then
  echo "web: compiling vamu.wasm"
  clang++-14 "${flags[@]}" "${sources[@]}" -Wl,--strip-all -o "$out/vamu.wasm.new"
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
