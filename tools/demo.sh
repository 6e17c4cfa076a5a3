#!/usr/bin/env bash
# Installs what is missing, builds everything and shows the suite's main job.
# For now that is the test service on the service stand-in: it is started as
# a service manager would start it, stopped with SIGTERM, and its status
# reports and trace are shown.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh"
export BUILD_DIR=${BUILD_DIR:-$top/build}
bash "$top/tools/build.sh"
bin="$BUILD_DIR/bin"

work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== starting $bin/wintestsvc as a service"
WIN_SERVICE_STATUS_FILE="$work/status.txt" QTR1_TRACE=0x10 QTR1_TRACE_FILE="$work/trace.log" \
  "$bin/wintestsvc" --exit 0 </dev/null &
pid=$!
for _ in $(seq 100); do
  grep -q '^state=4 ' "$work/status.txt" 2>/dev/null && break
  sleep 0.1
done
grep -q '^state=4 ' "$work/status.txt" || { echo "the service did not reach running"; exit 1; }
echo "== running; sending SIGTERM"
kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
echo "== exit code $rc; status reports (state exit-code wait-hint):"
cat "$work/status.txt"
echo "== trace:"
cat "$work/trace.log"
