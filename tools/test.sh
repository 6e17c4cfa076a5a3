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
  suites="dchub_tests dchub_slow_tests dpagent_tests hub_corpus_replay_test"
  cmake -S "$top" -B "$asan" -G Ninja -DSANITIZE=ON \
    "-DSUITE_ONLY=platform;dpagent/hub;dpagent/agent;dpagent/fuzz" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$asan" -j "$jobs" --target $suites
  # Only these binaries are built: the others' tests carry no label.
  ctest --test-dir "$asan" -L 'unit|slow' -j "$jobs" --output-on-failure --timeout 300
fi
