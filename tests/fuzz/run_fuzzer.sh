#!/bin/sh
# Runs a libFuzzer target for a bounded time on a scratch copy of its seed
# corpus (the checked-in corpus is never written). Exit 77 (skipped) when
# the fuzzer was not built: it needs a separate clang build with FUZZ=ON.
#   run_fuzzer.sh <fuzzer> <seed corpus> <seconds> <artifact folder> [<max input bytes>]
# Without the last argument -max_len is the target's own input limit (the
# fuzzers add it themselves); libFuzzer alone would stop at 4,096 bytes.
# ASAN_OPTIONS keeps the allocator from handing memory back every second,
# which on a loaded machine made a run look hung.
set -eu
fuzzer=$1 seeds=$2 seconds=$3 artifacts=$4 max_len=${5:-}
if [ ! -x "$fuzzer" ]; then
  echo "skipped: no fuzzer at $fuzzer (configure a build with -DFUZZ=ON -DSANITIZE=ON -DCMAKE_CXX_COMPILER=clang++)"
  exit 77
fi
ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_release_to_os_interval_ms=-1}
export ASAN_OPTIONS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$seeds"/* "$work"/
mkdir -p "$artifacts"
"$fuzzer" ${max_len:+-max_len="$max_len"} -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$work"
