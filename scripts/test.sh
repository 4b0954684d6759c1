#!/bin/sh
# Installs what is missing, builds everything and runs the whole test suite
# twice: the plain build (g++), then an AddressSanitizer and
# UndefinedBehaviorSanitizer build (clang, leak checking on), whose suite
# also runs every fuzz target for a few seconds. Without a display the
# suite runs inside a virtual X server (Xvfb).
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
jobs=$(nproc)

suite() {
  if [ -z "${DISPLAY:-}" ]; then
    (cd "$1" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$jobs")
  else
    (cd "$1" && ctest --output-on-failure -j"$jobs")
  fi
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRENNET_TESTS=ON -DPRENNET_BENCH=ON
cmake --build build -j"$jobs"
suite build

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRENNET_TESTS=ON -DPRENNET_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPRENNET_SANITIZE=address,undefined
cmake --build build-asan -j"$jobs"
suite build-asan
