#!/usr/bin/env bash
# Builds the application and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOVRIN_BUILD_DIR:-$root/build}
bash "$root/scripts/build.sh" --target tovrin-notebooks
exec "$build/TovrinNotebooks/tovrin-notebooks" "$@"
