#!/bin/sh
# Installs what is missing, builds everything and runs the whole test suite
# on the plain build (g++), then once more on an AddressSanitizer and
# UndefinedBehaviorSanitizer build (clang, leak checking on), whose suite
# also runs every fuzz target for a few seconds; PRENNET_TEST_SANITIZE=0
# skips that second pass. Without a display the suites run inside a virtual
# X server (Xvfb). Between the two, the engine is built for the browser and
# its tests run in headless Chromium (tests/web/); PRENNET_TEST_WEB=0 skips
# them.
set -e
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/.."
if [ -z "${PRENNET_TEST_DEPS_DONE:-}" ]; then
  sh scripts/install-deps.sh run test web
fi
# One virtual X server for both suites when there is no display.
if [ -z "${DISPLAY:-}" ]; then
  PRENNET_TEST_DEPS_DONE=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" sh "$here/test.sh" "$@"
fi
jobs=$(nproc)

# Test cases labelled "realtime" compare wall-clock timings, which a loaded
# machine can stretch: they run after the rest, and the ones that failed
# are run again, up to twice more, each retry named in the log ("RETRY:").
# Every other case must pass at its first run, on both builds, and a
# realtime case whose output holds a sanitizer finding is not retried.
realtime() {
  ctest --output-on-failure -j"$jobs" -L realtime && return 0
  for attempt in 2 3; do
    failed=Testing/Temporary/LastTestsFailed.log
    [ -s "$failed" ] || return 1
    if grep -q -e "ERROR: [A-Za-z]*Sanitizer" -e "SUMMARY: [A-Za-z]*Sanitizer" Testing/Temporary/LastTest.log; then
      echo "No retry: a sanitizer reported a finding."
      return 1
    fi
    sed 's/^[0-9]*:/RETRY: /; s/$/ (run '"$attempt"' of 3)/' "$failed"
    ctest --output-on-failure -j"$jobs" --rerun-failed && return 0
  done
  return 1
}

suite() {
  (cd "$1" && ctest --output-on-failure -j"$jobs" -LE realtime && realtime)
}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRENNET_TESTS=ON -DPRENNET_BENCH=ON
cmake --build build -j"$jobs"
suite build

# The browser: the web build, then the demo and small games played in
# headless Chromium, compared with the desktop build just made.
if [ "${PRENNET_TEST_WEB:-1}" = 1 ]; then
  PRENNET_WEB_DEPS_DONE=1 sh scripts/build-web.sh
  (cd tests/web && npm install --no-audit --no-fund --loglevel=error)
  node tests/web/web_test.mjs . build
fi

[ "${PRENNET_TEST_SANITIZE:-1}" = 1 ] || exit 0

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRENNET_TESTS=ON -DPRENNET_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPRENNET_SANITIZE=address,undefined
cmake --build build-asan -j"$jobs"
suite build-asan
