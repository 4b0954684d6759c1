#!/bin/sh
# Installs what is missing, builds everything and runs the whole test suite
# on the plain build (g++), then once more on an AddressSanitizer and
# UndefinedBehaviorSanitizer build (clang, leak checking on), whose suite
# also runs every fuzz target for a few seconds; PRENNET_TEST_SANITIZE=0
# skips that second pass. Without a display the suites run inside a virtual
# X server (Xvfb).
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh run test
jobs=$(nproc)

# Tests labelled "realtime" compare wall-clock timings, which a loaded
# machine can stretch: they run after the rest, and one that fails is run
# up to twice more. Every other test must pass at its first run, on both
# builds: a sanitizer finding is never retried.
suite() {
  run="ctest --output-on-failure -j$jobs -LE realtime &&
       ctest --output-on-failure -j$jobs -L realtime --repeat until-pass:3"
  if [ -z "${DISPLAY:-}" ]; then
    (cd "$1" && xvfb-run -a -s "-screen 0 1280x1024x24" sh -c "$run")
  else
    (cd "$1" && sh -c "$run")
  fi
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRENNET_TESTS=ON -DPRENNET_BENCH=ON
cmake --build build -j"$jobs"
suite build

[ "${PRENNET_TEST_SANITIZE:-1}" = 1 ] || exit 0

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRENNET_TESTS=ON -DPRENNET_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPRENNET_SANITIZE=address,undefined
cmake --build build-asan -j"$jobs"
suite build-asan
