#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the build and the tests need
# and that this machine does not have yet. Does nothing when all are present.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libicu-dev icu-devtools
          openjdk-17-jdk-headless libsqlite3-dev libexpat1-dev python3 clang
          libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q </dev/null
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
