#!/bin/sh
# Installs, only when missing, the Debian packages of the named groups:
#   sh scripts/install-deps.sh run [test] [bench] [web]
#   run    building the engine, its asset tools and the demo, and running a
#          game (the run command installs only this)
#   test   what the test suite and the sanitizer/fuzz build add
#   bench  what the benchmark runner adds (the engines it is compared with)
#   web    the browser build (scripts/build-web.sh) and its tests
# With no group it installs `run`. Safe to run again; needs root (or sudo).
set -e

# run:
# - libvorbis-dev is the reference Ogg Vorbis decoder (libvorbisfile) behind
#   streamed music: Debian's stb_vorbis crashes on damaged headers.
# - libjpeg62-turbo-dev and libgif-dev decode JPEG and GIF images: the
#   stb_image snapshot Debian ships has memory faults in those decoders.
# - libpugixml-dev, nlohmann-json3-dev and libzstd-dev are for tiled2btm: it
#   reads Tiled's XML and JSON maps (the demo's map is one) and their
#   zstd-compressed layers.
# - vorbis-tools (oggenc) encodes the demo's music; fonts-dejavu-core is the
#   font fontbake bakes the demo's HUD font and the engine's built-in error
#   screen font from.
# - xvfb and xauth run a game where there is no display.
# - libzip-dev reads packed and fused games' zip archives in place; it is
#   fuzzed upstream, and the fuzz build compiles Debian's own source of it
#   under the sanitizers (scripts/build-libzip-instrumented.sh).
# - zip writes the archive prennet-pack makes; lua5.1 is its luac5.1, which
#   precompiles scripts (-c).
RUN="
  build-essential cmake pkg-config g++
  liblua5.1-0-dev lua-bitop-dev
  libsdl1.2-dev libgl1-mesa-dev libgl1-mesa-dri
  libopenal-dev libopenal1
  libcurl4-openssl-dev libstb-dev libvorbis-dev liblz4-dev zlib1g-dev
  libjpeg62-turbo-dev libgif-dev
  libpugixml-dev nlohmann-json3-dev libzstd-dev
  vorbis-tools fonts-dejavu-core
  xvfb xauth
  libzip-dev zip lua5.1
"

# test:
# - clang and libclang-rt-14-dev (its sanitizer and libFuzzer runtime) build
#   the sanitizer pass and the fuzz targets.
# - fonts-dejavu-extra: its maths font lacks part of Latin-1 (fontbake's test).
# - tiled: tmxrasterizer draws a map as Tiled does (tiled2btm's test).
# - python3 drives the benchmark runner and helper scripts (and writes the
#   crafted game archives of the archive tests and the written recordings
#   of the replay tests).
# - dpkg-dev (apt-get source): the sanitizer build compiles libzip from
#   Debian's source package under the sanitizers; the deb-src entries it
#   needs are added below.
TEST="
  clang libclang-rt-14-dev dpkg-dev
  libgtest-dev libgmock-dev
  fonts-dejavu-extra tiled python3
"

# bench:
# - libbenchmark-dev builds the engine benchmarks; libbox2d-dev is
#   bench_coldet's twin (its broad phase); love runs the same scenes in LÖVE.
BENCH="
  libbenchmark-dev libbox2d-dev love python3
"

# web:
# - emscripten compiles the engine and its libraries to WebAssembly (its
#   system libraries come prebuilt; nothing is downloaded); dpkg-dev and
#   the deb-src entries (added below) fetch the libraries' Debian sources.
# - chromium (headless, WebGL through SwiftShader) runs the browser tests;
#   npm's puppeteer-core drives it (tests/web/, installed there by npm).
WEB="
  emscripten dpkg-dev chromium python3
"

[ $# -gt 0 ] || set -- run
PACKAGES=""
for group in "$@"; do
  case "$group" in
    run) PACKAGES="$PACKAGES $RUN" ;;
    test) PACKAGES="$PACKAGES $TEST" ;;
    bench) PACKAGES="$PACKAGES $BENCH" ;;
    web) PACKAGES="$PACKAGES $WEB" ;;
    *) echo "install-deps: unknown group '$group' (run, test, bench or web)" >&2; exit 2 ;;
  esac
done

# The source entries of the Debian archive this machine already uses, for
# `apt-get source libzip` (scripts/build-libzip-instrumented.sh) and the web
# build's libraries (scripts/build-web-deps.sh): the same
# URIs and suites as its binary entries, in a file of their own.
add_sources=""
case " $* " in
  *" test "*|*" web "*)
    if ! apt-cache showsrc libzip 2>/dev/null | grep -q '^Package: libzip'; then
      add_sources=1
    fi
    ;;
esac

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ] || [ -n "$add_sources" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  if [ -n "$add_sources" ]; then
    for f in /etc/apt/sources.list.d/*.sources; do
      case "$f" in */prennet-deb-src.sources) continue ;; esac
      [ -f "$f" ] && grep -q '^URIs:.*debian' "$f" && sed 's/^Types: deb$/Types: deb-src/' "$f"
    done | $SUDO tee /etc/apt/sources.list.d/prennet-deb-src.sources >/dev/null
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list |
        $SUDO tee /etc/apt/sources.list.d/prennet-deb-src.list >/dev/null
    fi
  fi
  $SUDO apt-get update -qq
  [ -z "$missing" ] || $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
