#!/bin/sh
# Runs the SOAP fuzzer for a bounded time on a scratch copy of the seed
# corpus (the checked-in corpus is never written). Exit 77 (skipped) when
# the fuzzer was not built: it needs a separate clang build with FUZZ=ON.
#   run_fuzzer.sh <fuzzer> <seed corpus> <seconds> <artifact folder>
set -eu
fuzzer=$1 seeds=$2 seconds=$3 artifacts=$4
if [ ! -x "$fuzzer" ]; then
  echo "skipped: no fuzzer at $fuzzer (configure a build with -DFUZZ=ON -DSANITIZE=ON -DCMAKE_CXX_COMPILER=clang++)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$seeds"/* "$work"/
mkdir -p "$artifacts"
# -max_len: longer documents add only time.
"$fuzzer" -max_total_time="$seconds" -max_len=65536 -timeout=60 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$work"
