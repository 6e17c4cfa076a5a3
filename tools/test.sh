#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test but the
# benchmarks. Exit code 0 only when all tests pass.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh"
export BUILD_DIR=${BUILD_DIR:-$top/build}
bash "$top/tools/build.sh"
jobs=$(nproc)
ctest --test-dir "$BUILD_DIR" -LE bench -j "$jobs" --output-on-failure --timeout 300

# The hub and agent suites once more under AddressSanitizer and
# UndefinedBehaviorSanitizer (set SANITIZER_PASS=0 to skip).
if [ "${SANITIZER_PASS:-1}" != 0 ]; then
  asan=${ASAN_BUILD_DIR:-$BUILD_DIR-asan}
  BUILD_DIR=$asan bash "$top/tools/build.sh" -DSANITIZE=ON \
    "-DSUITE_ONLY=platform;dpagent/hub;dpagent/agent;dpagent/fuzz"
  ctest --test-dir "$asan" -L unit -j "$jobs" --output-on-failure --timeout 300
fi
