#!/bin/sh
# Installs what is missing, builds everything and runs the whole test suite.
# Without a display the suite runs inside a virtual X server (Xvfb).
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRENNET_TESTS=ON -DPRENNET_BENCH=ON
cmake --build build -j"$(nproc)"
cd build
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$(nproc)"
fi
exec ctest --output-on-failure -j"$(nproc)"
