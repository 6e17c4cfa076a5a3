#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages the build and the tests need
# and that this machine does not have yet. Does nothing when all are present.
set -euo pipefail
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libicu-dev icu-devtools
          openjdk-17-jdk-headless libsqlite3-dev nettle-dev libexpat1-dev python3 clang
          libclang-rt-14-dev libmspack-dev gcab libcurl4-openssl-dev pkg-config openssl
          libmicrohttpd-dev curl sqlite3 strace)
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
# sudo -n never waits for a password: without one it fails at once.
as_root=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: not run as root and sudo is not installed, so the packages above cannot be installed." >&2
    echo "Either run this command as root, or as root install them (and sudo, if wanted) with" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    echo "and then run it again." >&2
    exit 1
  fi
  if ! sudo -n true 2>/dev/null; then
    echo "install-deps.sh: sudo needs a password here (this script never waits for one)." >&2
    echo "Run 'sudo true' first, or as root install" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    echo "and then run it again." >&2
    exit 1
  fi
  as_root=(sudo -n "${as_root[@]}")
fi
"${as_root[@]}" apt-get update -q </dev/null
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
