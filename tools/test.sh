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
