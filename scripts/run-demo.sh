#!/bin/sh
# Installs what is missing, builds the engine and runs it on the demo game.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRENNET_TESTS=OFF -DPRENNET_BENCH=OFF
cmake --build build -j"$(nproc)" --target prennet
cd demo
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ../build/prennet "$@"
fi
exec ../build/prennet "$@"
