#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test but the
# benchmarks, then runs the suites labelled asan again under AddressSanitizer
# and UndefinedBehaviorSanitizer and those labelled tsan under
# ThreadSanitizer, each sanitizer in its own build folder. Every pass runs,
# also after one failed; one summary line per pass ends the output. Exit code
# 0 only when all tests pass. JOBS sets the parallelism (default: every core).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" || exit
export BUILD_DIR=${BUILD_DIR:-$top/build}
export JOBS=${JOBS:-$(nproc)}

summary=()
failed=0
# record <pass> <exit code> <build folder>: one summary line per pass; under
# a failed pass, the tests its ctest run lists as failed, so that the end of
# a long log names them.
record() {
  if [ "$2" -eq 0 ]; then
    summary+=("pass $1: passed")
  else
    summary+=("pass $1: FAILED (exit $2)")
    failed=1
    local log="$3/Testing/Temporary/LastTestsFailed.log"
    if [ -f "$log" ]; then
      local line
      while IFS= read -r line; do
        summary+=("  failed test: ${line#*:}")
      done < "$log"
    fi
  fi
}

main_pass() {
  bash "$top/tools/build.sh" &&
    ctest --test-dir "$BUILD_DIR" -LE bench -j "$JOBS" --output-on-failure --timeout 300
}

# sanitizer_pass <SANITIZE value> <build folder> <label>: a sanitizer tree
# registers only the suites carrying its label (cmake/Suite.cmake), and its
# target suite_tests builds just those.
sanitizer_pass() {
  cmake -S "$top" -B "$2" -G Ninja "-DSANITIZE=$1" >/dev/null &&
    cmake --build "$2" -j "$JOBS" --target suite_tests &&
    ctest --test-dir "$2" -L "^$3\$" -j "$JOBS" --output-on-failure --timeout 300 --no-tests=error
}

# A failed list left by an earlier run must not be read as this run's.
for dir in "$BUILD_DIR" "${ASAN_BUILD_DIR:-$BUILD_DIR-asan}" "${TSAN_BUILD_DIR:-$BUILD_DIR-tsan}"; do
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
done

main_pass
record "main ($BUILD_DIR)" $? "$BUILD_DIR"

# SANITIZER_PASS=0 skips the AddressSanitizer pass, TSAN_PASS=0 the
# ThreadSanitizer pass.
if [ "${SANITIZER_PASS:-1}" != 0 ]; then
  sanitizer_pass ON "${ASAN_BUILD_DIR:-$BUILD_DIR-asan}" asan
  record "asan (${ASAN_BUILD_DIR:-$BUILD_DIR-asan})" $? "${ASAN_BUILD_DIR:-$BUILD_DIR-asan}"
else
  summary+=("pass asan: skipped (SANITIZER_PASS=0)")
fi
if [ "${TSAN_PASS:-1}" != 0 ]; then
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1} \
    sanitizer_pass thread "${TSAN_BUILD_DIR:-$BUILD_DIR-tsan}" tsan
  record "tsan (${TSAN_BUILD_DIR:-$BUILD_DIR-tsan})" $? "${TSAN_BUILD_DIR:-$BUILD_DIR-tsan}"
else
  summary+=("pass tsan: skipped (TSAN_PASS=0)")
fi

echo
for line in "${summary[@]}"; do echo "$line"; done
exit "$failed"
