#!/bin/sh
# Runs one fuzz target: run.sh <program> <seconds> [work corpus folder];
# 0 seconds replays the seeds only.
# The seeds (fuzz/corpus/<name>/) are only read; inputs the run finds go to
# the work folder, a temporary one removed afterwards when none is given.
# Crash inputs are kept in ./artifacts/. Exits non-zero on any finding.
set -e
prog=$1
seconds=$2
work=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$prog")
format=${name#fuzz_}
seeds="$here/corpus/$format"

if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/prennet_fuzz_XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work" artifacts

# A single allocation over the limit is a finding. Image decoders size
# their buffers from the header, which is refused past 1 GiB of pixels (or
# of a decoder's working image) before they allocate.
limit=256
[ "$format" = image ] && limit=1040
set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=$limit -print_final_stats=1 \
  -artifact_prefix=artifacts/"$name"- "$work"
[ -d "$seeds" ] && set -- "$@" "$seeds"
[ "$seconds" = 0 ] && set -- -runs=0 "$@"
[ -f "$here/dict/$format.dict" ] && set -- -dict="$here/dict/$format.dict" "$@"
# Leaks inside system libraries that cannot be mended here are listed in
# lsan.supp by the library function they come from; the engine's own blocks
# are checked by each harness.
export LSAN_OPTIONS="suppressions=$here/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# The sanitizer runtime of clang up to 16 misreads some dynamic TLS blocks
# while intercepting __tls_get_addr, and the leak tracer then crashes.
# Allocation stacks are unwound in full, through the stripped libraries, so
# that the suppressions can name a function.
export ASAN_OPTIONS="intercept_tls_get_addr=0:fast_unwind_on_malloc=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# Any finding fails the run.
status=0
"$prog" "$@" || status=$?
exit $status
