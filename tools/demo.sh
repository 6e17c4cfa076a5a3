#!/usr/bin/env bash
# Installs what is missing, builds everything and shows the suite's main job:
# the data-provider agent yqza610 with the sample data provider, its subnode
# and a sample of the provider's table read through the framework console.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh"
export BUILD_DIR=${BUILD_DIR:-$top/build}
bash "$top/tools/build.sh"
exec python3 "$top/tools/demo.py" "$BUILD_DIR/bin"
