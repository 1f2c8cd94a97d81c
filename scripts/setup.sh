#!/usr/bin/env bash
# Shared set-up of ./run.sh and ./test.sh: installs the Debian packages that
# are missing, then configures and builds incrementally.
# Sourced, not run: leaves SORVEL_ROOT and SORVEL_BUILD_DIR set.
set -euo pipefail

SORVEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SORVEL_BUILD_DIR="${SORVEL_BUILD_DIR:-$SORVEL_ROOT/build}"

sorvel_install_packages() {
    local wanted missing=()
    mapfile -t wanted < <(grep -v '^\s*#' "$SORVEL_ROOT/scripts/debian-packages.txt" | sed '/^\s*$/d')
    for pkg in "${wanted[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if ((${#missing[@]})); then
        echo "Installing missing Debian packages: ${missing[*]}"
        local sudo=""
        if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
        $sudo apt-get update -q
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

sorvel_build() {
    # Objects of one source tree compile the same in any checkout folder, so
    # ccache can share them between clones.
    export CCACHE_BASEDIR="$SORVEL_ROOT"
    export CCACHE_NOHASHDIR=1
    if [ ! -f "$SORVEL_BUILD_DIR/CMakeCache.txt" ]; then
        cmake -S "$SORVEL_ROOT" -B "$SORVEL_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    fi
    cmake --build "$SORVEL_BUILD_DIR" -j"$(nproc)"
}

sorvel_install_packages
sorvel_build
