#!/bin/sh
# Installs, only when missing, the Debian packages of the named groups:
#   sh scripts/install-deps.sh run [test] [bench]
#   run    building the engine, its asset tools and the demo, and running a
#          game (the run command installs only this)
#   test   what the test suite and the sanitizer/fuzz build add
#   bench  what the benchmark runner adds (the engines it is compared with)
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
# - libphysfs-dev reads a game's files from a folder or a zip archive alike
#   (packed and fused games).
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
  libphysfs-dev zip lua5.1
"

# test:
# - clang and libclang-rt-14-dev (its sanitizer and libFuzzer runtime) build
#   the sanitizer pass and the fuzz targets.
# - fonts-dejavu-extra: its maths font lacks part of Latin-1 (fontbake's test).
# - tiled: tmxrasterizer draws a map as Tiled does (tiled2btm's test).
# - python3 drives the benchmark runner and helper scripts.
TEST="
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev
  fonts-dejavu-extra tiled python3
"

# bench:
# - libbenchmark-dev builds the engine benchmarks; libbox2d-dev is
#   bench_coldet's twin (its broad phase); love runs the same scenes in LÖVE.
BENCH="
  libbenchmark-dev libbox2d-dev love python3
"

[ $# -gt 0 ] || set -- run
PACKAGES=""
for group in "$@"; do
  case "$group" in
    run) PACKAGES="$PACKAGES $RUN" ;;
    test) PACKAGES="$PACKAGES $TEST" ;;
    bench) PACKAGES="$PACKAGES $BENCH" ;;
    *) echo "install-deps: unknown group '$group' (run, test or bench)" >&2; exit 2 ;;
  esac
done

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
