#!/usr/bin/env bash
# Installs the program with `cmake --install` into a fresh prefix, checks
# where its files land, and runs the smoke test on the installed program.
#
#   install.sh <build folder> <smoke.sh>
set -euo pipefail

build=$1
smoke=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --component notebooks --prefix "$prefix" >/dev/null

fail() { echo "$*"; find "$prefix" | sort; exit 1; }
[[ -L "$prefix/bin/tovrin-notebooks" ]] || fail "bin/tovrin-notebooks is missing or not a link"
program=$(readlink -f "$prefix/bin/tovrin-notebooks")
[[ -x "$program" ]] || fail "bin/tovrin-notebooks does not lead to a program"
[[ -f "$(dirname "$program")/Info.json" ]] || fail "Info.json is not beside the program"

entry="$prefix/share/applications/app.tovrin.notebooks.desktop"
[[ -f "$entry" ]] || fail "the desktop entry is missing"
grep -qx "Exec=$prefix/bin/tovrin-notebooks" "$entry" || fail "the desktop entry does not start the installed program"
grep -qx 'Icon=app.tovrin.notebooks' "$entry" || fail "the desktop entry names no icon"
[[ -f "$prefix/share/icons/hicolor/scalable/apps/app.tovrin.notebooks.svg" ]] || fail "the icon is missing"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi

# Started through the link, the program finds its information keys beside
# its real location.
bash "$smoke" "$prefix/bin/tovrin-notebooks" own-info
