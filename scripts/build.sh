#!/usr/bin/env bash
# Installs missing packages, configures and builds into ./build (or $TOVRIN_BUILD_DIR).
# Arguments are passed to `cmake --build` (for example: --target tovrin-notebooks).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVRIN_BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" "$@"
