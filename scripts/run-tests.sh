#!/usr/bin/env bash
# Builds everything and runs every test. Safe to run on a fresh Debian 12 machine as root.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVRIN_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh"
bash "$root/scripts/prepare-test-data.sh" "$build"
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure
