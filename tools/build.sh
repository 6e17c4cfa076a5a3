#!/usr/bin/env bash
# Configures and builds the whole suite into ./build (or $BUILD_DIR).
# Extra arguments go to the CMake configure step (for example -DSANITIZE=ON).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
