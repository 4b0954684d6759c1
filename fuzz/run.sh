#!/bin/sh
# Runs one fuzz target: run.sh <program> <seconds> [work corpus folder].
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

set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 -print_final_stats=1 \
  -artifact_prefix=artifacts/"$name"- "$work"
[ -d "$seeds" ] && set -- "$@" "$seeds"
[ -f "$here/dict/$format.dict" ] && set -- -dict="$here/dict/$format.dict" "$@"
# Any finding fails the run; a single allocation over the limit counts as one.
status=0
"$prog" "$@" || status=$?
exit $status
