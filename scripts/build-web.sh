#!/bin/sh
# Builds the engine for the browser into build-web/ (prennet.js and
# prennet.wasm), offline: Debian's emscripten, and every library compiled
# from Debian's source packages (scripts/build-web-deps.sh, once; later
# runs reuse them). prennet-pack GAME OUT --web then makes a playable page.
#   sh scripts/build-web.sh
# PRENNET_WEB_DEPS_DONE=1 skips the package check (the test command has
# installed them already).
set -e
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."
if [ -z "${PRENNET_WEB_DEPS_DONE:-}" ]; then
  sh scripts/install-deps.sh run web
fi
# Debian's emscripten runs its tools with the machine's node, which finds
# the modules it needs only here.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
out=build-web
jobs=$(nproc)
mkdir -p "$out/generated"

sh scripts/build-web-deps.sh "$out/deps"

# The error screen's font is baked by the desktop build's fontbake.
native=${PRENNET_NATIVE_BUILD:-build}
if [ ! -x "$native/tools/fontbake" ]; then
  cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$native" --target fontbake -j"$jobs" >/dev/null
fi
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
gen=$out/generated
if [ ! -f "$gen/error_font.cpp" ] || [ "$native/tools/fontbake" -nt "$gen/error_font.cpp" ]; then
  "$native/tools/fontbake" -s 15 -r 32-126 "$font" "$gen/error_font.bft" "$gen/error_font.png" >/dev/null
  cmake -DOUT="$gen/error_font.cpp" -DHEADER=error_font.h \
    "-DFILES=error_font_bft=$gen/error_font.bft|error_font_png=$gen/error_font.png" \
    -P cmake/embed_files.cmake
fi

make -s -f scripts/web.mk OUT="$out" -j"$jobs"
# The page prennet-pack --web fills in for each game.
cp src/web/index.html "$out/index.html.in"
echo "build-web: $out/prennet.js and $out/prennet.wasm"
