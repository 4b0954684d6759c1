#!/bin/sh
# Installs what is missing, builds the engine and its asset tools, makes the
# demo's assets and starts the demo in a window:
#   sh scripts/run-demo.sh [GAME_FOLDER] [ARGS...]
# A first argument that is a game folder (it holds tumo_scripts/) is run
# instead of the demo. Without a display the demo plays itself for a few
# seconds under a virtual X server (Xvfb) and prints its summary.
set -e
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
sh scripts/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRENNET_TESTS=OFF -DPRENNET_BENCH=OFF
cmake --build build -j"$(nproc)" --target prennet demo

GAME="$ROOT/build/demo"
if [ $# -gt 0 ] && [ -d "$1/tumo_scripts" ]; then
  GAME="$(cd "$1" && pwd)"
  shift
fi

if [ -z "${DISPLAY:-}" ]; then
  echo "run-demo: no display (DISPLAY is not set): running under Xvfb without a window to show."
  if [ "$GAME" = "$ROOT/build/demo" ] && [ $# -eq 0 ]; then
    echo "run-demo: the demo plays itself for 10 seconds."
    set -- -autoplay 10
  fi
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$ROOT/build/prennet" "$GAME" "$@"
fi
exec "$ROOT/build/prennet" "$GAME" "$@"
