#!/bin/sh
# Installs, only when missing, every Debian package that building, running
# and testing prennet needs. Safe to run again; needs root (or sudo).
# vorbis-tools is for the tests only: oggenc makes their Ogg Vorbis streams.
# libvorbis-dev is the reference Ogg Vorbis decoder (libvorbisfile) behind
# streamed music: Debian's stb_vorbis crashes on damaged headers.
# fonts-dejavu-extra is for the tests only: its maths font lacks part of Latin-1.
# libbox2d-dev is for the benchmarks only: bench_coldet's twin uses its broad phase.
# libpugixml-dev, nlohmann-json3-dev and libzstd-dev are for tiled2btm only:
# it reads Tiled's XML and JSON maps and their zstd-compressed layers.
# tiled is for the tests only: tmxrasterizer draws a map as Tiled does.
# libclang-rt-14-dev is clang's sanitizer and libFuzzer runtime (the sanitizer
# pass of the tests and the fuzz targets).
# libjpeg62-turbo-dev and libgif-dev decode JPEG and GIF images: the stb_image
# snapshot Debian ships has memory faults in those decoders.
# love is for bench_particles only: the same particle scene in LÖVE 11.4.
set -e

PACKAGES="
  build-essential cmake pkg-config g++ clang
  liblua5.1-0-dev lua-bitop-dev
  libsdl1.2-dev libgl1-mesa-dev libglu1-mesa-dev libgl1-mesa-dri
  libopenal-dev libopenal1
  libcurl4-openssl-dev libstb-dev libvorbis-dev liblz4-dev zlib1g-dev
  libjpeg62-turbo-dev libgif-dev
  libgtest-dev libgmock-dev libbenchmark-dev libbox2d-dev
  xvfb xauth fonts-dejavu-core fonts-dejavu-extra python3
  vorbis-tools
  libpugixml-dev nlohmann-json3-dev libzstd-dev tiled
  libclang-rt-14-dev
  love
"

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
