#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test but the
# benchmarks, then runs the suites labelled asan again under AddressSanitizer
# and UndefinedBehaviorSanitizer and those labelled tsan under
# ThreadSanitizer, each sanitizer in its own build folder. Every pass runs,
# also after one failed; one summary line per pass ends the output, after
# the seconds each build and each test run took (and the processor seconds
# they used). Exit code 0 only when all tests pass. JOBS sets the parallelism
# (default: every core).
#
# The tests mostly wait (for their programs, for real time-outs), so a
# sanitizer tree is built, at the lowest priority, while the pass before it
# runs its tests; and the main pass runs more tests at once than there are
# cores: a unit test takes a core, an end-to-end or slow one a quarter
# (cmake/Suite.cmake), at most TEST_JOBS at once (default 4 per core, at
# most 16).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" || exit
export BUILD_DIR=${BUILD_DIR:-$top/build}
export JOBS=${JOBS:-$(nproc)}
TEST_JOBS=${TEST_JOBS:-$((JOBS * 4 > 16 ? 16 : JOBS * 4))}
ASAN_DIR=${ASAN_BUILD_DIR:-$BUILD_DIR-asan}
TSAN_DIR=${TSAN_BUILD_DIR:-$BUILD_DIR-tsan}
began=$(date +%s)

summary=()
times_lines=()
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

# timed <file> <command...>: runs the command and writes to file its exit
# code, its seconds and the processor seconds (user and system) it and its
# children used; returns its exit code.
timed() {
  local file=$1 rc
  shift
  local TIMEFORMAT='%R %U %S'
  { time "$@" 2>&3; } 3>&2 2>"$file.t"
  rc=$?
  echo "$rc $(tail -n 1 "$file.t")" > "$file"
  rm -f "$file.t"
  return "$rc"
}
# took <label> <file>: a line of the time summary from timed's file.
took() {
  local rc real user sys
  if [ -f "$2" ] && read -r rc real user sys < "$2"; then
    times_lines+=("$(awk -v l="$1" -v r="$real" -v u="$user" -v s="$sys" \
      'BEGIN { printf "%-11s %6.0f s (processor %6.0f s)", l, r, u + s }')")
  fi
}
stamp=$(mktemp -d)
bg_pids=()
trap 'rm -rf "$stamp"' EXIT
trap 'kill "${bg_pids[@]}" 2>/dev/null; exit 130' INT TERM
result() { read -r rc _ < "$1" 2>/dev/null || rc=1; echo "$rc"; }

main_build() { bash "$top/tools/build.sh"; }
main_tests() {
  # The cores as CTest resource "cpus", 4 slots each.
  local spec="$BUILD_DIR/ctest-cpus.json"
  mkdir -p "$BUILD_DIR"
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "0", "slots": %d}]}]}\n' \
    $((JOBS * 4)) > "$spec"
  ctest --test-dir "$BUILD_DIR" -LE bench -j "$TEST_JOBS" --resource-spec-file "$spec" \
    --output-on-failure --timeout 300
}

# A sanitizer tree registers only the suites carrying its label
# (cmake/Suite.cmake), and its target suite_tests builds just those. It is
# compiled with clang (SANITIZER_CC, SANITIZER_CXX), whose sanitizers
# compile in half the time of GCC's; the main tree keeps the default
# compiler.
SANITIZER_CC=${SANITIZER_CC:-clang}
SANITIZER_CXX=${SANITIZER_CXX:-clang++}
export SANITIZER_CC SANITIZER_CXX
# sanitizer_build <SANITIZE value> <build folder>
sanitizer_build() {
  cmake -S "$top" -B "$2" -G Ninja "-DSANITIZE=$1" "-DCMAKE_C_COMPILER=$SANITIZER_CC" \
      "-DCMAKE_CXX_COMPILER=$SANITIZER_CXX" >/dev/null &&
    cmake --build "$2" -j "$JOBS" --target suite_tests
}
export top
export -f sanitizer_build
# sanitizer_tests <build folder> <label>
sanitizer_tests() {
  ctest --test-dir "$1" -L "^$2\$" -j "$JOBS" --output-on-failure --timeout 300 --no-tests=error
}
# background_build <file> <SANITIZE value> <build folder>: the build at the
# lowest priority, beside the tests of the pass before; its output is shown
# once it ends, so that it does not run through the tests' output.
background_build() {
  ( timed "$1" nice -n 19 bash -c 'sanitizer_build "$@"' sanitizer_build "$2" "$3" \
      > "$1.log" 2>&1 ) &
  bg_pids+=($!)
}
show_build() {
  echo "=== build of $1 ==="
  cat "$2.log" 2>/dev/null
}

# A failed list left by an earlier run must not be read as this run's.
for dir in "$BUILD_DIR" "$ASAN_DIR" "$TSAN_DIR"; do
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
done

# SANITIZER_PASS=0 skips the AddressSanitizer pass, TSAN_PASS=0 the
# ThreadSanitizer pass.
asan=${SANITIZER_PASS:-1}
tsan=${TSAN_PASS:-1}

timed "$stamp/main_build" main_build
main_rc=$?
if [ "$asan" != 0 ]; then
  background_build "$stamp/asan_build" ON "$ASAN_DIR"
  asan_pid=$!
fi
if [ "$main_rc" -eq 0 ]; then
  timed "$stamp/main_tests" main_tests
  main_rc=$?
fi
record "main ($BUILD_DIR)" "$main_rc" "$BUILD_DIR"

if [ "$asan" != 0 ]; then
  wait "$asan_pid"
  show_build "$ASAN_DIR" "$stamp/asan_build"
fi
if [ "$tsan" != 0 ]; then
  background_build "$stamp/tsan_build" thread "$TSAN_DIR"
  tsan_pid=$!
fi
if [ "$asan" != 0 ]; then
  rc=$(result "$stamp/asan_build")
  if [ "$rc" -eq 0 ]; then
    timed "$stamp/asan_tests" sanitizer_tests "$ASAN_DIR" asan
    rc=$?
  fi
  record "asan ($ASAN_DIR)" "$rc" "$ASAN_DIR"
else
  summary+=("pass asan: skipped (SANITIZER_PASS=0)")
fi

if [ "$tsan" != 0 ]; then
  wait "$tsan_pid"
  show_build "$TSAN_DIR" "$stamp/tsan_build"
  rc=$(result "$stamp/tsan_build")
  if [ "$rc" -eq 0 ]; then
    TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1} \
      timed "$stamp/tsan_tests" sanitizer_tests "$TSAN_DIR" tsan
    rc=$?
  fi
  record "tsan ($TSAN_DIR)" "$rc" "$TSAN_DIR"
else
  summary+=("pass tsan: skipped (TSAN_PASS=0)")
fi

took "main build" "$stamp/main_build"
took "main tests" "$stamp/main_tests"
took "asan build" "$stamp/asan_build"
took "asan tests" "$stamp/asan_tests"
took "tsan build" "$stamp/tsan_build"
took "tsan tests" "$stamp/tsan_tests"
echo
echo "seconds (the sanitizer builds run beside the tests before them):"
for line in "${times_lines[@]}"; do echo "  $line"; done
echo "  all: $(($(date +%s) - began)) s"
for line in "${summary[@]}"; do echo "$line"; done
exit "$failed"
